#pragma once

#include "tests/support/TemporaryFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The host side of the VST3 tests: one bundle loaded through JUCE's VST3
// hosting, as a host or a plug-in validator loads it. The plug-in runs in this
// process with its own copy of JUCE; the host reaches it only through the VST3
// interfaces (and, in the test build of the bundle, the copy-search probe).
namespace lyrelle::test
{

// What the plug-in's installed-copy warning says of another copy with this
// version in this folder.
inline juce::String expectedMessage (const juce::String& version, const juce::File& folder)
{
    return "Another copy of the santoor (" + version + ") is installed in " + folder.getFullPathName()
           + ". Your music software may load it instead of this one (" LYRELLE_PROJECT_VERSION ").";
}

// The bundles this build made.
inline juce::File shippedBundle() { return juce::File (LYRELLE_VST3_BUNDLE); }
inline juce::File probeBundle() { return juce::File (LYRELLE_VST3_PROBE_BUNDLE); }

// The shared object inside a Linux VST3 bundle.
juce::File bundleBinary (const juce::File& bundle);

class HostedPlugin
{
public:
    // Scans the bundle and instantiates its one plug-in; fails the test (and
    // leaves instance() null) when either step fails.
    explicit HostedPlugin (const juce::File& bundle, double sampleRate = 44100.0, int blockSize = 512);
    ~HostedPlugin();

    juce::AudioPluginInstance* instance() const noexcept { return plugin.get(); }
    const juce::PluginDescription& description() const noexcept { return desc; }

    // Stereo output, prepared for the rate and the largest block.
    void prepare (double sampleRate, int blockSize);

    // Renders `numSamples` in blocks of `blockSize` (the last may be shorter),
    // with the given MIDI events placed at their sample positions counted from
    // the start of this call. Returns the left and right channels.
    struct Take
    {
        std::vector<float> left, right;
    };
    Take render (int numSamples, int blockSize, const juce::MidiBuffer& events = {});

    juce::MemoryBlock state() const;

private:
    juce::VST3PluginFormat format;
    juce::PluginDescription desc;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

} // namespace lyrelle::test
