#pragma once

#include "engine/LoopFilters.h"

#include <cstdint>
#include <vector>

namespace lyrelle
{

/** One string loop: a digital waveguide split at the strike point into four
    delay lines, closed at the bridge end by a fractional-delay allpass, a
    chain of second-order dispersion allpasses and a one-pole loss filter.

    Wave path, per internal sample:
        lineA (strike point -> far end) -> inverted reflection -> lineB (back
        to the strike point) -> lineC (strike point -> bridge) -> allpass,
        sections, loss -> inverted, damped reflection -> lineD (back to the
        strike point) -> lineA.

    Buffers are sized once by prepare(); everything else only rewrites
    existing storage, so a loop can be retuned and cleared on the audio thread. */
struct Waveguide
{
    static constexpr int maxSections = 16;

    struct Line
    {
        std::vector<float> buffer;
        std::int32_t mask = 0;
        std::int32_t write = 0;
        std::int32_t delay = 1;

        /** The sample written `delay` writes ago. */
        float output() const noexcept
        {
            return buffer[static_cast<std::size_t> ((write - delay) & mask)];
        }

        void push (float value) noexcept
        {
            buffer[static_cast<std::size_t> (write)] = value;
            write = (write + 1) & mask;
        }
    };

    /** Second-order allpass (a2 + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2). */
    struct Section
    {
        float a1 = 0.0f, a2 = 0.0f;
        float x1 = 0.0f, x2 = 0.0f;
        float y1 = 0.0f, y2 = 0.0f;
    };

    Line lineA, lineB, lineC, lineD;
    double strikePos = 0.1;
    float apCoef = 0.0f;
    float apX1 = 0.0f, apY1 = 0.0f;
    Section sections[maxSections];
    std::int32_t sectionCount = 0;
    float lossB0 = 1.0f, lossA1 = 0.0f;
    float lossY1 = 0.0f;
    std::int32_t splitDelay = -1; // the loop delay and strike point the taps were last split for
    double splitStrikePos = 0.0;

    /** Sizes the four buffers for loops of up to maxPeriod samples(zero-filled).
        Allocates: preparation only. */
    void prepare (int maxPeriod);

    /** Splits an integer loop delay between the four lines at strikePos. The glide asks at every
        render call, for every loop, mostly for the split the loop already has: that costs a
        comparison here, not a call. */
    void splitTaps (int loopDelay) noexcept
    {
        if (loopDelay != splitDelay || strikePos != splitStrikePos)
            splitTapsAnew (loopDelay);
    }
    void splitTapsAnew (int loopDelay) noexcept;

    /** One internal sample. bridgeIn is what reaches the bridge-end filters,
        normally lineC's output plus the caller's bridge terms. */
    void tick (float excitation, float bridgeIn, float damper) noexcept;

    /** tick() in three steps, for callers that run the dispersion sections of
        many loops side by side: tickFront (lines and fractional allpass) returns
        the sections' input, tickBack takes their output (loss filter, bridge
        reflection). Nothing else may touch the loop in between. */
    float tickFront (float excitation, float bridgeIn) noexcept;
    void tickBack (float sectionsOut, float damper) noexcept;

    /** Silences the loop; sizes, positions, delays and coefficients stay. */
    void clear() noexcept;
};

// Defined here so the course tick, which runs them for every loop at the internal rate, can inline them.
inline void Waveguide::tick (float excitation, float bridgeIn, float damper) noexcept
{
    float s = tickFront (excitation, bridgeIn);
    for (int k = 0; k < sectionCount; ++k)
    {
        Section& sec = sections[k];
        s = LoopFilters<float>::section (s, sec.a1, sec.a2, sec.x1, sec.x2, sec.y1, sec.y2);
    }
    tickBack (s, damper);
}

inline float Waveguide::tickFront (float excitation, float bridgeIn) noexcept
{
    const float a = lineA.output();
    const float h = lineB.output();
    const float d = lineD.output();

    lineB.push (-a);
    lineC.push (h + excitation);
    lineA.push (excitation + d);

    return LoopFilters<float>::allpass (bridgeIn, apCoef, apX1, apY1);
}

inline void Waveguide::tickBack (float sectionsOut, float damper) noexcept
{
    const float y = LoopFilters<float>::loss (sectionsOut, lossB0, lossA1, lossY1);
    lineD.push (LoopFilters<float>::reflect (y, damper));
}

} // namespace lyrelle
