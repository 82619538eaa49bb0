#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lyrelle
{

// One-line notices in a bar above the editor, outside the editor's own painting,
// where JUCE's standalone window shows its muted-input notice:
// - the device line, while nothing can sound (no audio device playing, or one that
//   plays to no outputs), saying where to fix it; it goes once a device plays;
// - a notice from the application for this session, which the user puts away with
//   its "x".
// The bar is hidden, and has no height, while it has nothing to say.
class NoticeBar : public juce::Component
{
public:
    static constexpr int lineHeight = 30;

    NoticeBar();

    // The device now current (null for none): the device line follows it.
    void showDeviceState (juce::AudioIODevice* device);

    // The application's notice; empty for none.
    void showApplicationNotice (const juce::String& text);

    // The lines shown, top to bottom.
    juce::StringArray getLines() const;

    // lineHeight for each line shown.
    int getWantedHeight() const;

    // The application notice's "x", where the test build finds it.
    juce::Button& getDismissButton() noexcept { return dismiss; }

    // Called when a line came or went, so the window can make room for the bar.
    std::function<void()> onHeightChanged;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void setLine (juce::Label& line, const juce::String& text);

    juce::Label applicationLine, deviceLine;
    juce::TextButton dismiss { "x" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoticeBar)
};

} // namespace lyrelle
