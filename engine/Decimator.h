#pragma once

#include <array>

namespace lyrelle
{

// Half-band low-pass that turns two internal-rate samples into one host-rate
// sample when the strings run at twice the host rate.
class Decimator
{
public:
    static constexpr int numTaps = 63;

    // The taps do not depend on the sample rate, so they are designed here once.
    Decimator() noexcept;

    // Kaiser-windowed (beta 8) half-band design, normalised to unit DC gain.
    void designFilter() noexcept;

    // Two consecutive internal-rate samples, oldest first; returns one output sample.
    float process (float first, float second) noexcept;

    // The same as process(in[2i], in[2i + 1]) for i = 0 .. n - 1 into out[i], bit for bit, with the
    // outputs computed four at a time (each in the order of process). n is at most maxBlock.
    static constexpr int maxBlock = 64;
    void processBlock (const float* in, float* out, int n) noexcept;

    // Forgets the input history; the taps stay.
    void clearState() noexcept;

    // True when the last numTaps inputs were all zero: the ring holds only
    // zeros, and zero inputs give zero outputs (+0) wherever the ring stands,
    // so a caller may leave them out.
    bool isSilent() const noexcept { return zeroInputs >= silenceHorizon; }

    std::array<float, numTaps> taps {};
    // Every input is stored twice (at p and p + numTaps) so the last numTaps
    // inputs always lie contiguously for the dot product.
    std::array<float, 2 * numTaps> ring {};
    int pos = 0;
    // The latest inputs that were zero, counted up to the horizon (numTaps; any
    // larger horizon is as exact, it only lets fewer calls be left out).
    int zeroInputs = numTaps;
    int silenceHorizon = numTaps;

private:
    void countZeros (const float* in, int n) noexcept;
};

} // namespace lyrelle
