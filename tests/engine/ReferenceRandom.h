#pragma once

#include <cstdint>

// The engine's generator written out on its own, from its definition rather than its code:
// xorshift32 with shifts 13, 17 and 5, a draw being the top 24 bits of the new state over 2^24.
namespace lyrelle::test
{

struct ReferenceRandom
{
    std::uint32_t state;

    // u in [0, 1).
    double u()
    {
        std::uint64_t x = state;
        x = (x ^ (x << 13)) & 0xffffffffu;
        x ^= x >> 17;
        x = (x ^ (x << 5)) & 0xffffffffu;
        state = static_cast<std::uint32_t> (x);
        return static_cast<double> (x >> 8) / 16777216.0;
    }

    // r in [-1, 1).
    double r() { return 2.0 * u() - 1.0; }
};

} // namespace lyrelle::test
