#pragma once

#include "editor/EditorContent.h"
#include "editor/Typefaces.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lyrelle
{

class LyrelleSantoorProcessor;
struct LyrelleSantoorEditorTestAccess;

// The instrument's editor as JUCE sees it. It draws nothing itself: it shows
// the content, laid out in design units, scaled as a whole to its own width,
// keeps the window's limits and aspect ratio in step with the content's height,
// and keeps the chosen scale in the processor so it is saved with the state.
class LyrelleSantoorEditor : public juce::AudioProcessorEditor
{
public:
    explicit LyrelleSantoorEditor (LyrelleSantoorProcessor& processor);
    ~LyrelleSantoorEditor() override;

    void resized() override;

    static constexpr float minimumScale = 0.75f;
    static constexpr float maximumScale = 2.0f;

private:
    friend struct LyrelleSantoorEditorTestAccess;

    void refit();

    LyrelleSantoorProcessor& processor;
    std::unique_ptr<gui::Typefaces> typefaces; // before the content: its fonts come from these faces
    EditorContent content;

    // Tooltips show only where a tooltip window exists. A child of the editor,
    // so that it shows inside a host's window as well, and never takes the focus.
    juce::TooltipWindow tooltipWindow { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LyrelleSantoorEditor)
};

} // namespace lyrelle
