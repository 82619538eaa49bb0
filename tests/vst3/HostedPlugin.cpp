/*
 * Loads a VST3 bundle through JUCE's VST3 hosting, keeps its one plug-in instance, and drives it
 * as a host would. After construction, prepare sets a stereo output and calls prepareToPlay;
 * render then feeds the plug-in fixed-size blocks, slicing the caller's MIDI into each block;
 * state reads its saved state.
 */
#include "tests/vst3/HostedPlugin.h"

#include <algorithm>

namespace lyrelle::test
{

// For "Foo.vst3" this gives Contents/<architecture folder>/Foo.so.
juce::File bundleBinary (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents")
        .getChildFile (LYRELLE_VST3_ARCHITECTURE_FOLDER)
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

HostedPlugin::HostedPlugin (const juce::File& bundle, double sampleRate, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    // Finding no plug-in or several fails the test the same way, and plugin stays null.
    if (found.size() != 1)
    {
        ADD_FAILURE() << "expected one plug-in in " << bundle.getFullPathName() << ", found " << found.size();
        return;
    }

    desc = *found.getFirst();
    juce::String error;
    plugin = format.createInstanceFromDescription (desc, sampleRate, blockSize, error);

    if (plugin == nullptr)
        ADD_FAILURE() << "could not instantiate " << bundle.getFullPathName() << ": " << error;
}

HostedPlugin::~HostedPlugin()
{
    if (plugin != nullptr)
        plugin->releaseResources();
}

void HostedPlugin::prepare (double sampleRate, int blockSize)
{
    auto layout = plugin->getBusesLayout();
    ASSERT_TRUE (layout.outputBuses.size() >= 1);
    // Only the first output bus is forced to stereo; if the plug-in refuses that layout, the
    // assertion ends prepare early.
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (plugin->setBusesLayout (layout));

    plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);
}

HostedPlugin::Take HostedPlugin::render (int numSamples, int blockSize, const juce::MidiBuffer& events)
{
    Take take;
    take.left.reserve ((size_t) numSamples);
    take.right.reserve ((size_t) numSamples);

    // A single buffer serves as both input and output, so it gets the larger of the two channel
    // counts.
    const int channels = std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        // With 1000 samples and blocks of 512, the loop renders 512 samples, then 488.
        const int length = std::min (blockSize, numSamples - start);
        buffer.setSize (channels, length, false, false, true);
        buffer.clear();

        midi.clear();
        // Takes the events in [start, start + length) and shifts them to block-relative positions:
        // an event at 600 lands at 88 in the second block.
        midi.addEvents (events, start, length, -start);

        plugin->processBlock (buffer, midi);

        // Channels 0 and 1 are read, which relies on the stereo layout set by prepare.
        take.left.insert (take.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
        take.right.insert (take.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + length);
    }

    return take;
}

juce::MemoryBlock HostedPlugin::state() const
{
    juce::MemoryBlock block;
    plugin->getStateInformation (block);
    return block;
}

} // namespace lyrelle::test
