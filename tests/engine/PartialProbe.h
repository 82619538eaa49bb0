#pragma once

#include "engine/MathConstants.h"

#include <cmath>
#include <complex>
#include <vector>

// Finds the frequency of one partial in a recorded signal: the peak of the
// Hann-windowed spectrum, located to a small fraction of a cent. The window's
// magnitude spectrum is symmetric about each partial, so a decaying partial's
// peak sits at its true frequency; partials must be many bins apart.
namespace lyrelle::test
{

class PartialProbe
{
public:
    PartialProbe (const std::vector<float>& signal, double sampleRate)
        : rate (sampleRate), windowed (signal.size())
    {
        const double n = static_cast<double> (signal.size());
        for (std::size_t i = 0; i < signal.size(); ++i)
            windowed[i] = signal[i] * (0.5 - 0.5 * std::cos (twoPi * (static_cast<double> (i) + 0.5) / n));
    }

    double power (double frequency) const
    {
        const double w = twoPi * frequency / rate;
        const std::complex<double> z (std::cos (w), -std::sin (w));
        std::complex<double> acc = 0.0;
        for (double x : windowed)
            acc = acc * z + x;
        return std::norm (acc);
    }

    // Strongest peak within `cents` of `around`.
    double peak (double around, double cents) const
    {
        const double lo = around * std::pow (2.0, -cents / 1200.0);
        const double hi = around * std::pow (2.0, cents / 1200.0);
        const double bin = rate / static_cast<double> (windowed.size());
        const double step = 0.4 * bin;

        double best = lo, bestPower = -1.0;
        for (double f = lo; f <= hi + step * 0.5; f += step)
        {
            const double p = power (f);
            if (p > bestPower)
            {
                bestPower = p;
                best = f;
            }
        }

        // Golden-section search inside the main lobe.
        double a = best - step, b = best + step;
        const double g = 0.6180339887498949;
        double c = b - g * (b - a), d = a + g * (b - a);
        double pc = power (c), pd = power (d);
        for (int i = 0; i < 60 && b - a > 1e-7 * around; ++i)
        {
            if (pc > pd)
            {
                b = d;
                d = c;
                pd = pc;
                c = b - g * (b - a);
                pc = power (c);
            }
            else
            {
                a = c;
                c = d;
                pc = pd;
                d = a + g * (b - a);
                pd = power (d);
            }
        }
        return 0.5 * (a + b);
    }

private:
    double rate;
    std::vector<double> windowed;
};

inline double centsBetween (double f, double reference)
{
    return 1200.0 * std::log2 (f / reference);
}

} // namespace lyrelle::test
