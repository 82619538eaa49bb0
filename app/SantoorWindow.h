#pragma once

#include "app/NoticeBar.h"
#include "app/XEventQueueWatch.h"
#include "editor/TimedCallback.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace lyrelle
{

// The main window: JUCE's standalone window (title bar, "Options" menu, the
// plug-in holder and the editor), with the close button routed through the
// application's quit, so that it stores the state and closes open dialogs first,
// and a notice bar between the title bar and the editor.
class SantoorWindow : public juce::StandaloneFilterWindow
{
public:
    // JUCE 7's window builds its plug-in holder itself, from the settings it is
    // given (not owned), with every MIDI input opened as it appears. The
    // application's notice (empty for none) shows in the bar for this session.
    SantoorWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings,
                   const juce::String& applicationNotice = {});

    void closeButtonPressed() override;
    void resized() override;

    // Below the title bar, the notice bar's height too: the editor keeps its own
    // size, and the window grows and shrinks around the bar. JUCE's window asks for
    // this border when it fits itself around its content and when it checks a size
    // the user drags it to against the editor's limits.
    juce::BorderSize<int> getContentComponentBorder() override;

    const NoticeBar& getNoticeBar() const noexcept { return notices; }
    NoticeBar& getNoticeBar() noexcept { return notices; }

private:
    void fitAroundContent();

    NoticeBar notices;
    // Clicks and keys that Xlib has read but JUCE has not seen are handed on.
    XEventQueueWatch queuedEvents;
    // A device also dies without a word to the device manager (a JACK server that
    // stops closes its device from its own thread): the bar looks at it regularly.
    TimedCallback deviceWatch { [this] { notices.showDeviceState (getDeviceManager().getCurrentAudioDevice()); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SantoorWindow)
};

} // namespace lyrelle
