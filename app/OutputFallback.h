#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace lyrelle
{

// A stored device set-up can name output channels that give nothing on the device
// found now (a damaged list, or channels the device no longer has): the device then
// opens with no outputs, or not at all, and the set-up stored back at quit brings
// the same silence at every start. When the current device offers outputs but the
// stored choice plays to none, this opens the device again with the stored set-up
// less its channel list, so with the device's default outputs for the channels
// asked for (as at start: the processor's inputs and outputs); the set-up stored at
// quit then asks for the defaults too. Returns whether it did. Message thread.
bool fallBackToDefaultOutputs (juce::AudioDeviceManager& manager, int numInputChannels, int numOutputChannels);

} // namespace lyrelle
