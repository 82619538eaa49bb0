#pragma once

#include <cstdint>

namespace lyrelle
{

// The engine's one random step: xorshift32 (13, 17, 5), result in [0, 1 - 2^-24].
// Inline because it runs per sample in the strike-noise voices.
inline float randomUniform (std::uint32_t& state) noexcept
{
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return static_cast<float> (x >> 8) * (1.0f / 16777216.0f);
}

} // namespace lyrelle
