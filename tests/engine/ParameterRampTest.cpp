#include "bench/KnobMove.h"
#include "engine/ParameterRamp.h"
#include "engine/SantoorEngine.h"
#include "engine/Simd.h"
#include "SantoorEngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using lyrelle::EngineParams;
using lyrelle::ParameterRamp;
using lyrelle::SantoorEngine;
using lyrelle::bench::KnobMove;
using lyrelle::bench::KnobMoveTiming;
using lyrelle::bench::KnobRender;
using lyrelle::bench::knobChord;
using lyrelle::bench::peakAbove12kHzDb;
using lyrelle::bench::renderKnobMove;
using FlushDenormals = lyrelle::ScopedFlushDenormals;

namespace
{
// A line from `from` to `to` over `length` samples, read after each sample: start + k/length of the
// way, within float rounding, and the setting itself, bit for bit, from the last sample on.
TEST (ParameterRamp, MovesAlongAStraightLineAndEndsExactlyOnTheSetting)
{
    struct Case
    {
        float from, to;
        int length;
    };
    for (const Case c : { Case { 0.53f, 0.0333f, 960 }, Case { 0.2f, 1.0f, 7 }, Case { 0.8f, 0.0f, 1 },
                          Case { 0.15f, 0.9f, 9600 }, Case { 0.1f, 0.3f, 3 } })
    {
        ParameterRamp ramp;
        ramp.jumpTo (c.from);
        ramp.moveTo (c.to, c.length);
        for (int k = 1; k <= c.length; ++k)
        {
            ASSERT_TRUE (ramp.isMoving());
            const float v = ramp.next();
            const double expected = c.from + (static_cast<double> (c.to) - c.from) * k / c.length;
            ASSERT_NEAR (v, expected, 1.0e-6 * std::max (1.0, std::fabs (expected))) << c.length << " sample " << k;
        }
        EXPECT_FALSE (ramp.isMoving());
        EXPECT_EQ (ramp.current(), c.to) << c.length;
        EXPECT_EQ (ramp.next(), c.to);
    }
}

// The same samples give the same values whether counted one by one or a call's worth at once.
TEST (ParameterRamp, ValuesDependOnlyOnTheSamplesCounted)
{
    ParameterRamp ones, chunks;
    ones.jumpTo (0.53f);
    chunks.jumpTo (0.53f);
    ones.moveTo (0.0421f, 1000);
    chunks.moveTo (0.0421f, 1000);
    int counted = 0;
    for (int n : { 1, 31, 32, 7, 500, 3, 200, 400 })
    {
        float one = 0.0f;
        for (int i = 0; i < n; ++i)
            one = ones.next();
        counted += n;
        EXPECT_EQ (chunks.advance (n), one) << "after " << counted;
    }
}

// A new setting starts a new line from where the value stands; the setting it already heads for
// changes nothing; no length, or a jump, sets it at once.
TEST (ParameterRamp, NewSettingsStartFromTheCurrentValue)
{
    ParameterRamp ramp;
    ramp.jumpTo (0.0f);
    ramp.moveTo (1.0f, 100);
    ramp.advance (50);
    ramp.moveTo (1.0f, 100); // the same setting: the line goes on
    EXPECT_NEAR (ramp.advance (25), 0.75f, 1.0e-6f);
    ramp.moveTo (0.0f, 10); // from 0.75 down to 0 over 10 samples
    EXPECT_NEAR (ramp.advance (5), 0.375f, 1.0e-6f);
    EXPECT_EQ (ramp.advance (5), 0.0f);
    ramp.moveTo (0.6f, 0);
    EXPECT_FALSE (ramp.isMoving());
    EXPECT_EQ (ramp.current(), 0.6f);
    ramp.moveTo (0.2f, 10);
    ramp.jumpTo (0.4f);
    EXPECT_FALSE (ramp.isMoving());
    EXPECT_EQ (ramp.next(), 0.4f);
}

//==============================================================================
// Knob moves while a chord rings, driven as the processor drives the engine: a snapshot per block,
// slices of at most 32 samples, the Concert preset (every parameter at its default). The render and
// the measure are the engine benchmark's (bench/KnobMove.h), which reports more knobs at more rates.

constexpr KnobMoveTiming timing { 0.5, 0.3, 1.0, false }; // the chord held throughout

// A knob moved while notes ring must not click: above 12 kHz, the render with the move stays within
// 6 dB of the brighter of the render without it and the render with the new value from the start
// (more reverb, say, is brighter by itself). A value that jumps once per block is a step in the
// output, tens of dB above both; so is a reverb line's read that jumps to a new delay.
TEST (KnobMoves, MoveWithoutClickingAbove12kHz)
{
    FlushDenormals ftz;
    const KnobMove moves[] = {
        { "volume", &EngineParams::volume, -24.0f, true, 48000.0, 512 },
        { "volume", &EngineParams::volume, -24.0f, true, 44100.0, 512 },
        { "volume", &EngineParams::volume, -24.0f, false, 48000.0, 512 },
        { "reverb", &EngineParams::reverb, 1.0f, false, 48000.0, 64 },
        { "reverb", &EngineParams::reverb, 1.0f, false, 96000.0, 512 },
        { "width", &EngineParams::width, 0.0f, false, 48000.0, 512 },
        { "resonance", &EngineParams::resonance, 1.0f, false, 48000.0, 512 },
        { "resonance", &EngineParams::resonance, 1.0f, false, 44100.0, 64 },
        { "room", &EngineParams::room, 1.0f, true, 48000.0, 512 },
        { "room", &EngineParams::room, 1.0f, false, 48000.0, 512 },
    };
    for (const auto& move : moves)
    {
        const auto from = static_cast<size_t> (timing.moveStart * move.rate);
        auto peak = [&] (KnobRender render) {
            return peakAbove12kHzDb (renderKnobMove (move, timing, render), move.rate, from);
        };
        const double moved = peak (KnobRender::moved);
        const double unmoved = peak (KnobRender::unmoved);
        const double atNew = peak (KnobRender::atNew);
        std::printf ("  %-9s %s at %.0f Hz, %d-sample blocks: %.1f dBFS above 12 kHz; unmoved %.1f, at the new value %.1f\n",
                     move.name, move.swept ? "swept" : "stepped", move.rate, move.block, moved, unmoved, atNew);
        EXPECT_LE (moved - std::max (unmoved, atNew), 6.0)
            << move.name << (move.swept ? " swept" : " stepped") << " at " << move.rate << " Hz, blocks of " << move.block;
    }
}

// Once a line (or a room's glide) has ended the setting itself is used: an engine whose knobs moved
// while it was silent then plays exactly as one that had the new settings from the start.
TEST (KnobMoves, SettledSettingsGiveTheSameBitsAsSettingsHeldThroughout)
{
    FlushDenormals ftz;
    EngineParams before;
    EngineParams after;
    after.volume = -7.3f;
    after.width = 0.35f;
    after.reverb = 0.63f;
    after.resonance = 0.71f;
    after.room = 0.83f; // the longest line glides for 0.82 s

    auto play = [] (const EngineParams& first, const EngineParams& then) {
        auto engine = lyrelle::test::preparedEngine (48000.0, first);
        std::vector<float> left (72000), right (72000);
        engine->renderSlices (left.data(), right.data(), 64);
        for (int start = 64; start < 72000; start += 64)
        {
            engine->setParameters (then);
            if (start == 48000)
                for (int note : knobChord)
                    engine->noteOn (note, 0.8f);
            engine->renderSlices (left.data() + start, right.data() + start, 64);
        }
        left.insert (left.end(), right.begin(), right.end());
        return left;
    };
    const auto moved = play (before, after);
    const auto held = play (after, after);
    ASSERT_EQ (moved.size(), held.size());
    EXPECT_EQ (std::memcmp (moved.data(), held.data(), moved.size() * sizeof (float)), 0);
    EXPECT_GT (*std::max_element (held.begin(), held.end()), 0.01f); // the chord sounds
}
} // namespace
