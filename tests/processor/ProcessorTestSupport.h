#pragma once

#include "engine/SantoorEngine.h"
#include "processor/LyrelleSantoorProcessor.h"
#include "support/TemporaryFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lyrelle
{

// The processor's engine, for tests that look at what a message did to it.
struct LyrelleSantoorProcessorTestAccess
{
    static const SantoorEngine* engine (const LyrelleSantoorProcessor& processor) noexcept
    {
        return processor.engine.get();
    }
};

} // namespace lyrelle

namespace lyrelle::test
{

// A presets folder of the test's own, deleted with it.
class PresetsFolder : public TemporaryFolder
{
public:
    PresetsFolder() : TemporaryFolder ("lyrelle-processor-test-") {}

    // A user preset file with the given name, category "Classic" and params
    // given as the inside of a JSON object, e.g. "\"tone\": 0.3".
    void addUserPreset (const juce::String& fileName, const juce::String& presetName, const juce::String& params)
    {
        auto presets = root.getChildFile ("Presets");
        presets.createDirectory();
        presets.getChildFile (fileName + ".santoorpreset")
            .replaceWithText ("{ \"name\": \"" + presetName + "\", \"category\": \"Classic\", \"params\": { " + params + " } }");
    }
};

inline std::unique_ptr<LyrelleSantoorProcessor> makeProcessor (const PresetsFolder& folder)
{
    return std::make_unique<LyrelleSantoorProcessor> (folder.root);
}

// Runs the message loop on this (the message) thread for a while: long enough
// for several rounds of every timer the processor runs, so a notification that
// has not come by then was not going to come.
inline void pumpMessages (int milliseconds = 150)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Runs the message loop until `done` holds, or gives up after the timeout
// (generous: a loaded machine may starve the timer thread for a while).
inline bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMilliseconds = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);

    while (! done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

inline juce::RangedAudioParameter& parameter (LyrelleSantoorProcessor& processor, const char* id)
{
    auto* p = processor.parameters.getParameter (id);

    if (p == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);

    return *p;
}

// Sets a parameter to a plain value the way a host or a knob does.
inline void setPlain (LyrelleSantoorProcessor& processor, const char* id, float plain)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (plain));
}

inline float plainValue (const LyrelleSantoorProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

inline juce::MemoryBlock saveState (LyrelleSantoorProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// A state block built by hand: magic, little-endian length, text, zero byte.
inline std::vector<std::uint8_t> makeStateBlock (const std::string& text, std::int64_t lengthField = -1,
                                                 std::uint32_t magic = 0x21324356u)
{
    const auto length = (std::uint32_t) (lengthField < 0 ? (std::int64_t) text.size() : lengthField);
    std::vector<std::uint8_t> block;

    for (int i = 0; i < 4; ++i)
        block.push_back ((std::uint8_t) (magic >> (8 * i)));

    for (int i = 0; i < 4; ++i)
        block.push_back ((std::uint8_t) (length >> (8 * i)));

    block.insert (block.end(), text.begin(), text.end());
    block.push_back (0);
    return block;
}

inline void restoreState (LyrelleSantoorProcessor& processor, const std::vector<std::uint8_t>& block)
{
    processor.setStateInformation (block.data(), (int) block.size());
}

// Runs one block through the processor.
inline void process (LyrelleSantoorProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processor.processBlock (buffer, midi);
}

inline void process (LyrelleSantoorProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer none;
    processor.processBlock (buffer, none);
}

inline bool isHeld (const LyrelleSantoorProcessor& processor, int note)
{
    return ((processor.heldNotes[note / 64].load() >> (note % 64)) & 1u) != 0;
}

// What came out of a run of blocks: the loudest finite sample, and how many
// samples were not finite numbers or were subnormal.
struct Measured
{
    float peak = 0.0f;
    long nonFinite = 0;
    long subnormal = 0;
};

inline void measure (const juce::AudioBuffer<float>& buffer, Measured& into)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float s = buffer.getSample (ch, i);

            if (! std::isfinite (s))
                ++into.nonFinite;
            else if (std::fpclassify (s) == FP_SUBNORMAL)
                ++into.subnormal;
            else
                into.peak = std::max (into.peak, std::abs (s));
        }
    }
}

// Every parameter identifier, in the host's order.
inline const std::vector<std::string>& parameterIds()
{
    static const std::vector<std::string> ids {
        "tone", "resonance", "decay", "reverb", "sa", "thaat", "intonation", "off_notes", "a4", "spread", "variation",
        "strike", "roll_speed", "damping", "vel_curve", "volume", "width", "room", "eq_low", "eq_high", "stroke"
    };
    return ids;
}

} // namespace lyrelle::test
