#include "app/OutputFallback.h"

namespace lyrelle
{

bool fallBackToDefaultOutputs (juce::AudioDeviceManager& manager, int numInputChannels, int numOutputChannels)
{
    auto* device = manager.getCurrentAudioDevice();

    if (device == nullptr || manager.getAudioDeviceSetup().useDefaultOutputChannels
        || device->getOutputChannelNames().isEmpty())
        return false;

    if (device->isOpen() && ! device->getActiveOutputChannels().isZero())
        return false;

    // Choosing the default outputs through setAudioDeviceSetup is not enough: a list
    // with no channel in it has also set the number of outputs the manager asks for
    // by default to none. Initialising again sets it back, and keeps the rest of the
    // set-up (device, rate, buffer, MIDI inputs).
    auto stored = manager.createStateXml();

    if (stored == nullptr)
        return false;

    stored->removeAttribute ("audioDeviceOutChans");
    manager.initialise (numInputChannels, numOutputChannels, stored.get(), true);
    return true;
}

} // namespace lyrelle
