#include "engine/SantoorEngine.h"

#include "engine/DesignTables.h"
#include "engine/MathConstants.h"
#include "engine/Random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace lyrelle
{

namespace
{
// String 0's flattening per unit of spread, in cents: the double next to
// -0.495, one step further from zero, as the instrument was voiced.
constexpr double lowStringCents = -0.49500000000000005;

float symmetricDraw (std::uint32_t& state) noexcept
{
    const float u = randomUniform (state);
    return u + u - 1.0f;
}

// Where the string's part beyond the bridge rings, as a multiple of the
// course frequency: one of three bands, picked by a hash of the note.
double backSegmentRatio (int note) noexcept
{
    const std::uint32_t hash = (static_cast<std::uint32_t> (note - 43 + 1) * 2654435761u) >> 8;
    const double l = hash * 0.28 * (1.0 / 16777216.0);
    if (l < 0.06)
        return 2.2 + l;
    if (l - 0.06 < 0.11)
        return 2.74 + (l - 0.06);
    if ((l - 0.06) - 0.11 < 0.11)
        return 3.15 + (l - 0.17);
    return 3.26;
}

// Loads a loop from its design. Its sections' coefficients are worked out only when the sections
// are new: a loop whose design kept its sections holds their coefficients already.
void loadLoop (Waveguide& loop, const StringDesign& design, double strikePos, bool newSections = true) noexcept
{
    loop.strikePos = strikePos;
    loop.splitTaps (design.intDelay);
    loop.apCoef = design.apCoef;
    if (newSections)
    {
        loop.sectionCount = design.sections.count;
        for (int k = 0; k < design.sections.count; ++k)
        {
            const float r = design.sections.radius[k];
            loop.sections[k].a1 = design.sectionA1[k];
            loop.sections[k].a2 = r * r;
        }
    }
    loop.lossB0 = design.lossB0;
    loop.lossA1 = design.lossA1;
}

bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// Amplitude decay rates, nepers per second, at about 1 kHz and 4 kHz: the strings', then the back segment's.
struct LossRates
{
    double low = 0.0, high = 0.0, backLow = 0.0, backHigh = 0.0;

    explicit LossRates (float decayParameter)
    {
        // Floored before it divides; a NaN decay takes the floor too.
        const double decay = decayParameter > 0.05f ? decayParameter : 0.05f;
        low = 0.9 / decay;
        high = 2.0 / decay;
        backLow = 1.8 / decay;
        backHigh = 4.0 / decay;
    }
};

// 2^(-(note - 43) / 42), the bridge impedance's fall across the courses, worked out once per note, at
// the first tuning: a tuning knob dragged retunes every course at every block. The same std::pow, so
// the same bits.
double impedanceSlope (int note)
{
    static const auto slopes = [] {
        std::array<double, maxCourses> table {};
        for (int i = 0; i < maxCourses; ++i)
            table[static_cast<std::size_t> (i)] = std::pow (2.0, -(lowestCourseNote + i - 43) / 42.0);
        return table;
    }();
    const int i = note - lowestCourseNote;
    return i >= 0 && i < maxCourses ? slopes[static_cast<std::size_t> (i)] : std::pow (2.0, -(note - 43) / 42.0);
}

// A course's own randomness: the same note always gets the same detunes and strike-point
// variation, whatever else the tuning does.
struct CourseDraws
{
    double r1 = 0.0, r2 = 0.0, r3 = 0.0;

    explicit CourseDraws (int note) noexcept
    {
        std::uint32_t state = static_cast<std::uint32_t> (note) * 2246822519u;
        if (state == 0)
            state = 1;
        r1 = symmetricDraw (state);
        r2 = symmetricDraw (state);
        r3 = symmetricDraw (state);
    }
};
} // namespace

void SantoorEngine::sizeStrings()
{
    constexpr double lowestA4 = parameterFor (&EngineParams::a4).start;

    for (int k = 0; k < numCourses; ++k)
    {
        // The longest period course k can ever carry: an octave and 1 % below
        // its lowest possible pitch (A4 at the bottom of its range), plus some room.
        const double lowest = lowestA4 * std::pow (2.0, (k - 26) / 12.0) * 0.5 * 0.99;
        const int maxPeriod = static_cast<int> (internalRate / lowest) + 16;

        Course& course = courses[k];
        for (auto& string : course.strings)
            string.prepare (maxPeriod);
        course.fourth.prepare (maxPeriod);
        course.back.prepare (static_cast<int> (maxPeriod / 2.2) + 16);
        course.dt = 1.0 / internalRate;
    }
}

namespace
{
// Courses whose loops are designed together, at most.
constexpr int maxRedesignBatch = 8;

// One course's part of a batch of loop designs: the searches for all the batch's loops run together.
struct CourseRedesign
{
    SantoorEngine::Course* course = nullptr;
    DispersionSections poles[3];
    LoopRequest requests[5];
    Waveguide* loops[5] {};
    int count = 0;
    bool decayMoved = false;
    bool fromScratch = false;
    bool quick = false;
    // The course's quick designs made again to the bit: its loops keep their strike points.
    bool redo = false;
};

// In loops, what `sets` loops' new sections of `sections` each add to their designs: their poles,
// phase and coefficients cost about a quarter of a loop per section.
constexpr int sectionsCost (int sets, int sections) noexcept
{
    return sets * sections / 4;
}

// A course designed from scratch: five loops, and three sets of sections (the fourth string shares string 1's).
int freshDesignCost (int note) noexcept
{
    return 5 + sectionsCost (3, dispersionSectionCount[std::clamp (note - 43, 0, designSlotCount - 1)]);
}

// What a course's loops need for p: all of them from scratch, or only what p's decay and spread change
// since its designs were made. Strings 0 and 2 follow the spread; every loop follows the decay. A loop
// designed before for the same frequency keeps its sections and their phase.
void planRedesign (CourseRedesign& plan, SantoorEngine::Course& course, const EngineParams& p, double fs, bool fromScratch,
                   bool quick = false)
{
    plan.course = &course;
    plan.count = 0;
    plan.fromScratch = fromScratch;
    plan.quick = quick;
    plan.redo = fromScratch && course.provisionalDesign && ! course.awaitingDesign;
    const int note = course.note;
    const double f = course.frequency;
    const int slot = std::clamp (note - 43, 0, designSlotCount - 1);
    const double B = stringInharmonicity[slot];
    const CourseDraws draws (note);
    const LossRates loss (p.decay);

    plan.decayMoved = fromScratch || ! sameBits (course.designedDecay, p.decay);
    const bool spreadMoved = fromScratch || ! sameBits (course.designedSpread, p.spread);
    const double spread = p.spread;
    const double f0 = f * std::pow (2.0, spread * lowStringCents * (1.0 + 0.3 * draws.r1) / 1200.0);
    const double f2 = f * std::pow (2.0, 1.1 * spread * (1.0 + 0.3 * draws.r2) / 1200.0);
    const double fourthFrequency = f * std::pow (2.0, 0.3 / 1200.0);

    if (spreadMoved)
    {
        plan.poles[0] = dispersionPoles (slot, f0, fs);
        plan.poles[2] = dispersionPoles (slot, f2, fs);
    }
    if (fromScratch)
        plan.poles[1] = dispersionPoles (slot, f, fs);
    static const DispersionSections none {};

    auto request = [&plan] (Waveguide& loop, StringDesign& design, const DispersionSections* sections, double frequency,
                            double inharmonicity, double lossLow, double lossHigh, bool newSections) {
        plan.loops[plan.count] = &loop;
        plan.requests[plan.count++] = { &design, sections, frequency, inharmonicity, lossLow, lossHigh, ! newSections, plan.quick };
    };
    if (plan.decayMoved || spreadMoved)
    {
        request (course.strings[0], course.designs[0], &plan.poles[0], f0, B, loss.low, loss.high, spreadMoved);
        request (course.strings[2], course.designs[2], &plan.poles[2], f2, B, loss.low, loss.high, spreadMoved);
    }
    if (plan.decayMoved)
    {
        request (course.strings[1], course.designs[1], &plan.poles[1], f, B, loss.low, loss.high, fromScratch);
        request (course.fourth, course.fourthDesign, &plan.poles[1], fourthFrequency, B, loss.low, loss.high, fromScratch);
        request (course.back, course.backDesign, &none, f * backSegmentRatio (note), 0.0, loss.backLow, loss.backHigh,
                 fromScratch);
    }
}

// Designs every planned loop, then loads each course's loops from their new designs.
void carryOut (CourseRedesign* plans, int count, const EngineParams& p, double fs)
{
    LoopRequest requests[maxRedesignBatch * 5];
    int n = 0;
    for (int c = 0; c < count; ++c)
        for (int i = 0; i < plans[c].count; ++i)
            requests[n++] = plans[c].requests[i];
    designStringLoops (requests, n, fs);

    for (int c = 0; c < count; ++c)
    {
        const CourseRedesign& plan = plans[c];
        SantoorEngine::Course& course = *plan.course;
        for (int i = 0; i < plan.count; ++i)
        {
            Waveguide& loop = *plan.loops[i];
            const double strikePos = plan.redo ? loop.strikePos : (&loop == &course.back ? 0.3 : course.strikePos);
            loadLoop (loop, *plan.requests[i].out, strikePos, ! plan.requests[i].keepSections);
        }

        if (plan.decayMoved)
        {
            // The middle string's loss over one period, taken from the unison's
            // common (in-phase) motion at the bridge.
            const double f = course.frequency;
            const double omega = twoPi * f / fs;
            const double b0 = course.designs[1].lossB0;
            const double a1 = course.designs[1].lossA1;
            const double gain = b0 / std::sqrt (1.0 + 2.0 * a1 * std::cos (omega) + a1 * a1);
            course.bridgeLoss = static_cast<float> (1.0 - std::pow (std::max (1e-9, std::abs (gain)), course.designs[1].fundamental / f));
        }

        course.designedDecay = p.decay;
        course.designedSpread = p.spread;
        course.glideRefresh = 1.0e9f;
        if (plan.fromScratch)
        {
            if (course.clearPending)
                course.clearLoops();
            course.awaitingDesign = false;
            course.provisionalDesign = plan.quick;
        }
    }
}

// What a design at once loads into a course whose designs stay as they are: its loops loaded again
// from them, and the glide applied afresh at the next render.
void reloadLoops (SantoorEngine::Course& course) noexcept
{
    for (int i = 0; i < 3; ++i)
        loadLoop (course.strings[i], course.designs[i], course.strikePos, false);
    loadLoop (course.fourth, course.fourthDesign, course.strikePos, false);
    loadLoop (course.back, course.backDesign, 0.3, false);
    course.glideRefresh = 1.0e9f;
}

// Whether the schedule designs a course from scratch: one that waits for its designs, and one designed
// the quick way once quick designs are made again.
bool needsFreshDesign (const SantoorEngine::Course& course, bool redoQuickDesigns) noexcept
{
    return course.awaitingDesign || (course.provisionalDesign && redoQuickDesigns);
}
} // namespace

void SantoorEngine::retune (const EngineParams& p, bool designsLater)
{
    releaseSectionPacks(); // new filters, and courses that change fall silent
    tuning = computeTuning (p.sa, p.thaat, p.intonation == 0, p.offNotes == 0, static_cast<double> (p.a4));
    const int n = tuning.courseCount;

    int designNow[numCourses];
    int designNowCount = 0;
    for (int k = 0; k < n; ++k)
    {
        Course& course = courses[k];
        const int note = tuning.slots[k].midiNote;
        const double f = tuning.slots[k].frequency;

        const bool changed = course.note != note || std::abs (course.frequency - f) > 1e-9;
        const bool sameFrequency = course.frequency == f;
        course.note = note;
        course.frequency = f;

        const double scale = note < 60 ? bridgeImpedanceScaleBass : bridgeImpedanceScaleTreble;
        course.impedance = scale * 0.5 * impedanceSlope (note) * f;

        course.strikeBase = static_cast<double> (p.strike) * (1.0 + 0.12 * CourseDraws (note).r3);
        if (changed)
            course.strikePos = course.strikeBase;

        course.pan = 1.0f - static_cast<float> (note - 43) / 43.0f;
        course.dampedGain = static_cast<float> (std::exp (-6.91 / (0.08 * f)));

        if (changed)
        {
            course.silence (! designsLater);
            course.awaitingDesign = designsLater;
            course.provisionalDesign = false;
        }
        // A course that keeps its note may still sound: one whose frequency moved by a hair is designed
        // now; the others keep their designs (a new decay or spread reaches them on the schedule).
        if (! designsLater || (! course.awaitingDesign && ! sameFrequency))
            designNow[designNowCount++] = k;
        else if (! course.awaitingDesign)
            reloadLoops (course);
    }

    designTarget = p;
    designAtOnce (designNow, designNowCount);

    for (int k = std::max (0, n); k < numCourses; ++k)
    {
        courses[k].clearPending = courses[k].clearPending || courses[k].active;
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

    if (designsLater)
    {
        redesignPending = true;
    }
    else
    {
        redesignCredit = 0.0;
        redesignPending = false;
    }
}

void SantoorEngine::designAtOnce (const int* list, int count, bool quick)
{
    CourseRedesign plans[maxRedesignBatch];
    for (int first = 0; first < count; first += maxRedesignBatch)
    {
        const int batch = std::min (maxRedesignBatch, count - first);
        for (int c = 0; c < batch; ++c)
            planRedesign (plans[c], courses[list[first + c]], designTarget, internalRate, true, quick);
        carryOut (plans, batch, designTarget, internalRate);
    }
}

void SantoorEngine::restrike (const EngineParams& p)
{
    // What a retune does to a course that keeps its note and its designs: a new strike base, the
    // loops loaded again from their designs, and a refresh of the glide at the next render. A course
    // still waiting for its designs gets its loops with them.
    releaseSectionPacks();
    for (int k = 0; k < tuning.courseCount; ++k)
    {
        Course& course = courses[k];
        course.strikeBase = static_cast<double> (p.strike) * (1.0 + 0.12 * CourseDraws (course.note).r3);
        if (! course.awaitingDesign)
            reloadLoops (course);
    }
}

int SantoorEngine::redesignCost (const Course& course, bool redoQuickDesigns) const noexcept
{
    if (needsFreshDesign (course, redoQuickDesigns))
        return freshDesignCost (course.note);
    const bool decayMoved = ! sameBits (course.designedDecay, designTarget.decay);
    const bool spreadMoved = ! sameBits (course.designedSpread, designTarget.spread);
    if (! decayMoved && ! spreadMoved)
        return 0;
    return (decayMoved ? 5 : 2) + (spreadMoved ? sectionsCost (2, course.strings[0].sectionCount) : 0);
}

void SantoorEngine::advanceRedesign (int numSamples, bool designNow)
{
    // A fixed schedule counted in samples: every output sample earns the same credit, and the courses
    // whose designs lag behind the latest tuning, decay and spread are redesigned in turn while it
    // lasts, the loops of all that fit designed together. The credit saved up reaches at least what
    // the next course in turn costs, so that every course is reached.
    const int n = tuning.courseCount;
    const double perSample = redesignLoopsPerSecond / hostRate;
    if (redesignCursor >= n)
        redesignCursor = 0;
    // A course's quick designs are made again only once no course waits for its designs: a waiting
    // course is silent, and joins the resonance as soon as it is designed.
    bool anyWaiting = false, anyQuick = false;
    for (int k = 0; k < n; ++k)
    {
        anyWaiting = anyWaiting || courses[k].awaitingDesign;
        anyQuick = anyQuick || courses[k].provisionalDesign;
    }
    const bool redoQuickDesigns = ! anyWaiting;
    const double most = std::max ({ minRedesignCredit, maxSliceSamples * perSample,
                                    static_cast<double> (redesignCost (courses[redesignCursor], redoQuickDesigns)) });
    redesignCredit = std::min (redesignCredit + numSamples * perSample, most);
    if (! designNow)
        return;
    CourseRedesign plans[maxRedesignBatch];
    int planned = 0;
    bool anyActive = false;
    bool behind = false;
    for (int visited = 0; visited < n && planned < maxRedesignBatch; ++visited)
    {
        if (redesignCursor >= n)
            redesignCursor = 0;
        Course& course = courses[redesignCursor];
        const int cost = redesignCost (course, redoQuickDesigns);
        if (cost > redesignCredit)
        {
            behind = true;
            break;
        }
        if (cost > 0)
        {
            planRedesign (plans[planned++], course, designTarget, internalRate, needsFreshDesign (course, redoQuickDesigns));
            redesignCredit -= cost;
            anyActive = anyActive || course.active;
        }
        ++redesignCursor;
    }
    if (anyActive)
        releaseSectionPacks(); // new filters for loops that are running
    if (planned > 0)
        carryOut (plans, planned, designTarget, internalRate);
    if (! behind && planned < maxRedesignBatch && (redoQuickDesigns || ! anyQuick))
    {
        // Every course is up to date: nothing is saved up for the next change.
        redesignCredit = 0.0;
        redesignPending = false;
    }
}

} // namespace lyrelle
