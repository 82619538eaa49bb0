#include "engine/StringDesign.h"

#include "engine/DesignTables.h"
#include "engine/MathConstants.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lyrelle
{

namespace
{
/** Gain of b0 / (1 + t z^-1) at the frequency whose cosine is cosW, without b0. The cosine is
    the caller's, taken once: the search below asks for the same two frequencies a hundred times. */
double onePoleMagnitudeDenominator (double t, double cosW)
{
    return std::sqrt (1.0 + 2.0 * t * cosW + t * t);
}

// The t in (-1, 0) at which the gain ratio onePoleMagnitudeDenominator (t, cosW1) / (..., cosW2)
// equals wanted, from the ratio squared: (1 - wanted^2) (1 + t^2) + 2 (cosW1 - wanted^2 cosW2) t = 0.
// Its two roots multiply to 1; this is the smaller in magnitude, in the form that does not cancel.
// NaN where there is none.
double squaredConditionRoot (double wanted, double cosW1, double cosW2)
{
    const double a = (1.0 - wanted) * (1.0 + wanted);
    const double b = cosW1 - wanted * wanted * cosW2;
    const double discriminant = b * b - a * a;
    if (! (discriminant >= 0.0) || ! (b > 0.0))
        return std::numeric_limits<double>::quiet_NaN();
    return -a / (b + std::sqrt (discriminant));
}
} // namespace

namespace
{
// Phase of the sections at w (negative: they delay): each pole pair's angle as seen from e^jw.
double sectionPhase (const DispersionSections& sections, double w)
{
    double phi = 0.0;
    for (int k = 0; k < sections.count; ++k)
    {
        const double r = sections.radius[k];
        const double th = sections.angle[k];
        phi += -2.0 * (std::atan2 (r * std::sin (w - th), 1.0 - r * std::cos (w - th)) + std::atan2 (r * std::sin (w + th), 1.0 - r * std::cos (w + th)))
               - 2.0 * w;
    }
    return phi;
}

// The same phase worked out with one angle in all. The two angles of a section above are those of
// 1 - r e^-j(w -+ th), so their sum is the angle of the product 1 - 2 r cos th e^-jw + r^2 e^-2jw, and
// the sum over the sections is the angle of the product over them: one atan2, with the turns the
// running product makes counted as it crosses the negative real axis. Each factor 1 - r e^-ja has a
// positive real part (r < 1), so a section turns the product by less than half a turn either way,
// and the sign of its imaginary part says which way. Each factor's size lies between (1 - r)^2 and
// (1 + r)^2, so sixteen of them neither overflow nor underflow. The same value as the sum, but for
// rounding.
double quickSectionPhase (const DispersionSections& sections, const double* twoRCos, double w, double sinW, double cosW)
{
    const double sin2W = 2.0 * sinW * cosW, cos2W = (cosW - sinW) * (cosW + sinW);
    double re = 1.0, im = 0.0;
    int turns = 0;
    for (int k = 0; k < sections.count; ++k)
    {
        const double r = sections.radius[k];
        const double b = twoRCos[k];
        const double rr = r * r;
        const double sectionRe = 1.0 - b * cosW + rr * cos2W;
        const double sectionIm = b * sinW - rr * sin2W;
        const double nextRe = re * sectionRe - im * sectionIm;
        const double nextIm = re * sectionIm + im * sectionRe;
        const bool wasBelow = std::signbit (im), isBelow = std::signbit (nextIm);
        if (sectionIm > 0.0 && ! wasBelow && isBelow)
            ++turns;
        else if (sectionIm < 0.0 && wasBelow && ! isBelow)
            --turns;
        re = nextRe;
        im = nextIm;
    }
    const double angle = std::atan2 (im, re) + twoPi * turns;
    return -2.0 * angle - 2.0 * w * sections.count;
}
} // namespace

namespace
{
// The part of the design that follows the loss filter's search: its gains, the sections, the
// tuning of the loop to the fundamental.
void finishDesign (StringDesign& out, const DispersionSections* poles, double f, double B, double lossLow,
                   double v, double cosW1, double fs, bool quick)
{
    const double g = std::exp (-lossLow / f) * onePoleMagnitudeDenominator (v, cosW1) / (1.0 + v);
    const double dcGain = std::min (std::exp (-0.05 / f), g);
    out.lossB0 = static_cast<float> (dcGain * (1.0 + v));
    out.lossA1 = static_cast<float> (v);

    const double f1 = f * std::sqrt (1.0 + B);
    out.fundamental = f1;
    const double w = twoPi * f1 / fs;
    // The sine and cosine of w, taken once: every use below asks for the same two values.
    const double sinW = std::sin (w);
    const double cosW = std::cos (w);

    if (poles != nullptr)
    {
        // A section with its poles on or outside the unit circle would ring for
        // ever(or grow); with r = 1 it is the identity in theory, so leaving it
        // out keeps the phase and the tuning and only drops the hazard.
        out.sections = DispersionSections {};
        for (int k = 0; k < std::min (poles->count, DispersionSections::maxCount); ++k)
        {
            if (! (poles->radius[k] < 1.0f) || ! (poles->radius[k] >= 0.0f) || ! std::isfinite (poles->angle[k]))
                continue;
            const int kept = out.sections.count++;
            out.sections.radius[kept] = poles->radius[k];
            out.sections.angle[kept] = poles->angle[k];
        }

        // 2 r cos(angle) of each section: its first coefficient, and the quick phase's too.
        double twoRCos[DispersionSections::maxCount];
        for (int k = 0; k < out.sections.count; ++k)
        {
            twoRCos[k] = 2.0 * static_cast<double> (out.sections.radius[k]) * std::cos (static_cast<double> (out.sections.angle[k]));
            out.sectionA1[k] = static_cast<float> (-twoRCos[k]);
        }
        out.sectionPhase = quick ? quickSectionPhase (out.sections, twoRCos, w, sinW, cosW) : sectionPhase (out.sections, w);
    }

    const double remaining = fs / f1 + out.sectionPhase / w - std::atan2 (-v * sinW, 1.0 + v * cosW) / w;

    const int intDelay = std::max (4, static_cast<int> (std::floor (remaining - 0.5)));
    const double d0 = std::clamp (remaining - intDelay, 0.5, 1.5);

    // The first-order allpass's phase delay is not its nominal delay away from
    // DC; a few fixed-point steps make it exact at the fundamental.
    double d = d0;
    for (int step = 0; step < 4; ++step)
    {
        const double c = (1.0 - d) / (1.0 + d);
        const double tau = (w - 2.0 * std::atan2 (c * sinW, 1.0 + c * cosW)) / w;
        d = std::clamp (d + d0 - tau, 0.3, 1.7);
    }

    out.intDelay = intDelay;
    out.apDelay = static_cast<float> (d);
    out.apCoef = static_cast<float> ((1.0 - d) / (1.0 + d));
    out.period = static_cast<float> (fs / f1);
}
} // namespace

namespace
{
// The two frequencies, about 1 kHz and 4 kHz, at which the loss filter's gains are set.
double lossFrequencyLow (double fs)
{
    return twoPi * std::min (0.2 * fs, 1000.0) / fs;
}

double lossFrequencyHigh (double fs)
{
    return twoPi * std::min (0.45 * fs, 4000.0) / fs;
}
} // namespace

void searchLossPoles (const double* wanted, double* poles, int count, double fs)
{
    const double cosW1 = std::cos (lossFrequencyLow (fs));
    const double cosW2 = std::cos (lossFrequencyHigh (fs));

    // Each search is fifty bisection steps, every one waiting on the square roots and the
    // division of the one before, and its branch goes either way at random. Searches run four to a
    // lane type, up to four of those side by side (enough to keep the square-root unit busy), and
    // each keeps its half of the bracket by a mask: the same steps in the same order as one search
    // alone, with nothing for the processor to guess.
    //
    // Squared, the condition the search solves is a quadratic in t with a root in closed form, and
    // the gain ratio rises with t. A step whose midpoint lies further from that root than rootMargin
    // takes the side the root is on without the square roots: the ratio there is thousands of
    // rounding errors away from the wanted value, so the computed comparison would go the same way.
    // Only the steps close to the root compute the ratio, and every step halves the bracket exactly
    // as before: the same bits. Where the root cannot be worked out (NaN), every step is computed.
    constexpr double rootMargin = 0x1p-30;
    constexpr int group = 16;
    const Double4 one = Double4::broadcast (1.0);
    const Double4 two = Double4::broadcast (2.0);
    const Double4 half = Double4::broadcast (0.5);
    const Double4 c1 = Double4::broadcast (cosW1);
    const Double4 c2 = Double4::broadcast (cosW2);
    const Double4 allLanes = Double4::lessEqual (one, one);
    auto denominator = [&] (Double4 t, Double4 c) {
        return Double4::sqrt (one + two * t * c + t * t);
    };
    for (int first = 0; first < count; first += group)
    {
        const int n = std::min (group, count - first);
        double w[group], lo[group], hi[group], nearFrom[group], nearTo[group];
        for (int j = 0; j < group; ++j)
        {
            w[j] = wanted[first + std::min (j, n - 1)]; // spare lanes repeat the last search
            lo[j] = -0.999;
            hi[j] = 0.0;
            const double root = squaredConditionRoot (w[j], cosW1, cosW2);
            nearFrom[j] = root - rootMargin;
            nearTo[j] = root + rootMargin;
        }
        const int vectors = (n + 3) / 4;
        Double4 vw[group / 4], l[group / 4], h[group / 4], from[group / 4], to[group / 4];
        for (int k = 0; k < vectors; ++k)
        {
            vw[k] = Double4::load (w + 4 * k);
            l[k] = Double4::load (lo + 4 * k);
            h[k] = Double4::load (hi + 4 * k);
            from[k] = Double4::load (nearFrom + 4 * k);
            to[k] = Double4::load (nearTo + 4 * k);
        }
        for (int step = 0; step < 50; ++step)
        {
            for (int k = 0; k < vectors; ++k)
            {
                const Double4 t = (l[k] + h[k]) * half;
                const Double4 clearlyAbove = Double4::greater (t, to[k]);
                const Double4 clearlyBelow = Double4::less (t, from[k]);
                const bool anyNear = Double4::any (Double4::andNot (clearlyAbove | clearlyBelow, allLanes));
                const Double4 above = anyNear ? Double4::greater (denominator (t, c1) / denominator (t, c2), vw[k])
                                              : clearlyAbove;
                h[k] = Double4::select (above, t, h[k]);
                l[k] = Double4::select (above, l[k], t);
            }
        }
        for (int k = 0; k < vectors; ++k)
        {
            l[k].store (lo + 4 * k);
            h[k].store (hi + 4 * k);
        }
        for (int j = 0; j < n; ++j)
            poles[first + j] = (lo[j] + hi[j]) * 0.5;
    }
}

void designStringLoops (const LoopRequest* requests, int count, double fs)
{
    // Loss filter: one pole placed so that the loop loses lossLow per second
    // near 1 kHz and lossHigh near 4 kHz.
    const double cosW1 = std::cos (lossFrequencyLow (fs));
    const double cosW2 = std::cos (lossFrequencyHigh (fs));
    constexpr int group = 16;
    for (int first = 0; first < count; first += group)
    {
        const int n = std::min (group, count - first);
        double wanted[group], poles[group];
        int searchIndex[group];
        int searches = 0;
        for (int j = 0; j < n; ++j)
        {
            const LoopRequest& r = requests[first + j];
            const double ratio = std::exp (-std::max (0.0, r.lossHigh - r.lossLow) / r.frequency);
            // The pole the search would close in on, where it lies inside the searched range.
            const double root = r.quick ? squaredConditionRoot (ratio, cosW1, cosW2) : std::numeric_limits<double>::quiet_NaN();
            if (root > -0.999 && root < 0.0)
            {
                poles[j] = root;
            }
            else
            {
                searchIndex[searches] = j;
                wanted[searches++] = ratio;
            }
        }
        double found[group];
        searchLossPoles (wanted, found, searches, fs);
        for (int s = 0; s < searches; ++s)
            poles[searchIndex[s]] = found[s];
        for (int j = 0; j < n; ++j)
        {
            const LoopRequest& r = requests[first + j];
            finishDesign (*r.out, r.keepSections ? nullptr : r.poles, r.frequency, r.inharmonicity, r.lossLow, poles[j],
                          cosW1, fs, r.quick);
        }
    }
}

void designStringLoop (StringDesign& out, const DispersionSections& poles, double f, double B,
                       double lossLow, double lossHigh, double fs)
{
    const LoopRequest request { &out, &poles, f, B, lossLow, lossHigh };
    designStringLoops (&request, 1, fs);
}

DispersionSections dispersionPoles (int count, const float* ratios, const float* bandwidths,
                                    double frequency, double sampleRate)
{
    DispersionSections poles;
    poles.count = std::clamp (count, 0, DispersionSections::maxCount);
    for (int k = 0; k < poles.count; ++k)
    {
        const double ratio = ratios[k];
        const double bandwidth = bandwidths[k];
        poles.angle[k] = static_cast<float> (std::min (3.1, twoPi * ratio * frequency / sampleRate));
        poles.radius[k] = static_cast<float> (std::exp (-pi * bandwidth * frequency / sampleRate));
    }
    return poles;
}

DispersionSections dispersionPoles (int slot, double frequency, double sampleRate)
{
    if (slot < 0 || slot >= designSlotCount)
        return {};
    return dispersionPoles (dispersionSectionCount[slot], dispersionRatio[slot], dispersionBandwidth[slot],
                            frequency, sampleRate);
}

} // namespace lyrelle
