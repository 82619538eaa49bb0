#include "engine/MathConstants.h"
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
// slices of at most 32 samples, the Concert preset (every parameter at its default).

constexpr double moveStart = 0.5;
constexpr double sweepSeconds = 0.3;
constexpr double renderSeconds = 1.0;
constexpr int chord[] = { 55, 60, 64, 67, 72 };

struct KnobMove
{
    const char* name;
    float EngineParams::*field;
    float to;
    bool swept; // there and back over sweepSeconds, a new value every block; else one step
    double rate;
    int block;
};

enum class Render
{
    unmoved,
    moved,
    atNew
};

float valueAt (const KnobMove& move, Render render, double time)
{
    const float from = EngineParams {}.*move.field;
    if (render == Render::atNew)
        return move.to;
    if (render == Render::unmoved || time < moveStart)
        return from;
    if (! move.swept)
        return move.to;
    const double x = (time - moveStart) / sweepSeconds;
    const double there = x < 0.5 ? 2.0 * x : x < 1.0 ? 2.0 - 2.0 * x : 0.0;
    return static_cast<float> (from + (static_cast<double> (move.to) - from) * there);
}

// Left, then right.
std::vector<float> renderMove (const KnobMove& move, Render render)
{
    EngineParams p;
    p.*move.field = valueAt (move, render, 0.0);
    auto engine = lyrelle::test::preparedEngine (move.rate, p);
    const auto blocks = static_cast<int> (std::ceil (renderSeconds * move.rate / move.block));
    std::vector<float> left (static_cast<size_t> (blocks * move.block)), right (left.size());
    for (int b = 0; b < blocks; ++b)
    {
        const int start = b * move.block;
        p.*move.field = valueAt (move, render, start / move.rate);
        engine->setParameters (p);
        if (b == 0)
            for (int note : chord)
                engine->noteOn (note, 100.0f / 127.0f);
        engine->renderSlices (left.data() + start, right.data() + start, move.block);
    }
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

// Peak (dBFS) from `from` on of each channel high-passed at 12 kHz: an eighth-order Butterworth as
// four cookbook high-pass sections, in double precision.
double peakAbove12kHz (const std::vector<float>& channels, double rate, size_t from)
{
    const size_t length = channels.size() / 2;
    const double w0 = lyrelle::twoPi * 12000.0 / rate;
    double peak = 0.0;
    for (size_t channel = 0; channel < 2; ++channel)
    {
        std::vector<double> x (channels.begin() + static_cast<std::ptrdiff_t> (channel * length),
                               channels.begin() + static_cast<std::ptrdiff_t> ((channel + 1) * length));
        for (int stage = 0; stage < 4; ++stage)
        {
            // The sections' Q of an eighth-order Butterworth: 1 / (2 cos ((2 stage + 1) pi / 16)).
            const double q = 1.0 / (2.0 * std::cos ((2.0 * stage + 1.0) * lyrelle::pi / 16.0));
            const double alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0), a0 = 1.0 + alpha;
            const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
            double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
            for (double& v : x)
            {
                const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
                x2 = x1, x1 = v, y2 = y1, y1 = y;
                v = y;
            }
        }
        for (size_t i = from; i < length; ++i)
            peak = std::max (peak, std::fabs (x[i]));
    }
    return 20.0 * std::log10 (std::max (peak, 1.0e-30));
}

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
        const auto from = static_cast<size_t> (moveStart * move.rate);
        const double moved = peakAbove12kHz (renderMove (move, Render::moved), move.rate, from);
        const double unmoved = peakAbove12kHz (renderMove (move, Render::unmoved), move.rate, from);
        const double atNew = peakAbove12kHz (renderMove (move, Render::atNew), move.rate, from);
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
                for (int note : chord)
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
