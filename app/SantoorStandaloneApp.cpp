#include "app/SantoorStandaloneApp.h"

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
                                                       settingsFile.withFileExtension ("pipe"));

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
    settingsNotice = settings->getNotice();

    if (settingsNotice.isNotEmpty())
        std::fprintf (stderr, "%s\n", settingsNotice.toRawUTF8());

    mainWindow = std::make_unique<SantoorWindow> (getApplicationName(), juce::Colour (windowColour), settings.get());
    mainWindow->setVisible (true);
    useDetectableKeyRepeat();
    deviceWatch.startTimer (500);
}

void SantoorStandaloneApp::shutdown()
{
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
void SantoorStandaloneApp::releaseLostDevice()
{
    if (mainWindow == nullptr)
        return;

    auto& manager = mainWindow->getDeviceManager();

    if (auto* device = manager.getCurrentAudioDevice(); device != nullptr && ! device->isOpen())
    {
        manager.closeAudioDevice();
        manager.sendChangeMessage();
    }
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
