#pragma once

#include <cstdint>

namespace lyrelle
{

/** Pole set of a loop's dispersion allpasses: section k has its poles at
    radius[k] * e^(+-j angle[k]), angle in radians per internal sample. */
struct DispersionSections
{
    static constexpr int maxCount = 16;

    std::int32_t count = 0;
    float radius[maxCount] = {};
    float angle[maxCount] = {};
};

/** Everything a loop needs to sound a stiff string's fundamental at the right
    pitch with the wanted decay. */
struct StringDesign
{
    double fundamental = 0.0;
    std::int32_t intDelay = 4;
    float apCoef = 0.0f;
    float apDelay = 1.0f;
    float period = 1.0f;
    DispersionSections sections;
    // Each section's first coefficient, -2 r cos(angle): worked out with the phase, which needs the cosine too.
    float sectionA1[DispersionSections::maxCount] = {};
    float lossB0 = 1.0f;
    float lossA1 = 0.0f;
    // The sections' phase at the fundamental, radians (negative: they delay). Kept so that a
    // redesign with the same sections and fundamental but other losses need not work it out again.
    double sectionPhase = 0.0;
};

/** Designs a loop whose first partial sits at frequency * sqrt(1 + inharmonicity).
    lossLow and lossHigh are amplitude decay rates(nepers per second) at about
    1 kHz and 4 kHz. A pole set entry whose radius is not strictly inside the
    unit circle would never decay; it is left out of the design(its phase is
    zero everywhere, so the tuning does not change). Allocates nothing. */
void designStringLoop (StringDesign& out, const DispersionSections& poles, double frequency,
                       double inharmonicity, double lossLow, double lossHigh, double sampleRate);

/** One loop for designStringLoops: designStringLoop's arguments, less the sample rate. With
    keepSections, *out already holds a design of the same frequency, inharmonicity and rate from
    these poles: its sections and their phase are kept (poles may then be null), and only what
    the losses change is worked out again, to the same bits as a design from scratch. */
struct LoopRequest
{
    StringDesign* out = nullptr;
    const DispersionSections* poles = nullptr;
    double frequency = 0.0;
    double inharmonicity = 0.0;
    double lossLow = 0.0;
    double lossHigh = 0.0;
    bool keepSections = false;
    // Worked out the quick way, for a course that must sound at once: the sections' phase with one
    // angle per section, and the loss filter's pole from the closed form of its condition where that
    // lies in the searched range. The same values to within rounding (the loop's float coefficients
    // come out the same but for a rare last bit), at about half the cost.
    bool quick = false;
};

/** The loss filter's pole, in (-0.999, 0), for each of `count` wanted ratios of its gain near 4 kHz
    to its gain near 1 kHz at `sampleRate`: fifty bisection steps over the pole, the searches run
    side by side. */
void searchLossPoles (const double* wanted, double* poles, int count, double sampleRate);

/** designStringLoop for `count` loops at one sample rate: the same designs, bit for bit, with the
    searches for their loss filters run side by side. */
void designStringLoops (const LoopRequest* requests, int count, double sampleRate);

/** The dispersion poles of the strings of table slot `slot` (note - 43) for a
    string of frequency `frequency` at `sampleRate`; no sections outside 0..43. */
DispersionSections dispersionPoles (int slot, double frequency, double sampleRate);

/** The same from explicit table rows(used by the fitting program). */
DispersionSections dispersionPoles (int count, const float* ratios, const float* bandwidths,
                                    double frequency, double sampleRate);

} // namespace lyrelle
