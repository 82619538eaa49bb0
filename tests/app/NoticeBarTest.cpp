/*
 * Drives NoticeBar through each device state using FakeAudioDevice. It checks the lines the bar
 * shows, its wanted height of 30 per line, its visibility and how often onHeightChanged fires. The
 * device states run as one parameterised test. Two more tests check that the device line goes once
 * a device plays, and that an application notice stays above the device line until its dismiss
 * button is clicked.
 */
#include "app/NoticeBar.h"
#include "editor/EditorTestSupport.h"
#include "tests/app/FakeAudioDevice.h"

#include <gtest/gtest.h>

namespace
{

using lyrelle::NoticeBar;
using lyrelle::test::FakeAudioDevice;

// These are compared whole against getLines, so any change to the bar's wording must be made here
// too.
const char* const noDevicePlaying = "No audio device is playing, so the instrument is silent. Choose one in Options > Audio/MIDI Settings...";
const char* const noOutputs = "The audio device plays to no outputs, so the instrument is silent. Choose outputs in Options > Audio/MIDI Settings...";

// A callback that stands for the standalone player.
struct SilentCallback : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override {}
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

enum class Device { none, closed, openNotStarted, playingToNoOutputs, playingToOutputs };

struct DeviceCase
{
    const char* name;
    Device device;
    const char* expectedLine; // empty: nothing to say
};

// Lets gtest print a failing case by its name.
void PrintTo (const DeviceCase& c, std::ostream* os) { *os << c.name; }

class NoticeBarDeviceTest : public ::testing::TestWithParam<DeviceCase>
{
protected:
    // The device in the case's state (null for none).
    FakeAudioDevice* makeDevice (Device state)
    {
        if (state == Device::none)
            return nullptr;

        // Kept in a member so the device outlives this call and the second showDeviceState in the
        // test.
        device = std::make_unique<FakeAudioDevice> ("Fake Out", 2);

        if (state != Device::closed)
            device->open ({}, state == Device::playingToNoOutputs ? juce::BigInteger() : juce::BigInteger (3), 48000.0, 256);

        // The open-not-started state stays open with no callback, so isPlaying is false.
        if (state == Device::playingToNoOutputs || state == Device::playingToOutputs)
            device->start (&callback);

        return device.get();
    }

    SilentCallback callback;
    std::unique_ptr<FakeAudioDevice> device;
};

TEST_P (NoticeBarDeviceTest, SaysSoWhileNothingCanSound)
{
    const auto& c = GetParam();
    NoticeBar bar;
    bar.setSize (800, 0);
    int heightChanges = 0;
    bar.onHeightChanged = [&] { ++heightChanges; };

    bar.showDeviceState (makeDevice (c.device));

    const juce::String expected (c.expectedLine);
    if (expected.isEmpty())
    {
        EXPECT_TRUE (bar.getLines().isEmpty()) << bar.getLines().joinIntoString ("|");
        EXPECT_EQ (bar.getWantedHeight(), 0);
        EXPECT_FALSE (bar.isVisible());
        EXPECT_EQ (heightChanges, 0);
    }
    else
    {
        EXPECT_EQ (bar.getLines(), juce::StringArray (expected));
        EXPECT_EQ (bar.getWantedHeight(), 30);
        EXPECT_TRUE (bar.isVisible());
        EXPECT_EQ (heightChanges, 1);
        EXPECT_FALSE (bar.getDismissButton().isVisible()) << "the device line goes by itself, not by a click";
    }

    // The same state again changes nothing.
    bar.showDeviceState (device.get());
    // For the no-device case, device is still null, so the bar is given nullptr again.
    EXPECT_EQ (heightChanges, expected.isEmpty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P (
    States, NoticeBarDeviceTest,
    ::testing::Values (DeviceCase { "NoDevice", Device::none, noDevicePlaying },
                       DeviceCase { "DeviceClosed", Device::closed, noDevicePlaying },
                       DeviceCase { "OpenNotStarted", Device::openNotStarted, noDevicePlaying },
                       DeviceCase { "PlayingToNoOutputs", Device::playingToNoOutputs, noOutputs },
                       DeviceCase { "PlayingToOutputs", Device::playingToOutputs, "" }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (NoticeBar, DeviceLineGoesOnceADevicePlays)
{
    NoticeBar bar;
    bar.setSize (800, 0);
    bar.showDeviceState (nullptr);
    // The device line alone fills one 30-pixel line.
    ASSERT_EQ (bar.getWantedHeight(), 30);

    SilentCallback callback;
    FakeAudioDevice device ("Fake Out", 2);
    device.open ({}, juce::BigInteger (3), 48000.0, 256);
    device.start (&callback);
    bar.showDeviceState (&device);

    EXPECT_TRUE (bar.getLines().isEmpty());
    EXPECT_EQ (bar.getWantedHeight(), 0);
    EXPECT_FALSE (bar.isVisible());
}

TEST (NoticeBar, ApplicationNoticeStaysUntilItsCrossIsClicked)
{
    NoticeBar bar;
    bar.setSize (800, 60);
    int heightChanges = 0;
    bar.onHeightChanged = [&] { ++heightChanges; };

    bar.showApplicationNotice ("The settings file could not be read: it was moved to /tmp/old.settings");
    bar.showDeviceState (nullptr);

    EXPECT_EQ (bar.getLines(), juce::StringArray ("The settings file could not be read: it was moved to /tmp/old.settings", noDevicePlaying));
    EXPECT_EQ (bar.getWantedHeight(), 60);
    // Each of the two calls adds a line and changes the wanted height once.
    EXPECT_EQ (heightChanges, 2);

    // The notice on the first line with its "x", the device line below it.
    auto& dismiss = bar.getDismissButton();
    ASSERT_TRUE (dismiss.isVisible());
    EXPECT_LE (dismiss.getBottom(), 30);
    EXPECT_GT (dismiss.getX(), 700);
    EXPECT_FALSE (dismiss.getWantsKeyboardFocus()) << "a click on the x would take the keys from the editor";

    dismiss.triggerClick();
    // JUCE's triggerClick is asynchronous, so the message loop is pumped until the notice's
    // removal arrives.
    EXPECT_TRUE (lyrelle::test::pumpUntil ([&] { return bar.getLines().size() == 1; }));

    EXPECT_EQ (bar.getLines(), juce::StringArray (noDevicePlaying));
    EXPECT_EQ (bar.getWantedHeight(), 30);
    EXPECT_FALSE (dismiss.isVisible());
    // Removing the notice is the third height change, from 60 to 30.
    EXPECT_EQ (heightChanges, 3);
}

} // namespace
