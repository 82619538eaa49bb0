#include "app/SantoorStandaloneApp.h"

#include "app/RuntimeFolder.h"
#include "app/X11Window.h"
#include "processor/Version.h"

#include <cstdio>

namespace lyrelle
{

namespace
{
const char* const applicationName = "Vellamor Santoor";
const juce::uint32 windowColour = 0xff17110d;
const int laterLaunchWaitMs = 3000;
} // namespace

SantoorStandaloneApp::SantoorStandaloneApp()
{
    auto& options = settingsOptions;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    // As JUCE's own standalone does on Linux: ~/.config/Vellamor Santoor.settings
    // (an empty folder name would give ~/.Vellamor Santoor/).
    options.folderName = "~/.config";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
}

SantoorStandaloneApp::~SantoorStandaloneApp()
{
    mainWindow = nullptr;
    settings = nullptr;
}

const juce::String SantoorStandaloneApp::getApplicationName() { return applicationName; }
const juce::String SantoorStandaloneApp::getApplicationVersion() { return versionString; }
bool SantoorStandaloneApp::moreThanOneInstanceAllowed() { return false; }

bool SantoorStandaloneApp::initialiseApp()
{
    if (! moreThanOneInstanceAllowed() && ! becomeTheOnlyInstance())
        return false;

    quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });

    initialise (getCommandLineParameters());

    return ! juce::MessageManager::getInstance()->hasStopMessageBeenSent();
}

bool SantoorStandaloneApp::becomeTheOnlyInstance()
{
    // Beside the settings file it guards; finding the path opens nothing.
    const auto settingsFile = settingsOptions.getDefaultFile();
    singleInstance = std::make_unique<SingleInstance> (settingsFile.withFileExtension ("lock"),
                                                       settingsFile.withFileExtension ("pipe"),
                                                       [] { return userRuntimeFolder(); });

    // A running instance that ends while a later launch tries to reach it leaves
    // the lock free: the second look takes it.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        switch (singleInstance->claim())
        {
            case SingleInstance::Claim::taken:
                singleInstance->onRequest = [this] (const juce::String& commandLine) { anotherInstanceStarted (commandLine); };
                return true;

            case SingleInstance::Claim::unavailable:
                singleInstance = nullptr;
                return true;

            case SingleInstance::Claim::heldElsewhere:
                if (singleInstance->tellRunningInstance (getCommandLineParameters(), laterLaunchWaitMs))
                    return false;
                break;
        }
    }

    return false;
}

void SantoorStandaloneApp::initialise (const juce::String&)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return;

    settings = std::make_unique<SettingsFile> (settingsOptions);

    if (const auto notice = settings->getNotice(); notice.isNotEmpty())
    {
        settingsNotice = notice;
        std::fprintf (stderr, "%s\n", notice.toRawUTF8());
    }

    mainWindow = std::make_unique<SantoorWindow> (getApplicationName(), juce::Colour (windowColour), settings.get(), settingsNotice);
    mainWindow->setVisible (true);
    useDetectableKeyRepeat();
    deviceWatch.startTimer (500);
    stateAutosave.start();
    displayLoss = std::make_unique<DisplayLossHandler> ([this] { storeBeforeDisplayLoss(); });
}

void SantoorStandaloneApp::shutdown()
{
    displayLoss = nullptr;
    stateAutosave.stop();
    deviceWatch.stopTimer();
    mainWindow = nullptr;

    if (settings != nullptr)
        settings->saveIfNeeded();
}

// A JACK server that goes away closes its device from its own thread, and the
// device manager keeps the closed device as its current one: choosing the same
// device again in the audio settings is then taken for no change and leaves the
// instrument silent. Letting go of the dead device (and telling an open settings
// dialog, which then shows no device chosen) makes that choice open it anew. The
// saved device set-up is kept, so the next start asks for the same device.
//
// The JACK library tells JUCE's device of the lost server twice, once through each
// of the two shutdown callbacks JUCE registers, one right after the other on the
// library's thread, and the device is closed after the first: a device deleted as
// soon as it shows closed can be deleted between the two, and the second call then
// lands in freed memory (a crash seen about once in twenty server losses). It is let
// go only once it has shown closed at two looks in a row, half a second apart.
void SantoorStandaloneApp::releaseLostDevice()
{
    if (mainWindow == nullptr)
        return;

    auto& manager = mainWindow->getDeviceManager();
    auto* device = manager.getCurrentAudioDevice();

    if (device == nullptr || device->isOpen())
    {
        closedDeviceSeen = nullptr;
        return;
    }

    if (device != closedDeviceSeen)
    {
        closedDeviceSeen = device;
        return;
    }

    closedDeviceSeen = nullptr;
    manager.closeAudioDevice();
    manager.sendChangeMessage();
}

juce::MemoryBlock SantoorStandaloneApp::currentState() const
{
    juce::MemoryBlock state;

    if (mainWindow != nullptr)
        if (auto* processor = mainWindow->getAudioProcessor())
            processor->getStateInformation (state);

    return state;
}

// Between quits the state is kept in the settings file too (StateAutosave), so a
// crash or a kill loses only its last seconds.
void SantoorStandaloneApp::storeState()
{
    if (mainWindow == nullptr)
        return;

    mainWindow->pluginHolder->savePluginState();
    settings->saveIfNeeded();
}

// The display is gone and Xlib is about to end the program (DisplayLossHandler):
// what the quit and the window's and holder's destruction would store, stored now.
// Nothing here speaks to the X server.
void SantoorStandaloneApp::storeBeforeDisplayLoss()
{
    if (mainWindow == nullptr)
        return;

    mainWindow->pluginHolder->saveAudioDeviceState();
    settings->setValue ("windowX", mainWindow->getX());
    settings->setValue ("windowY", mainWindow->getY());
    storeState();
}

void SantoorStandaloneApp::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow == nullptr)
        return;

    mainWindow->toFront (true);
    raiseWindow (*mainWindow);
}

void SantoorStandaloneApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100, [] {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }
    else
    {
        quit();
    }
}

} // namespace lyrelle
