#pragma once

#include "app/DisplayLossHandler.h"
#include "app/QuitSignals.h"
#include "app/SettingsFile.h"
#include "app/SingleInstance.h"
#include "app/SantoorWindow.h"
#include "app/StateAutosave.h"
#include "editor/TimedCallback.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

namespace lyrelle
{

// The instrument as a desktop program: its settings file, JUCE's standalone
// plug-in holder inside the main window, one instance per user, and a quit that
// stores the state and closes open dialogs first, whether it comes from the close
// button, the system or a signal.
class SantoorStandaloneApp : public juce::JUCEApplication
{
public:
    SantoorStandaloneApp();
    ~SantoorStandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // JUCE 7's own start locks a file shared by every user of the machine and never
    // tells the running instance about a later launch on Linux: this start keeps
    // one instance per user, tells the running one, and turns SIGTERM, SIGINT and
    // SIGHUP into quit requests before the application is initialised.
    bool initialiseApp() override;

    // What the user is told once in the window, set by initialise before the
    // window is built (where a settings file that could not be read went); the
    // window's notice bar shows it for this session. Empty when there is nothing
    // to tell.
    juce::String settingsNotice;

protected:
    // Where the settings live and how they are written; the file itself is opened
    // by initialise, only when there is a display.
    juce::PropertiesFile::Options settingsOptions;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;

private:
    bool becomeTheOnlyInstance();
    void releaseLostDevice();
    juce::MemoryBlock currentState() const;
    void storeState();
    void storeBeforeDisplayLoss();

    std::unique_ptr<SingleInstance> singleInstance;
    std::unique_ptr<QuitSignals> quitSignals;
    TimedCallback deviceWatch { [this] { releaseLostDevice(); } };
    StateAutosave stateAutosave { [this] { return currentState(); }, [this] { storeState(); } };
    std::unique_ptr<DisplayLossHandler> displayLoss;
    // The current device when it was last seen closed; only compared, never used.
    const juce::AudioIODevice* closedDeviceSeen = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SantoorStandaloneApp)
};

} // namespace lyrelle
