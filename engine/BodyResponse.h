#pragma once

#include <vector>

namespace lyrelle
{

// Band centres (Hz) at which the body's spectrum is measured and shaped, and
// the level (dB) the finished body should have in each band.
inline constexpr int bodyBandCount = 22;

inline constexpr float bandCentres[bodyBandCount] = {
    100.0f, 126.0f, 158.7f, 200.0f, 252.0f, 317.5f, 400.0f, 504.0f, 635.0f, 800.0f, 1008.0f,
    1270.0f, 1600.0f, 2016.0f, 2540.0f, 3200.0f, 4032.0f, 5080.0f, 6400.0f, 8063.0f, 10159.0f, 12800.0f
};

inline constexpr float targetCurve[bodyBandCount] = {
    -8.22f, -7.49f, -4.65f, 0.05f, 4.29f, 5.78f, 4.22f, 1.48f, -0.93f, -3.24f, -5.67f,
    -7.01f, -6.13f, -4.60f, -4.42f, -4.10f, -1.01f, 4.04f, 8.96f, 12.93f, 15.20f, 15.78f
};

// Channel order everywhere: LL, LR, RL, RR.
inline constexpr float cavityGains[4] = { 1.0f, 0.9f, 0.8f, 1.0f };
inline constexpr float directGains[4] = { 0.75f, 0.25f, 0.25f, 0.75f };

// Level given to a band that holds no spectrum at all (no bins, or all zero).
inline constexpr float silentBandLevel = -200.0f;

// The instrument body's stereo impulse response: one channel per path from an
// input bus to an output side. A temporary of preparation.
struct BodyResponse
{
    std::vector<float> ll; // left bus to left output
    std::vector<float> lr; // left bus to right output
    std::vector<float> rl; // right bus to left output
    std::vector<float> rr; // right bus to right output

    std::vector<float>& channel (int index);
    const std::vector<float>& channel (int index) const;

    // Builds the four channels for the given host rate, replacing any contents.
    // Deterministic: the same rate always gives the same response, bit for bit.
    void synthesise (double sampleRate);

    // Adds one decaying sinusoid, weighted per channel, to all four channels:
    // the same sinusoid in time, with the same spectrum, at every rate.
    static void addMode (int maxLength, BodyResponse& response, const float gains[4],
                         double sampleRate, double frequency, double decayRate);

    // Filters the channel in place with the minimum-phase filter whose level
    // follows bandGains (dB, 22 values, or nullptr) plus, if asked, the target
    // curve. The channel keeps its length.
    static void applyBandCurve (std::vector<float>& channel, const float* bandGains,
                                bool addTarget, double sampleRate);

    // Measures the mean power (dB) of each band. A band with no energy (no
    // bins below Nyquist, or nothing in them) reads silentBandLevel.
    static void measureBandLevels (const std::vector<float>& channel, double sampleRate,
                                   float levels[bodyBandCount]);

    // Gains (dB) that bring every band with energy to the median level of those
    // bands. A band without energy gets no gain and takes no part in the median.
    static void flatteningGains (const float levels[bodyBandCount], float gains[bodyBandCount]);

    // The smallest power of two that is at least `minimum` (and at least 1).
    static int transformSize (int minimum);
};

} // namespace lyrelle
