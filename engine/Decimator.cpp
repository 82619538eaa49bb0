#include "engine/Decimator.h"

#include "engine/MathConstants.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

namespace lyrelle
{

namespace
{
// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double z) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    const double half = z / 2.0;
    for (int k = 1; k <= 49; ++k)
    {
        const double ratio = half / k;
        term = term * (ratio * ratio);
        sum = sum + term;
        if (term < 1.0e-12 * sum)
            break;
    }
    return sum;
}
} // namespace

Decimator::Decimator() noexcept
{
    designFilter();
}

void Decimator::designFilter() noexcept
{
    constexpr int centre = (numTaps - 1) / 2;
    constexpr double beta = 8.0;

    double h[numTaps];
    const double i0Beta = besselI0 (beta);
    for (int n = 0; n < numTaps; ++n)
    {
        const double t = n - centre;
        const double ideal = n == centre ? 0.5 : std::sin (pi * t / 2.0) / (pi * t);
        const double x = t / centre;
        const double z = beta * std::sqrt (std::fmax (0.0, 1.0 - x * x));
        h[n] = ideal * (besselI0 (z) / i0Beta);
    }

    double sum = 0.0;
    for (int n = 0; n < numTaps; ++n)
        sum = sum + h[n];

    for (int n = 0; n < numTaps; ++n)
        taps[(size_t) n] = static_cast<float> (h[n] / sum);
}

void Decimator::countZeros (const float* in, int n) noexcept
{
    int trailing = 0;
    while (trailing < n && in[n - 1 - trailing] == 0.0f)
        ++trailing;
    zeroInputs = trailing == n ? std::min (silenceHorizon, zeroInputs + n) : trailing;
}

float Decimator::process (float first, float second) noexcept
{
    const float pair[2] { first, second };
    countZeros (pair, 2);
    ring[(size_t) pos] = first;
    ring[(size_t) (pos + numTaps)] = first;
    pos = pos + 1 == numTaps ? 0 : pos + 1;

    ring[(size_t) pos] = second;
    ring[(size_t) (pos + numTaps)] = second;
    pos = pos + 1 == numTaps ? 0 : pos + 1;

    // ring[pos .. pos + 62] now holds the last 63 inputs, oldest first.
    const float* x = ring.data() + pos;
    float acc = 0.0f;
    for (int k = 0; k < numTaps; ++k)
        acc += taps[(size_t) k] * x[k];
    return acc;
}

void Decimator::processBlock (const float* in, float* out, int n) noexcept
{
    // Output i is the dot product of the taps with inputs 2i - 61 .. 2i + 1 (block positions; the
    // negative ones are the history). Its inputs at even and odd taps lie in the even and odd halves of
    // the stream, where four consecutive outputs read four consecutive entries.
    countZeros (in, 2 * n);
    constexpr int history = numTaps - 2;
    alignas (16) float even[history / 2 + maxBlock + 4];
    alignas (16) float odd[history / 2 + maxBlock + 4];
    const float* past = ring.data() + pos + 2; // the last 61 inputs, oldest first
    // Stream position j (from the oldest history entry) goes to even[j / 2] or odd[j / 2].
    for (int j = 0; j < history; ++j)
        (j % 2 == 0 ? even : odd)[j / 2] = past[j];
    for (int j = 0; j < 2 * n; ++j)
        ((history + j) % 2 == 0 ? even : odd)[(history + j) / 2] = in[j];

    // Output i starts at stream position 2i: tap k reads position 2i + k.
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 acc = Float4::zero();
        for (int k = 0; k < numTaps; ++k)
        {
            const float* half = k % 2 == 0 ? even : odd;
            acc = acc + Float4::broadcast (taps[(size_t) k]) * Float4::load (half + i + k / 2);
        }
        acc.store (out + i);
    }
    for (; i < n; ++i)
    {
        float acc = 0.0f;
        for (int k = 0; k < numTaps; ++k)
            acc += taps[(size_t) k] * (k % 2 == 0 ? even : odd)[i + k / 2];
        out[i] = acc;
    }

    // The ring as n calls of process would leave it: input j goes to position pos + j (wrapped).
    const int skipped = std::max (0, 2 * n - numTaps);
    pos = (pos + skipped) % numTaps;
    for (int j = skipped; j < 2 * n; ++j)
    {
        ring[(size_t) pos] = in[j];
        ring[(size_t) (pos + numTaps)] = in[j];
        pos = pos + 1 == numTaps ? 0 : pos + 1;
    }
}

void Decimator::clearState() noexcept
{
    ring.fill (0.0f);
    pos = 0;
    zeroInputs = silenceHorizon;
}

} // namespace lyrelle
