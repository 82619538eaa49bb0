#pragma once

#include "engine/MathConstants.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace lyrelle::test
{

inline double db (double x) { return 20.0 * std::log10 (std::fabs (x)); }

// Least-squares amplitude of a sinusoid of known frequency f (cycles per sample) in x[from..].
inline double sineAmplitude (const std::vector<float>& x, std::size_t from, double f)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t n = from; n < x.size(); ++n)
    {
        const double s = std::sin (2.0 * pi * f * n), c = std::cos (2.0 * pi * f * n);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[n] * s;
        xc += x[n] * c;
    }
    const double det = ss * cc - sc * sc;
    return std::hypot ((xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det);
}

} // namespace lyrelle::test
