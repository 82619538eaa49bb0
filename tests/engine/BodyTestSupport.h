#pragma once

// Independent measuring tools for the engine tests that measure spectra: a
// double-precision transform and band-level meter written apart from the
// engine's own, a plain direct convolution, and a cache of synthesised bodies
// (synthesis is heavy at high rates, and several tests look at the same one).

#include "engine/BodyResponse.h"
#include "engine/MathConstants.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <vector>

namespace lyrelle::test
{

inline void referenceFft (std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        for (size_t s = 0; s < n; s += len)
        {
            for (size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> w = std::polar (1.0, -2.0 * pi * static_cast<double> (k) / static_cast<double> (len));
                const std::complex<double> t = w * x[s + k + len / 2];
                const std::complex<double> u = x[s + k];
                x[s + k] = u + t;
                x[s + k + len / 2] = u - t;
            }
        }
    }
}

inline size_t nextPowerOfTwo (size_t minimum)
{
    size_t n = 1;
    while (n < minimum)
        n <<= 1;
    return n;
}

// Mean power per bin (dB) of each band: bins from centre/1.12 to centre*1.12,
// below Nyquist, at the resolution of the smallest power of two holding the
// signal. NaN for a band without bins.
inline std::vector<double> referenceBandLevels (const std::vector<float>& signal, double sampleRate)
{
    const size_t n = nextPowerOfTwo (signal.size());
    std::vector<std::complex<double>> x (n);
    for (size_t i = 0; i < signal.size(); ++i)
        x[i] = signal[i];
    referenceFft (x);

    std::vector<double> levels;
    for (float centre : bandCentres)
    {
        const double c = centre;
        const long lo = std::max (1L, static_cast<long> (std::floor (c / 1.12 * static_cast<double> (n) / sampleRate)));
        const long hi = std::min (static_cast<long> (std::floor (c * 1.12 * static_cast<double> (n) / sampleRate)),
                                  static_cast<long> (n / 2) - 1);
        double power = 0.0;
        for (long k = lo; k <= hi; ++k)
            power += std::norm (x[static_cast<size_t> (k)]);
        levels.push_back (hi >= lo ? 10.0 * std::log10 (power / static_cast<double> (hi - lo + 1)) : std::nan (""));
    }
    return levels;
}

// y[n] = sum over k of h[k] x[n - k], in double.
inline double directConvolutionAt (const std::vector<float>& h, const std::vector<float>& x, size_t n)
{
    double sum = 0.0;
    for (size_t k = 0; k < h.size() && k <= n; ++k)
        sum += static_cast<double> (h[k]) * static_cast<double> (x[n - k]);
    return sum;
}

inline const BodyResponse& synthesisedBody (double sampleRate)
{
    static std::map<double, BodyResponse> cache;
    auto found = cache.find (sampleRate);
    if (found == cache.end())
    {
        BodyResponse body;
        body.synthesise (sampleRate);
        found = cache.emplace (sampleRate, std::move (body)).first;
    }
    return found->second;
}

// Uniform noise in [-1, 1) from a fixed seed, independent of the engine's generator.
inline std::vector<float> testNoise (size_t length, std::uint64_t seed)
{
    std::vector<float> noise (length);
    for (float& v : noise)
    {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        v = static_cast<float> (static_cast<double> (seed >> 40) / 8388608.0 - 1.0);
    }
    return noise;
}

} // namespace lyrelle::test
