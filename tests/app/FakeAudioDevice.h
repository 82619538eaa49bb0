/*
 * Test doubles for JUCE's device layer: FakeAudioDeviceType lists one output device and creates a
 * FakeAudioDevice for it. The device only keeps state. open stores the requested output mask
 * trimmed to the channels it has. start and stop give the callback the about-to-start and stopped
 * notifications, and isPlaying means a callback is set. No audio thread ever calls the callback,
 * and the rate and buffer size stay 48000 and 256 whatever open asks for.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <utility>

namespace lyrelle::test
{

// An audio device with a number of outputs and no inputs, which never runs an
// audio thread: it plays to the outputs it is opened with that it has, as a real
// device plays to the chosen channels that exist.
class FakeAudioDevice : public juce::AudioIODevice
{
public:
    FakeAudioDevice (const juce::String& deviceName, int numOutputs)
        : juce::AudioIODevice (deviceName, "Fake"), outputs (numOutputs)
    {
    }

    // Closing stops first, so a callback that is still set is told it stopped.
    ~FakeAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override
    {
        juce::StringArray names;
        for (int i = 0; i < outputs; ++i)
            names.add ("out " + juce::String (i + 1));
        return names;
    }

    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputChannels, double, int) override
    {
        activeOutputs = outputChannels;
        // Clears every requested bit at or above outputs. Example: 2 outputs and requested mask 15
        // (bits 0 to 3) give highest bit 3, so 2 bits from bit 2 are cleared, leaving 3. An empty
        // mask has highest bit -1, so the count clamps to 0.
        activeOutputs.setRange (outputs, juce::jmax (0, activeOutputs.getHighestBit() + 1 - outputs), false);
        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        // A closed device ignores start, and starting again with the current callback sends no
        // notifications.
        if (! opened || newCallback == callback)
            return;

        // The old callback gets audioDeviceStopped before the new one is told it is about to
        // start; start (nullptr) only stops.
        stop();

        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);

        callback = newCallback;
    }

    void stop() override
    {
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    const int outputs;
    juce::BigInteger activeOutputs;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

// A device type of that device: one output device, "Fake Out", with the given
// number of outputs (none: the type lists no device at all).
class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeAudioDeviceType (int numOutputsToUse) : juce::AudioIODeviceType ("Fake"), numOutputs (numOutputsToUse) {}

    void scanForDevices() override {}

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        if (wantInputNames || numOutputs == 0)
            return {};
        return { "Fake Out" };
    }

    // Returns 0 even when the type lists no device.
    int getDefaultDeviceIndex (bool) const override { return 0; }
    // Gives -1 when the device's name is not listed, as always happens with zero outputs.
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override { return getDeviceNames (asInput).indexOf (device->getName()); }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        // Returns a new device only for the listed name and null otherwise; the caller takes
        // ownership of the pointer.
        return getDeviceNames (false).contains (outputName) ? new FakeAudioDevice (outputName, numOutputs) : nullptr;
    }

private:
    const int numOutputs;
};

} // namespace lyrelle::test
