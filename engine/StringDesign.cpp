#include "engine/StringDesign.h"

#include "engine/DesignTables.h"

#include <algorithm>
#include <cmath>

namespace lyrelle
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double pi = 3.1415926535897932384626433832795;

/** Gain of b0 / (1 + t z^-1) at w, without b0. */
double onePoleMagnitudeDenominator(double t, double w)
{
    return std::sqrt(1.0 + 2.0 * t * std::cos(w) + t * t);
}
} // namespace

void designStringLoop(StringDesign& out, const DispersionSections& poles, double f, double B,
                       double lossLow, double lossHigh, double fs)
{
    // Loss filter: one pole placed so that the loop loses lossLow per second
    // near 1 kHz and lossHigh near 4 kHz.
    const double w1 = twoPi * std::min(0.2 * fs, 1000.0) / fs;
    const double w2 = twoPi * std::min(0.45 * fs, 4000.0) / fs;
    const double wanted = std::exp(-std::max(0.0, lossHigh - lossLow) / f);

    double lo = -0.999, hi = 0.0;
    for (int step = 0; step < 50; ++step)
    {
        const double t = (lo + hi) * 0.5;
        const double ratio = onePoleMagnitudeDenominator(t, w1) / onePoleMagnitudeDenominator(t, w2);
        if (ratio > wanted)
            hi = t;
        else
            lo = t;
    }
    const double v = (lo + hi) * 0.5;

    const double g = std::exp(-lossLow / f) * onePoleMagnitudeDenominator(v, w1) / (1.0 + v);
    const double dcGain = std::min(std::exp(-0.05 / f), g);
    out.lossB0 = static_cast<float>(dcGain * (1.0 + v));
    out.lossA1 = static_cast<float>(v);

    // A section with its poles on or outside the unit circle would ring for
    // ever(or grow); with r = 1 it is the identity in theory, so leaving it
    // out keeps the phase and the tuning and only drops the hazard.
    out.sections = DispersionSections {};
    for (int k = 0; k < std::min(poles.count, DispersionSections::maxCount); ++k)
    {
        if (! (poles.radius[k] < 1.0f) || ! (poles.radius[k] >= 0.0f) || ! std::isfinite(poles.angle[k]))
            continue;
        const int kept = out.sections.count++;
        out.sections.radius[kept] = poles.radius[k];
        out.sections.angle[kept] = poles.angle[k];
    }

    const double f1 = f * std::sqrt(1.0 + B);
    out.fundamental = f1;
    const double w = twoPi * f1 / fs;

    // Phase of the sections at the fundamental(negative: they delay).
    double phi = 0.0;
    for (int k = 0; k < out.sections.count; ++k)
    {
        const double r = out.sections.radius[k];
        const double th = out.sections.angle[k];
        phi += -2.0 * (std::atan2(r * std::sin(w - th), 1.0 - r * std::cos(w - th))
                       + std::atan2(r * std::sin(w + th), 1.0 - r * std::cos(w + th)))
             - 2.0 * w;
    }

    const double remaining = fs / f1 + phi / w - std::atan2(-v * std::sin(w), 1.0 + v * std::cos(w)) / w;

    const int intDelay = std::max(4, static_cast<int>(std::floor(remaining - 0.5)));
    const double d0 = std::clamp(remaining - intDelay, 0.5, 1.5);

    // The first-order allpass's phase delay is not its nominal delay away from
    // DC; a few fixed-point steps make it exact at the fundamental.
    double d = d0;
    for (int step = 0; step < 4; ++step)
    {
        const double c = (1.0 - d) / (1.0 + d);
        const double tau = (w - 2.0 * std::atan2(c * std::sin(w), 1.0 + c * std::cos(w))) / w;
        d = std::clamp(d + d0 - tau, 0.3, 1.7);
    }

    out.intDelay = intDelay;
    out.apDelay = static_cast<float>(d);
    out.apCoef = static_cast<float>((1.0 - d) / (1.0 + d));
    out.period = static_cast<float>(fs / f1);
}

DispersionSections dispersionPoles(int count, const float* ratios, const float* bandwidths,
                                    double frequency, double sampleRate)
{
    DispersionSections poles;
    poles.count = std::clamp(count, 0, DispersionSections::maxCount);
    for (int k = 0; k < poles.count; ++k)
    {
        const double ratio = ratios[k];
        const double bandwidth = bandwidths[k];
        poles.angle[k] = static_cast<float>(std::min(3.1, twoPi * ratio * frequency / sampleRate));
        poles.radius[k] = static_cast<float>(std::exp(-pi * bandwidth * frequency / sampleRate));
    }
    return poles;
}

DispersionSections dispersionPoles(int slot, double frequency, double sampleRate)
{
    if (slot < 0 || slot >= designSlotCount)
        return {};
    return dispersionPoles(dispersionSectionCount[slot], dispersionRatio[slot], dispersionBandwidth[slot],
                            frequency, sampleRate);
}

} // namespace lyrelle
