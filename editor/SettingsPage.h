#pragma once

#include "editor/DragGuard.h"
#include "editor/SelectorBox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace lyrelle
{

class LyrelleSantoorProcessor;

// The panel that opens over the artwork: the tuning selectors (Sa, intonation,
// off-raga notes) and the thirteen knobs of playing and sound. Every control is
// bound to its parameter, so the page holds no state beyond its controls.
class SettingsPage : public juce::Component
{
public:
    explicit SettingsPage (LyrelleSantoorProcessor& processor);
    ~SettingsPage() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    struct ChoiceRow
    {
        SelectorBox box;
        juce::Label caption;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
    };

    // The guard comes last, so it goes first, while the slider and the
    // attachment still exist.
    struct SliderRow
    {
        juce::Slider slider;
        juce::Label caption;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
        DragGuard guard;
    };

private:
    std::vector<std::unique_ptr<SliderRow>> sliderRows;
    std::vector<std::unique_ptr<ChoiceRow>> choiceRows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPage)
};

} // namespace lyrelle
