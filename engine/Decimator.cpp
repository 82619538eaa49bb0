#include "engine/Decimator.h"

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
    constexpr double pi = 3.14159265358979323846;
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

float Decimator::process (float first, float second) noexcept
{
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

void Decimator::clearState() noexcept
{
    ring.fill (0.0f);
    pos = 0;
}

} // namespace lyrelle
