// The application as its end-to-end tests run it: the shipped application plus a
// command pipe, named by the environment variable LYRELLE_TEST_COMMANDS, through
// which a test plays MIDI into the standalone player (the road a MIDI device's
// messages take), makes the device-manager calls of the audio settings dialog and
// asks for a report of what the running instrument holds. Only this test build has
// the pipe: the shipped application is built from app/ with app/Main.cpp instead.
// The environment variable LYRELLE_TEST_SETTINGS_NOTICE, when set, stands for a
// notice the application has for the user at this start.
//
// Commands, one per line:
//   on NOTE VELOCITY | off NOTE | cc NUMBER VALUE     MIDI on channel 1
//   outputs A B                                       play to output channels A and B (from 1)
//   reselect                                          choose the current device again
//   report FILE                                       write key=value lines to FILE
#include "app/SantoorStandaloneApp.h"
#include "app/SantoorWindow.h"
#include "processor/LyrelleSantoorProcessor.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{

class TestHookApp : public lyrelle::SantoorStandaloneApp
{
public:
    void initialise (const juce::String& commandLine) override
    {
        if (const auto notice = juce::SystemStats::getEnvironmentVariable ("LYRELLE_TEST_SETTINGS_NOTICE", {}); notice.isNotEmpty())
            settingsNotice = notice;

        SantoorStandaloneApp::initialise (commandLine);

        const auto path = juce::SystemStats::getEnvironmentVariable ("LYRELLE_TEST_COMMANDS", {});

        if (mainWindow == nullptr || path.isEmpty())
            return;

        readFd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (readFd < 0)
            return;

        // Our own writer keeps the pipe from reporting its writers gone between commands.
        keepOpenFd = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        juce::LinuxEventLoop::registerFdCallback (readFd, [this] (int) { readCommands(); });
    }

    void shutdown() override
    {
        if (readFd >= 0)
        {
            juce::LinuxEventLoop::unregisterFdCallback (readFd);
            ::close (readFd);
            ::close (keepOpenFd);
            readFd = -1;
        }

        SantoorStandaloneApp::shutdown();
    }

private:
    void readCommands()
    {
        char buffer[512];
        ssize_t count = 0;

        while ((count = ::read (readFd, buffer, sizeof (buffer))) > 0)
            pending.append (buffer, (size_t) count);

        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            const auto line = juce::String (pending.substr (0, end));
            pending.erase (0, end + 1);
            run (juce::StringArray::fromTokens (line, " ", {}));
        }
    }

    void run (const juce::StringArray& words)
    {
        if (mainWindow == nullptr || words.isEmpty())
            return;

        auto& holder = *mainWindow->pluginHolder;
        const auto& command = words[0];

        if (command == "on")
            play (juce::MidiMessage::noteOn (1, words[1].getIntValue(), (juce::uint8) words[2].getIntValue()));
        else if (command == "off")
            play (juce::MidiMessage::noteOff (1, words[1].getIntValue()));
        else if (command == "cc")
            play (juce::MidiMessage::controllerEvent (1, words[1].getIntValue(), words[2].getIntValue()));
        else if (command == "outputs")
            chooseOutputs (holder.deviceManager, words[1].getIntValue() - 1, words[2].getIntValue() - 1);
        else if (command == "reselect")
            chooseAgain (holder.deviceManager);
        else if (command == "report")
            report (holder, juce::File (words[1]));
    }

    void play (juce::MidiMessage message)
    {
        // A device's messages carry the time they arrived, in seconds.
        message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        mainWindow->pluginHolder->player.handleIncomingMidiMessage (nullptr, message);
    }

    // What the settings dialog's channel list does.
    static void chooseOutputs (juce::AudioDeviceManager& manager, int first, int second)
    {
        auto setup = manager.getAudioDeviceSetup();
        setup.useDefaultOutputChannels = false;
        setup.outputChannels.clear();
        setup.outputChannels.setBit (first);
        setup.outputChannels.setBit (second);
        manager.setAudioDeviceSetup (setup, true);
    }

    // What the settings dialog's device list does when its device is chosen.
    static void chooseAgain (juce::AudioDeviceManager& manager)
    {
        const auto setup = manager.getAudioDeviceSetup();
        manager.setAudioDeviceSetup (setup, true);
    }

    void report (juce::StandalonePluginHolder& holder, const juce::File& file)
    {
        juce::StringArray lines;
        auto* device = holder.deviceManager.getCurrentAudioDevice();
        lines.add ("deviceType=" + holder.deviceManager.getCurrentAudioDeviceType());
        lines.add ("device=" + (device != nullptr ? device->getName() : juce::String()));
        lines.add ("deviceOpen=" + juce::String ((int) (device != nullptr && device->isOpen())));
        lines.add ("devicePlaying=" + juce::String ((int) (device != nullptr && device->isPlaying())));
        lines.add ("outputChannels=" + (device != nullptr ? device->getActiveOutputChannels().toString (2) : juce::String()));

        if (auto* processor = dynamic_cast<lyrelle::LyrelleSantoorProcessor*> (holder.processor.get()))
        {
            lines.add ("preset=" + juce::String (processor->currentPresetKey));
            lines.add ("presetDirty=" + juce::String ((int) processor->presetDirty.load()));
            lines.add ("showKeys=" + juce::String ((int) processor->showKeys.load()));
            lines.add ("uiScale=" + juce::String (processor->uiScale.load(), 3));
        }

        if (auto* editor = holder.processor->getActiveEditor())
            lines.add ("editor=" + boundsText (editor->getScreenBounds()));

        lines.add ("window=" + boundsText (mainWindow->getBounds()));

        // The notice bar: its lines joined by " | ", where it is on the screen (empty
        // while hidden) and where its "x" is (empty while hidden).
        if (auto* window = dynamic_cast<lyrelle::SantoorWindow*> (mainWindow.get()))
        {
            auto& bar = window->getNoticeBar();
            lines.add ("notice=" + bar.getLines().joinIntoString (" | "));
            lines.add ("noticeBar=" + (bar.isShowing() ? boundsText (bar.getScreenBounds()) : juce::String()));
            auto& dismiss = bar.getDismissButton();
            lines.add ("noticeDismiss=" + (dismiss.isShowing() ? boundsText (dismiss.getScreenBounds()) : juce::String()));
        }

        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        lines.add ("focus=" + (focused != nullptr ? juce::String (typeid (*focused).name()) : juce::String ("none")));

        // Written whole, then renamed, so the test never reads half a report.
        const auto temporary = file.getSiblingFile (file.getFileName() + ".part");
        temporary.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n");
        temporary.moveFileTo (file);
    }

    static juce::String boundsText (juce::Rectangle<int> area)
    {
        return juce::String (area.getX()) + "," + juce::String (area.getY()) + ","
               + juce::String (area.getWidth()) + "," + juce::String (area.getHeight());
    }

    int readFd = -1;
    int keepOpenFd = -1;
    std::string pending;
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new TestHookApp(); }
