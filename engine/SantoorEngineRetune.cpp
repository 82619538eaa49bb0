#include "engine/SantoorEngine.h"

#include "engine/DesignTables.h"
#include "engine/Random.h"

#include <algorithm>
#include <cmath>

namespace lyrelle
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// String 0's flattening per unit of spread, in cents: the double next to
// -0.495, one step further from zero, as the instrument was voiced.
constexpr double lowStringCents = -0.49500000000000005;

float symmetricDraw(std::uint32_t& state) noexcept
{
    const float u = randomUniform(state);
    return u + u - 1.0f;
}

// Where the string's part beyond the bridge rings, as a multiple of the
// course frequency: one of three bands, picked by a hash of the note.
double backSegmentRatio(int note) noexcept
{
    const std::uint32_t hash = (static_cast<std::uint32_t>(note - 43 + 1) * 2654435761u) >> 8;
    const double l = hash * 0.28 * (1.0 / 16777216.0);
    if (l < 0.06)
        return 2.2 + l;
    if (l - 0.06 < 0.11)
        return 2.74 + (l - 0.06);
    if ((l - 0.06) - 0.11 < 0.11)
        return 3.15 + (l - 0.17);
    return 3.26;
}

void loadLoop(Waveguide& loop, const StringDesign& design, double strikePos) noexcept
{
    loop.strikePos = strikePos;
    loop.splitTaps(design.intDelay);
    loop.apCoef = design.apCoef;
    loop.sectionCount = design.sections.count;
    for (int k = 0; k < design.sections.count; ++k)
    {
        const float r = design.sections.radius[k];
        const double angle = design.sections.angle[k];
        loop.sections[k].a1 = static_cast<float>(-2.0 * static_cast<double>(r) * std::cos(angle));
        loop.sections[k].a2 = r * r;
    }
    loop.lossB0 = design.lossB0;
    loop.lossA1 = design.lossA1;
}
} // namespace

void SantoorEngine::sizeStrings()
{
    for (int k = 0; k < numCourses; ++k)
    {
        // The longest period course k can ever carry: an octave and 1 % below
        // its lowest possible pitch (A4 at 415 Hz), plus some room.
        const double lowest = 415.0 * std::pow(2.0, (k - 26) / 12.0) * 0.5 * 0.99;
        const int maxPeriod = static_cast<int>(internalRate / lowest) + 16;

        Course& course = courses[k];
        for (auto& string : course.strings)
            string.prepare(maxPeriod);
        course.fourth.prepare(maxPeriod);
        course.back.prepare(static_cast<int>(maxPeriod / 2.2) + 16);
        course.dt = 1.0 / internalRate;
    }
}

void SantoorEngine::retune(const EngineParams& p)
{
    releaseSectionPacks(); // new filters, and courses that change fall silent
    tuning = computeTuning(p.sa, p.thaat, p.intonation == 0, p.offNotes == 0, static_cast<double>(p.a4));
    const int n = tuning.courseCount;
    const double fs = internalRate;

    double lossLow = 0.0, lossHigh = 0.0, backLossLow = 0.0, backLossHigh = 0.0;
    if (n > 0)
    {
        // Floored before it divides; a NaN decay takes the floor too.
        const double decay = p.decay > 0.05f ? p.decay : 0.05f;
        lossLow = 0.9 / decay;
        lossHigh = 2.0 / decay;
        backLossLow = 1.8 / decay;
        backLossHigh = 4.0 / decay;
    }

    for (int k = 0; k < n; ++k)
    {
        Course& course = courses[k];
        const int note = tuning.slots[k].midiNote;
        const double f = tuning.slots[k].frequency;

        const bool changed = course.note != note || std::abs(course.frequency - f) > 1e-9;
        course.note = note;
        course.frequency = f;

        const double scale = note < 60 ? bridgeImpedanceScaleBass : bridgeImpedanceScaleTreble;
        course.impedance = scale * 0.5 * std::pow(2.0, -(note - 43) / 42.0) * f;

        const int slot = std::clamp(note - 43, 0, designSlotCount - 1);
        const double B = stringInharmonicity[slot];

        // Per-note randomness: the same note always gets the same detunes and
        // strike-point variation, whatever else the tuning does.
        std::uint32_t state = static_cast<std::uint32_t>(note) * 2246822519u;
        if (state == 0)
            state = 1;
        const double r1 = symmetricDraw(state);
        const double r2 = symmetricDraw(state);
        const double r3 = symmetricDraw(state);

        const double spread = p.spread;
        const double f0 = f * std::pow(2.0, spread * lowStringCents * (1.0 + 0.3 * r1) / 1200.0);
        const double f2 = f * std::pow(2.0, 1.1 * spread * (1.0 + 0.3 * r2) / 1200.0);
        const double fourthFrequency = f * std::pow(2.0, 0.3 / 1200.0);

        const DispersionSections poles[3] { dispersionPoles(slot, f0, fs), dispersionPoles(slot, f, fs),
                                            dispersionPoles(slot, f2, fs) };
        const DispersionSections none {};
        const LoopRequest loops[5] {
            { &course.designs[0], &poles[0], f0, B, lossLow, lossHigh },
            { &course.designs[1], &poles[1], f, B, lossLow, lossHigh },
            { &course.designs[2], &poles[2], f2, B, lossLow, lossHigh },
            { &course.fourthDesign, &poles[1], fourthFrequency, B, lossLow, lossHigh },
            { &course.backDesign, &none, f * backSegmentRatio(note), 0.0, backLossLow, backLossHigh },
        };
        designStringLoops(loops, 5, fs);

        course.strikeBase = static_cast<double>(p.strike) * (1.0 + 0.12 * r3);
        if (changed)
            course.strikePos = course.strikeBase;

        for (int i = 0; i < 3; ++i)
            loadLoop(course.strings[i], course.designs[i], course.strikePos);
        loadLoop(course.fourth, course.fourthDesign, course.strikePos);
        loadLoop(course.back, course.backDesign, 0.3);

        // The middle string's loss over one period, taken from the unison's
        // common (in-phase) motion at the bridge.
        const double omega = twoPi * f / fs;
        const double b0 = course.designs[1].lossB0;
        const double a1 = course.designs[1].lossA1;
        const double gain = b0 / std::sqrt(1.0 + 2.0 * a1 * std::cos(omega) + a1 * a1);
        course.bridgeLoss = static_cast<float>(1.0 - std::pow(std::max(1e-9, std::abs(gain)),
                                                              course.designs[1].fundamental / f));

        course.pan = 1.0f - static_cast<float>(note - 43) / 43.0f;
        course.dampedGain = static_cast<float>(std::exp(-6.91 / (0.08 * f)));
        course.glideRefresh = 1.0e9f;

        if (changed)
            course.silence();
    }

    for (int k = std::max(0, n); k < numCourses; ++k)
    {
        courses[k].active = false;
        courses[k].note = 0;
    }

    for (auto& course : courses)
        course.holdCount = 0;
    for (int m = 0; m < numNotes; ++m)
    {
        const int c = tuning.noteToCourse[m];
        if (notes[m].held && c >= 0)
            ++courses[c].holdCount;
    }
}

} // namespace lyrelle
