/*
 * Feeds a SantoorEngine one host block at a time and can log every strike with its absolute sample
 * position. processBlock sets the block's parameters, then cuts the block at each event's
 * position. It renders the stretch before an event and then applies it, so each event takes effect
 * at its own sample. blockStart counts samples across calls, so blocks must arrive in host order
 * for logged positions to be right.
 */
#pragma once

#include "bench/EngineScript.h"
#include "engine/SantoorEngine.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lyrelle::bench
{

using lyrelle::SantoorEngine;

// The driver: what the processor's block callback does with the engine.

struct StrikeRecord
{
    std::int64_t position = 0; // host sample
    int course = 0;
    float velocity = 0.0f;
};

class EngineDriver
{
public:
    // The engine is held by reference and must outlive the driver.
    explicit EngineDriver (SantoorEngine& e) : engine (e) {}

    // When set, every strike (note-on and roll) is written here, for the peer bank.
    void setStrikeLog (std::vector<StrikeRecord>* log) { strikeLog = log; }

    // events: positions relative to the block, in order.
    void processBlock (const EngineParams& params, const SampleEvent* events, int numEvents,
                       float* left, float* right, int numSamples)
    {
        engine.setParameters (params);

        int last = 0;
        for (int i = 0; i < numEvents; ++i)
        {
            // Positions are clamped into the block. With 64 samples and events at 10, 10 and 70,
            // it renders 0–10, applies both events at 10, and renders 10–64. It then applies the
            // third event at 64 with nothing left to render, so that event sounds from the next
            // block.
            const auto p = static_cast<int> (std::clamp<std::int64_t> (events[i].position, 0, numSamples));
            if (p > last)
            {
                renderRange (left, right, last, p);
                last = p;
            }
            handleMidi (events[i], p);
        }
        if (last < numSamples)
            renderRange (left, right, last, numSamples);

        blockStart += numSamples;
    }

private:
    void handleMidi (const SampleEvent& e, int position)
    {
        const int kind = e.status & 0xF0;
        // The channel nibble is ignored, and a note-on with velocity 0 falls through to the
        // note-off branch. Velocity 127 becomes 1.0.
        if (kind == noteOnStatus && e.data2 != 0)
        {
            const float velocity = static_cast<float> (e.data2) * (1.0f / 127.0f);
            if (strikeLog != nullptr)
            {
                const int course = engine.getTuning().noteToCourse[e.data1 & 0x7F];
                // A note with no course (negative index) is still played but not logged.
                if (course >= 0)
                    strikeLog->push_back ({ blockStart + position, course, velocity });
            }
            engine.noteOn (e.data1 & 0x7F, velocity);
        }
        else if (kind == noteOffStatus || kind == noteOnStatus)
        {
            engine.noteOff (e.data1 & 0x7F);
        }
        else if (kind == controllerStatus)
        {
            const float value = static_cast<float> (e.data2) / 127.0f;
            switch (e.data1)
            {
                case 1: engine.setRollAmount (value); break;
                case 64: engine.setSustain (value); break;
                case 120:
                case 123: engine.allNotesOff(); break;
                default: break;
            }
        }
    }

    void renderRange (float* left, float* right, int from, int to)
    {
        engine.renderSlices (left + from, right + from, to - from, SantoorEngine::maxSliceSamples,
                             [this, from] (int offset, int n) {
                                 if (strikeLog != nullptr)
                                     logRolls (blockStart + from + offset, n);
                             });
    }

    // Which held notes advanceRolls is about to strike again, read from the
    // engine's public note states before the call.
    void logRolls (std::int64_t position, int n)
    {
        const auto& tuning = engine.getTuning();
        for (int note = 0; note < SantoorEngine::numNotes; ++note)
        {
            const auto& state = engine.getNote (note);
            // A note counts when its countdown runs out within the next n samples, e.g. 20 left
            // with n 32. It is logged at the slice's first sample, not the exact one.
            if (state.held && state.rollCountdown - n <= 0 && tuning.noteToCourse[note] >= 0)
                strikeLog->push_back ({ position, tuning.noteToCourse[note], state.velocity * 0.85f });
        }
    }

    SantoorEngine& engine;
    std::vector<StrikeRecord>* strikeLog = nullptr;
    std::int64_t blockStart = 0;
};

} // namespace lyrelle::bench
