// The fuzzers build the processor without the editor (its toolkit would be
// compiled again with the sanitizers for nothing): nothing they run opens one.

#include "processor/LyrelleSantoorProcessor.h"

juce::AudioProcessorEditor* lyrelle::LyrelleSantoorProcessor::createEditor()
{
    return nullptr;
}
