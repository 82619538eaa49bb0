#pragma once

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
            return buffer[static_cast<std::size_t>((write - delay) & mask)];
        }

        void push(float value) noexcept
        {
            buffer[static_cast<std::size_t>(write)] = value;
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

    /** Sizes the four buffers for loops of up to maxPeriod samples(zero-filled).
        Allocates: preparation only. */
    void prepare(int maxPeriod);

    /** Splits an integer loop delay between the four lines at strikePos. */
    void splitTaps(int loopDelay) noexcept;

    /** One internal sample. bridgeIn is what reaches the bridge-end filters,
        normally lineC's output plus the caller's bridge terms. */
    void tick(float excitation, float bridgeIn, float damper) noexcept;

    /** Silences the loop; sizes, positions, delays and coefficients stay. */
    void clear() noexcept;
};

} // namespace lyrelle
