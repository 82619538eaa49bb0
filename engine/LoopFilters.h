#pragma once

#include "engine/Simd.h"

#include <cmath>
#include <type_traits>

namespace lyrelle
{

// The bridge-end filters of a string loop, one step each, written once over the lane type: `float`
// for a loop ticked on its own (Waveguide::tick), Float4 or Float8 for loops side by side in the
// lanes of a vector (the packed course tick). A lane takes exactly the operations of the one-lane
// form in the same order, so both give the same bits. Each step is inlined, always: a kernel built
// for wider vectors than the rest (a function of its own target) must take the step whole, or a
// Float8 would be handed between code built for two targets, which pass it differently.
template <typename Lane>
struct LoopFilters
{
    // The two one-pole recursions at the bridge end fall geometrically, often tenfold or more per
    // sample, whenever their input is exactly zero, as it is in the gaps of the first pass of a
    // wave after a strike on a silent string. Left alone they would sink into denormal numbers
    // within a few dozen samples, which cost dearly on most processors unless the caller flushes
    // them; far below anything audible they are taken to zero here instead.
    __attribute__ ((always_inline)) static Lane flushTiny (Lane v) noexcept
    {
        if constexpr (std::is_same_v<Lane, float>)
            return std::abs (v) < 1.0e-30f ? 0.0f : v;
        else
            return Lane::andNot (Lane::less (Lane::magnitude (v), Lane::broadcast (1.0e-30f)), v);
    }

    // The fractional-delay allpass: coef (in - y1) + x1.
    __attribute__ ((always_inline)) static Lane allpass (Lane in, Lane coef, Lane& x1, Lane& y1) noexcept
    {
        const Lane u = flushTiny (coef * (in - y1) + x1);
        x1 = in;
        y1 = u;
        return u;
    }

    // One second-order dispersion allpass (a2 + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2):
    // (a2 (in - y2) + a1 (x1 - y1)) + x2.
    __attribute__ ((always_inline)) static Lane section (Lane in, Lane a1, Lane a2, Lane& x1, Lane& x2, Lane& y1, Lane& y2) noexcept
    {
        const Lane y = a2 * (in - y2) + a1 * (x1 - y1) + x2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        return y;
    }

    // The one-pole loss filter: b0 in - a1 y1.
    __attribute__ ((always_inline)) static Lane loss (Lane in, Lane b0, Lane a1, Lane& y1) noexcept
    {
        const Lane y = flushTiny (b0 * in - a1 * y1);
        y1 = y;
        return y;
    }

    // The damped, inverted reflection into the bridge-end line.
    __attribute__ ((always_inline)) static Lane reflect (Lane lossOut, Lane damper) noexcept { return -damper * lossOut; }
};

} // namespace lyrelle
