#pragma once

// Knob moves while notes ring, which the engine benchmark reports (--knobs) and the engine tests hold
// to a limit. A chord rings; from a moment on a knob is stepped to a new value, or swept there and
// back with a new value in every block's snapshot, as a host's automation does. What the move puts
// above 12 kHz is measured against the same render without it and against the render with the knob
// at its new value from the start: a new value can sound brighter by itself (more reverb, more
// treble), so what a move adds over the brighter of the two is its own noise.

#include "engine/EngineParams.h"
#include "engine/MathConstants.h"
#include "engine/SantoorEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lyrelle::bench
{

struct KnobMove
{
    const char* name;
    float EngineParams::*field;
    float to;    // from the Concert value to this one
    bool swept;  // there and back, a new value every block; else one step
    double rate;
    int block;
};

// When a move starts, how long a sweep takes there and back, and how long the render runs.
struct KnobMoveTiming
{
    double moveStart;
    double sweepSeconds;
    double renderSeconds;
    bool releaseChord; // the chord let go 0.1 s before the end; else held throughout
};

enum class KnobRender
{
    unmoved, // the Concert value throughout
    moved,
    atNew    // the move's new value (a sweep's far end) throughout
};

// The Concert preset sets no parameter: every knob at its default.
inline EngineParams concertParams()
{
    return EngineParams {};
}

// The chord, struck at velocity 100 at the start.
inline constexpr int knobChord[] = { 55, 60, 64, 67, 72 };

inline float knobValueAt (const KnobMove& move, const KnobMoveTiming& timing, KnobRender render, double time)
{
    const float from = concertParams().*move.field;
    if (render == KnobRender::atNew)
        return move.to;
    if (render == KnobRender::unmoved || time < timing.moveStart)
        return from;
    if (! move.swept)
        return move.to;
    const double x = (time - timing.moveStart) / timing.sweepSeconds;
    const double there = x < 0.5 ? 2.0 * x : x < 1.0 ? 2.0 - 2.0 * x : 0.0;
    return static_cast<float> (from + (static_cast<double> (move.to) - from) * there);
}

// The stereo output (left, then right), rendered block by block as the processor drives the engine:
// a snapshot per block, the chord at the first block, slices of at most 32 samples.
inline std::vector<float> renderKnobMove (const KnobMove& move, const KnobMoveTiming& timing, KnobRender render)
{
    const auto engine = std::make_unique<SantoorEngine>();
    engine->prepare (move.rate);
    EngineParams first = concertParams();
    first.*move.field = knobValueAt (move, timing, render, 0.0);
    engine->setParameters (first);

    const auto blocks = static_cast<std::int64_t> (std::ceil (timing.renderSeconds * move.rate / move.block));
    const auto release = timing.releaseChord ? static_cast<std::int64_t> ((timing.renderSeconds - 0.1) * move.rate)
                                             : std::int64_t { -1 };
    std::vector<float> left (static_cast<std::size_t> (blocks * move.block)), right (left.size());
    for (std::int64_t b = 0; b < blocks; ++b)
    {
        const std::int64_t start = b * move.block;
        EngineParams p = concertParams();
        p.*move.field = knobValueAt (move, timing, render, static_cast<double> (start) / move.rate);
        engine->setParameters (p);
        for (int note : knobChord)
        {
            if (b == 0)
                engine->noteOn (note, 100.0f / 127.0f);
            if (start <= release && release < start + move.block)
                engine->noteOff (note);
        }
        engine->renderSlices (left.data() + start, right.data() + start, move.block);
    }
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

// Peak (dBFS) from sample `from` on of each channel (left, then right) high-passed at 12 kHz: an
// eighth-order Butterworth as four cookbook high-pass sections, in double precision.
inline double peakAbove12kHzDb (const std::vector<float>& channels, double rate, std::size_t from)
{
    const std::size_t length = channels.size() / 2;
    const double w0 = lyrelle::twoPi * 12000.0 / rate;
    double peak = 0.0;
    for (std::size_t channel = 0; channel < 2; ++channel)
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
        for (std::size_t i = from; i < length; ++i)
            peak = std::max (peak, std::fabs (x[i]));
    }
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -999.0;
}

} // namespace lyrelle::bench
