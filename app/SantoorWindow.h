#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace lyrelle
{

// The main window: JUCE's standalone window (title bar, "Options" menu, the
// plug-in holder and the editor), with the close button routed through the
// application's quit, so that it stores the state and closes open dialogs first.
class SantoorWindow : public juce::StandaloneFilterWindow
{
public:
    // JUCE 7's window builds its plug-in holder itself, from the settings it is
    // given (not owned), with every MIDI input opened as it appears.
    SantoorWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings);

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SantoorWindow)
};

} // namespace lyrelle
