#include "engine/DesignTables.h"
#include "engine/SantoorEngine.h"
#include "engine/Simd.h"
#include "engine/Tuning.h"
#include "ReferenceCourseTick.h"
#include "SantoorEngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using lyrelle::EngineParams;
using lyrelle::SantoorEngine;
using lyrelle::Waveguide;
using Access = lyrelle::SantoorEngineTestAccess;
using FlushDenormals = lyrelle::ScopedFlushDenormals;
using lyrelle::test::ReferenceCourseTick;
using lyrelle::test::preparedEngine;

namespace
{
EngineParams chromatic()
{
    EngineParams p;
    p.thaat = 10;
    p.intonation = 1;
    return p;
}

// Field by field: the record has padding that memcmp would read.
bool sameDesign (const lyrelle::StringDesign& a, const lyrelle::StringDesign& b)
{
    bool same = a.fundamental == b.fundamental && a.intDelay == b.intDelay && a.apCoef == b.apCoef
                && a.apDelay == b.apDelay && a.period == b.period && a.lossB0 == b.lossB0 && a.lossA1 == b.lossA1
                && a.sections.count == b.sections.count && a.sectionPhase == b.sectionPhase;
    for (int k = 0; k < 16; ++k)
        same = same && a.sections.radius[k] == b.sections.radius[k] && a.sections.angle[k] == b.sections.angle[k]
               && a.sectionA1[k] == b.sectionA1[k];
    return same;
}

bool silent (const Waveguide& loop)
{
    for (const Waveguide::Line* line : { &loop.lineA, &loop.lineB, &loop.lineC, &loop.lineD })
        for (float v : line->buffer)
            if (v != 0.0f)
                return false;
    return loop.lossY1 == 0.0f && loop.apY1 == 0.0f;
}

bool courseSilent (const SantoorEngine::Course& c)
{
    return silent (c.strings[0]) && silent (c.strings[1]) && silent (c.strings[2]) && silent (c.back) && silent (c.fourth);
}

// Runs the courses alone for a while; returns the energy of their output.
double tick (SantoorEngine& engine, int samples)
{
    double energy = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        float l = 0.0f, r = 0.0f;
        ReferenceCourseTick::tickCourses (engine, &l, &r, 0.06f);
        energy += static_cast<double> (l) * l + static_cast<double> (r) * r;
    }
    return energy;
}

std::vector<int> loopLengths (const Waveguide& loop)
{
    return { static_cast<int> (loop.lineA.buffer.size()), static_cast<int> (loop.lineB.buffer.size()),
             static_cast<int> (loop.lineC.buffer.size()), static_cast<int> (loop.lineD.buffer.size()) };
}
} // namespace

TEST (StringSizing, BufferLengthsAtNinetySixKilohertz)
{
    auto engine = preparedEngine (48000.0);
    ASSERT_EQ (engine->getInternalRate(), 96000.0);

    const auto& low = Access::course (*engine, 0);
    const auto& high = Access::course (*engine, 43);
    for (const Waveguide* loop : { &low.strings[0], &low.strings[1], &low.strings[2], &low.fourth })
        EXPECT_EQ (loopLengths (*loop), (std::vector<int> { 512, 512, 2048, 2048 }));
    EXPECT_EQ (loopLengths (low.back), (std::vector<int> { 256, 256, 512, 512 }));
    for (const Waveguide* loop : { &high.strings[0], &high.strings[1], &high.strings[2], &high.fourth })
        EXPECT_EQ (loopLengths (*loop), (std::vector<int> { 64, 64, 128, 128 }));
    EXPECT_EQ (loopLengths (high.back), (std::vector<int> { 32, 32, 64, 64 }));
    EXPECT_DOUBLE_EQ (low.dt, 1.0 / 96000.0);
}

TEST (StringSizing, LowestTuningNeverShortensALoop)
{
    // A4 at 415 Hz gives every course its longest period; at the widest
    // strike point (0.2, varied by up to 12 % per note and 15 % per strike)
    // every loop must still fit its buffers, at every rate.
    for (double rate : { 44100.0, 48000.0, 80000.0, 96000.0, 192000.0 })
        for (int intonation : { 0, 1 })
        {
            EngineParams p = chromatic();
            p.a4 = 415.0f;
            p.intonation = intonation;
            p.strike = 0.2f;
            auto engine = preparedEngine (rate, p);
            for (int k = 0; k < engine->getTuning().courseCount; ++k)
            {
                auto& course = Access::course (*engine, k);
                auto check = [&] (Waveguide& loop, const lyrelle::StringDesign& design, double pos) {
                    loop.strikePos = pos;
                    loop.splitTaps (design.intDelay);
                    EXPECT_EQ (loop.lineA.delay + loop.lineB.delay + loop.lineC.delay + loop.lineD.delay, design.intDelay)
                        << "course " << k << " rate " << rate;
                };
                for (int i = 0; i < 3; ++i)
                    check (course.strings[i], course.designs[i], course.strikeBase * 1.15);
                check (course.fourth, course.fourthDesign, course.strikeBase * 1.15);
                check (course.back, course.backDesign, 0.3);
            }
        }
}

TEST (Retune, DesignsFollowTheTuningAndTheTables)
{
    auto engine = preparedEngine (48000.0, chromatic());
    const double fs = engine->getInternalRate();
    for (int k = 0; k < 44; ++k)
    {
        const auto& c = Access::course (*engine, k);
        const int note = 43 + k;
        const double f = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        const double B = lyrelle::stringInharmonicity[k];
        ASSERT_EQ (c.note, note);
        EXPECT_NEAR (c.frequency, f, 1e-9 * f);

        EXPECT_NEAR (c.designs[1].fundamental, f * std::sqrt (1.0 + B), 1e-9 * f);
        EXPECT_NEAR (c.designs[1].period, fs / (f * std::sqrt (1.0 + B)), 1e-3);
        EXPECT_EQ (c.designs[1].sections.count, lyrelle::dispersionSectionCount[k]);
        EXPECT_EQ (c.strings[1].sectionCount, lyrelle::dispersionSectionCount[k]);

        // Unison detunes: string 0 flat by 0.495 cents x (1 +- 0.3), string 2
        // sharp by 1.1 cents x (1 +- 0.3), the fourth string 0.3 cents sharp.
        const double cents0 = 1200.0 * std::log2 (c.designs[0].fundamental / c.designs[1].fundamental);
        const double cents2 = 1200.0 * std::log2 (c.designs[2].fundamental / c.designs[1].fundamental);
        const double cents4 = 1200.0 * std::log2 (c.fourthDesign.fundamental / c.designs[1].fundamental);
        EXPECT_LE (cents0, -0.495 * 0.7 + 1e-9);
        EXPECT_GE (cents0, -0.495 * 1.3 - 1e-9);
        EXPECT_GE (cents2, 1.1 * 0.7 - 1e-9);
        EXPECT_LE (cents2, 1.1 * 1.3 + 1e-9);
        EXPECT_NEAR (cents4, 0.3, 1e-9);

        EXPECT_FLOAT_EQ (c.pan, 1.0f - k / 43.0f);
        EXPECT_GT (c.impedance, 0.0);
        EXPECT_GT (c.bridgeLoss, 0.0f);
        EXPECT_LT (c.bridgeLoss, 0.01f);
        EXPECT_EQ (c.strings[1].strikePos, c.strikePos);
        EXPECT_EQ (c.back.strikePos, 0.3);
    }
}

TEST (Retune, BackSegmentRatiosComeFromTheNote)
{
    auto engine = preparedEngine (48000.0, chromatic());
    auto ratio = [&] (int note) {
        const auto& c = Access::course (*engine, note - 43);
        return c.backDesign.fundamental / c.frequency;
    };
    EXPECT_NEAR (ratio (43), 3.15, 0.01);
    EXPECT_NEAR (ratio (44), 2.75, 0.01);
    EXPECT_NEAR (ratio (86), 2.25, 0.01);

    for (int note = 43; note <= 86; ++note)
    {
        const double r = ratio (note);
        const bool inBand = (r >= 2.2 && r <= 2.26) || (r >= 2.74 && r <= 2.85) || (r >= 3.15 && r <= 3.26);
        EXPECT_TRUE (inBand) << note << " " << r;
        EXPECT_EQ (Access::course (*engine, note - 43).backDesign.sections.count, 0);
    }
}

TEST (Retune, SameSnapshotGivesBitIdenticalDesigns)
{
    EngineParams p;
    p.spread = 1.7f;
    p.decay = 0.6f;
    auto a = preparedEngine (44100.0, p);
    auto b = preparedEngine (44100.0, p);
    Access::retune (*b, p);
    for (int k = 0; k < a->getTuning().courseCount; ++k)
    {
        const auto& ca = Access::course (*a, k);
        const auto& cb = Access::course (*b, k);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE (sameDesign (ca.designs[i], cb.designs[i])) << k;
        EXPECT_TRUE (sameDesign (ca.backDesign, cb.backDesign)) << k;
        EXPECT_TRUE (sameDesign (ca.fourthDesign, cb.fourthDesign)) << k;
        EXPECT_EQ (ca.strikePos, cb.strikePos);
        EXPECT_EQ (ca.bridgeLoss, cb.bridgeLoss);
    }
}

TEST (Retune, WithoutSpreadTheUnisonIsExact)
{
    EngineParams p;
    p.spread = 0.0f;
    auto engine = preparedEngine (48000.0, p);
    for (int k = 0; k < engine->getTuning().courseCount; ++k)
    {
        const auto& c = Access::course (*engine, k);
        EXPECT_TRUE (sameDesign (c.designs[0], c.designs[1])) << k;
        EXPECT_TRUE (sameDesign (c.designs[2], c.designs[1])) << k;
        EXPECT_NEAR (1200.0 * std::log2 (c.fourthDesign.fundamental / c.designs[1].fundamental), 0.3, 1e-9);
    }
}

TEST (Retune, DecayOrSpreadChangeKeepsASoundingCourseSounding)
{
    const auto change = [] (EngineParams& p, int which) {
        if (which == 0)
            p.decay = 1.7f;
        else
            p.spread = 0.3f;
    };
    for (int which : { 0, 1 })
    {
        auto engine = preparedEngine (48000.0);
        const int k = 10;
        Access::strike (*engine, k, 0.8f);
        const double before = tick (*engine, 4000);
        ASSERT_GT (before, 0.0);

        EngineParams p;
        change (p, which);
        engine->setParameters (p);

        const auto& c = Access::course (*engine, k);
        EXPECT_TRUE (c.active);
        EXPECT_TRUE (c.struck);
        EXPECT_FALSE (courseSilent (c));
        // The loops run on with the new designs: still sounding, and with a
        // level that continues the decay rather than restarting it.
        const double after = tick (*engine, 4000);
        EXPECT_GT (after, before * 0.05) << which;
        EXPECT_LT (after, before * 2.0) << which;
    }
}

TEST (Retune, NewDecayReachesTheLoops)
{
    auto engine = preparedEngine (48000.0);
    const float gainBefore = Access::course (*engine, 5).strings[1].lossB0;
    EngineParams p;
    p.decay = 0.25f;
    engine->setParameters (p);
    const auto& c = Access::course (*engine, 5);
    EXPECT_LT (c.strings[1].lossB0, gainBefore);
    EXPECT_EQ (c.strings[1].lossB0, c.designs[1].lossB0);
    EXPECT_EQ (c.strings[1].lossA1, c.designs[1].lossA1);
    EXPECT_EQ (c.strings[1].apCoef, c.designs[1].apCoef);
}

TEST (Retune, MovingACourseSilencesItAtOnce)
{
    // Bilawal to Kalyan: the courses below the first differing degree keep
    // their notes, the ones above move. Strike them all first.
    EngineParams bilawal;
    EngineParams kalyan;
    kalyan.thaat = 1;
    const lyrelle::Tuning before = lyrelle::computeTuning (0, 0, true, true, 440.0);
    const lyrelle::Tuning after = lyrelle::computeTuning (0, 1, true, true, 440.0);

    auto engine = preparedEngine (48000.0, bilawal);
    for (int k = 0; k < before.courseCount; ++k)
        Access::strike (*engine, k, 0.7f);
    tick (*engine, 2000);
    engine->setParameters (kalyan);

    int kept = 0, moved = 0;
    for (int k = 0; k < after.courseCount; ++k)
    {
        const auto& c = Access::course (*engine, k);
        const bool same = k < before.courseCount && before.slots[k].midiNote == after.slots[k].midiNote
                          && before.slots[k].frequency == after.slots[k].frequency;
        if (same)
        {
            ++kept;
            EXPECT_TRUE (c.active) << k;
            EXPECT_FALSE (courseSilent (c)) << k;
        }
        else
        {
            ++moved;
            EXPECT_FALSE (c.active) << k;
            EXPECT_FALSE (c.struck) << k;
            EXPECT_TRUE (courseSilent (c)) << k;
            EXPECT_EQ (c.contactCountdown, 0);
            EXPECT_EQ (c.force, 0.0);
            EXPECT_EQ (c.damper, 1.0f);
        }
    }
    EXPECT_GT (kept, 0);
    EXPECT_GT (moved, 0);

    // A4 moves every course.
    EngineParams sharp = kalyan;
    sharp.a4 = 441.0f;
    for (int k = 0; k < after.courseCount; ++k)
        Access::strike (*engine, k, 0.7f);
    tick (*engine, 500);
    engine->setParameters (sharp);
    for (int k = 0; k < after.courseCount; ++k)
        EXPECT_TRUE (courseSilent (Access::course (*engine, k))) << k;
    float l = 0.0f, r = 0.0f;
    ReferenceCourseTick::tickCourses (*engine, &l, &r, 0.06f);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
}

TEST (Retune, FewerCoursesSwitchTheSurplusOff)
{
    auto engine = preparedEngine (48000.0, chromatic());
    Access::strike (*engine, 40, 0.9f);
    engine->setParameters (EngineParams {});
    const int n = engine->getTuning().courseCount;
    ASSERT_LT (n, 40);
    for (int k = n; k < 44; ++k)
    {
        EXPECT_FALSE (Access::course (*engine, k).active) << k;
        EXPECT_EQ (Access::course (*engine, k).note, 0) << k;
    }
}

TEST (Retune, StrikeParameterAloneMovesNoStrikePoint)
{
    auto engine = preparedEngine (48000.0);
    const double before = Access::course (*engine, 3).strikePos;
    const double baseBefore = Access::course (*engine, 3).strikeBase;
    EngineParams p;
    p.strike = 0.17f;
    engine->setParameters (p);
    const auto& c = Access::course (*engine, 3);
    EXPECT_EQ (c.strikePos, before);
    EXPECT_EQ (c.strings[0].strikePos, before);
    EXPECT_NEAR (c.strikeBase / baseBefore, 0.17 / 0.085, 1e-6);
    EXPECT_NEAR (c.strikeBase, 0.17, 0.17 * 0.12 + 1e-9);
}

TEST (Retune, HoldCountsFollowTheNewTuning)
{
    auto engine = preparedEngine (48000.0);
    const int held[] = { 43, 44, 60, 61, 62, 66, 66, 70, 86, 90, 30 };
    for (int note : held)
        engine->noteOn (note, 0.5f);

    const struct
    {
        int sa, thaat, intonation, offNotes;
    } tunings[] = { { 0, 1, 0, 0 }, { 0, 0, 0, 1 }, { 5, 7, 1, 0 }, { 0, 10, 1, 1 }, { 11, 3, 0, 1 } };
    for (const auto& t : tunings)
    {
        EngineParams p;
        p.sa = t.sa;
        p.thaat = t.thaat;
        p.intonation = t.intonation;
        p.offNotes = t.offNotes;
        engine->setParameters (p);

        const lyrelle::Tuning expected = lyrelle::computeTuning (t.sa, t.thaat, t.intonation == 0, t.offNotes == 0, 440.0);
        std::vector<int> counts (44, 0);
        for (int note = 0; note < 128; ++note)
        {
            const bool isHeld = std::find (std::begin (held), std::end (held), note) != std::end (held);
            if (isHeld && expected.noteToCourse[note] >= 0)
                ++counts[static_cast<std::size_t> (expected.noteToCourse[note])];
        }
        for (int k = 0; k < 44; ++k)
            EXPECT_EQ (Access::course (*engine, k).holdCount, counts[static_cast<std::size_t> (k)])
                << "course " << k << " thaat " << t.thaat << " offNotes " << t.offNotes;
    }

    // A note-off lowers the course the note plays now: 70 (A#) plays a
    // course of its own in the last tuning (B Bhairav, Mute).
    const int course = engine->getTuning().noteToCourse[70];
    ASSERT_GE (course, 0);
    const int count = Access::course (*engine, course).holdCount;
    ASSERT_GE (count, 1);
    engine->noteOff (70);
    EXPECT_EQ (Access::course (*engine, course).holdCount, count - 1);
}

//==============================================================================
// While the engine plays, a new decay or spread is designed course by course at render time, on a
// schedule counted in samples, so that no block carries a whole retune. It may change how the
// sound passes from the old values to the new ones, never where it arrives.

namespace
{
// Renders as the processor does, in the engine's slices, appending to out (interleaved) when given.
void render (SantoorEngine& engine, int samples, std::vector<float>* out = nullptr)
{
    std::vector<float> left (static_cast<std::size_t> (samples)), right (left.size());
    engine.renderSlices (left.data(), right.data(), samples);
    if (out != nullptr)
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            out->push_back (left[i]);
            out->push_back (right[i]);
        }
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// A course's five loops: its three strings, the back string and the fourth.
std::array<const Waveguide*, 5> loopsOf (const SantoorEngine::Course& c)
{
    return { &c.strings[0], &c.strings[1], &c.strings[2], &c.back, &c.fourth };
}

// The filter coefficients a loop's design gives it, bit for bit: its loss filter and dispersion sections.
bool sameLoopFilters (const Waveguide& a, const Waveguide& b)
{
    bool same = sameBits (a.lossB0, b.lossB0) && sameBits (a.lossA1, b.lossA1) && a.sectionCount == b.sectionCount;
    for (int q = 0; q < a.sectionCount; ++q)
        same = same && sameBits (a.sections[q].a1, b.sections[q].a1) && sameBits (a.sections[q].a2, b.sections[q].a2);
    return same;
}

// A course's designs, bridge loss and strike point, bit for bit; `where` names it in a failure.
void expectSameCourseDesigns (const SantoorEngine::Course& ca, const SantoorEngine::Course& cb, const std::string& where)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (sameDesign (ca.designs[i], cb.designs[i])) << where << ", string " << i;
    EXPECT_TRUE (sameDesign (ca.backDesign, cb.backDesign)) << where;
    EXPECT_TRUE (sameDesign (ca.fourthDesign, cb.fourthDesign)) << where;
    EXPECT_TRUE (sameBits (ca.bridgeLoss, cb.bridgeLoss)) << where;
    EXPECT_EQ (ca.strikeBase, cb.strikeBase) << where;
}

// Every design, loop coefficient and tap of every course, bit for bit.
void expectSameVoicing (SantoorEngine& a, SantoorEngine& b, double rate)
{
    Access::syncLoops (a);
    Access::syncLoops (b);
    for (int k = 0; k < a.getTuning().courseCount; ++k)
    {
        char where[64];
        std::snprintf (where, sizeof where, "%g Hz, course %d", rate, k);
        const auto& ca = Access::course (a, k);
        const auto& cb = Access::course (b, k);
        expectSameCourseDesigns (ca, cb, where);
        const auto la = loopsOf (ca), lb = loopsOf (cb);
        for (int i = 0; i < 5; ++i)
        {
            const bool same = sameLoopFilters (*la[i], *lb[i]) && sameBits (la[i]->apCoef, lb[i]->apCoef)
                              && la[i]->lineA.delay == lb[i]->lineA.delay && la[i]->lineB.delay == lb[i]->lineB.delay
                              && la[i]->lineC.delay == lb[i]->lineC.delay && la[i]->lineD.delay == lb[i]->lineD.delay;
            EXPECT_TRUE (same) << where << ", loop " << i;
        }
    }
}

// The knobs of one block of a sweep: decay, spread and strike point all on the move.
EngineParams sweptAt (EngineParams p, int block)
{
    p.decay = 0.3f + 0.04f * static_cast<float> (block % 40);
    p.spread = 2.0f - 0.05f * static_cast<float> (block % 40);
    p.strike = 0.05f + 0.002f * static_cast<float> (block % 40);
    return p;
}
} // namespace

TEST (Redesign, ASettledSweepIsARetuneAtOnceBitForBit)
{
    FlushDenormals ftz;
    for (double rate : { 44100.0, 192000.0 })
    {
        EngineParams start = chromatic();
        start.strike = 0.1f;
        EngineParams last = start;
        last.decay = 1.63f;
        last.spread = 0.37f;

        auto run = [&] (bool sweep) {
            auto engine = preparedEngine (rate, start);
            std::vector<float> out;
            int settledAfter = 0;
            if (sweep)
            {
                for (int block = 0; block < 60; ++block)
                {
                    engine->setParameters (sweptAt (start, block));
                    render (*engine, 48);
                }
                engine->setParameters (last);
                EXPECT_TRUE (Access::redesignPending (*engine)) << rate;
                while (Access::redesignPending (*engine) && settledAfter < 100000)
                {
                    engine->setParameters (last);
                    render (*engine, 32);
                    settledAfter += 32;
                }
            }
            else
            {
                Access::retuneAtOnce (*engine, last);
                render (*engine, 60 * 48);
            }
            return std::make_pair (std::move (engine), settledAfter);
        };
        auto [swept, settledAfter] = run (true);
        auto [atOnce, unused] = run (false);

        // All 44 courses redesigned for a new decay and spread: a matter of milliseconds.
        EXPECT_LE (settledAfter, 2048) << rate << " Hz";
        std::printf ("[          ] %.0f Hz: settled %d samples after the last change\n", rate, settledAfter);

        render (*atOnce, settledAfter);
        expectSameVoicing (*swept, *atOnce, rate);

        // A note struck once it has settled sounds the same, bit for bit.
        std::vector<float> a, b;
        for (auto* e : { swept.get(), atOnce.get() })
        {
            e->noteOn (55, 0.8f);
            e->noteOn (76, 0.6f);
        }
        render (*swept, static_cast<int> (0.5 * rate), &a);
        render (*atOnce, static_cast<int> (0.5 * rate), &b);
        ASSERT_EQ (a.size(), b.size());
        EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0) << rate;
    }
}

TEST (Redesign, OnlyTheTransitionChanges)
{
    // A note rings through a sweep of decay and spread. Designed at render time, the loops take up
    // each new value a little later than a retune at once would give it them: the transition's
    // samples differ (a detune taken up late leaves its strings a little behind in phase), its
    // level does not, and once the redesign has caught up the voicing is the same.
    FlushDenormals ftz;
    const double rate = 48000.0;
    auto deferred = preparedEngine (rate, chromatic());
    auto atOnce = preparedEngine (rate, chromatic());
    for (auto* e : { deferred.get(), atOnce.get() })
        e->noteOn (60, 0.9f);

    std::vector<float> a, b;
    for (int block = 0; block < 200; ++block)
    {
        const EngineParams p = sweptAt (chromatic(), block / 5);
        deferred->setParameters (p);
        Access::retuneAtOnce (*atOnce, p);
        atOnce->setParameters (p);
        render (*deferred, 64, &a);
        render (*atOnce, 64, &b);
    }
    const EngineParams last = sweptAt (chromatic(), 39);
    EXPECT_NE (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0) << "the redesign took effect at render time";
    double worstDb = 0.0;
    const size_t window = 2 * 1024; // interleaved stereo: 1024 samples
    for (size_t start = 0; start + window <= a.size(); start += window)
    {
        double ea = 0.0, eb = 0.0;
        for (size_t i = start; i < start + window; ++i)
        {
            ea += static_cast<double> (a[i]) * a[i];
            eb += static_cast<double> (b[i]) * b[i];
        }
        ASSERT_GT (eb, 0.0);
        worstDb = std::max (worstDb, std::abs (10.0 * std::log10 (ea / eb)));
    }
    std::printf ("[          ] transition: level within %.3f dB of a retune at once in every 1024 samples\n", worstDb);
    EXPECT_LT (worstDb, 0.25);

    for (int block = 0; block < 50; ++block)
    {
        deferred->setParameters (last);
        atOnce->setParameters (last);
        render (*deferred, 64);
        render (*atOnce, 64);
    }
    EXPECT_FALSE (Access::redesignPending (*deferred));
    expectSameVoicing (*deferred, *atOnce, rate);
}

TEST (Redesign, TheSameScriptAndSlicesGiveTheSameBits)
{
    FlushDenormals ftz;
    auto run = [] {
        auto engine = preparedEngine (96000.0, chromatic());
        std::vector<float> out;
        for (int block = 0; block < 300; ++block)
        {
            engine->setParameters (sweptAt (chromatic(), block));
            if (block % 25 == 0)
                engine->noteOn (43 + block % 44, 0.7f);
            render (*engine, 40 + block % 3, &out);
        }
        return out;
    };
    const auto a = run();
    const auto b = run();
    ASSERT_EQ (a.size(), b.size());
    EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0);
}

//==============================================================================
// A tuning knob moved while the engine plays: the courses whose notes move fall silent at once, as
// ever, but their designs follow course by course on the render schedule, so that a block that moves
// the knob carries no whole retune. A struck course is designed at once; sympathetic resonance takes
// a course up only once the schedule has designed it.

namespace
{
// An engine that has played: a chord struck and rung for a while, so that every retune from now on
// happens while it plays.
std::unique_ptr<SantoorEngine> playingEngine (double rate, const EngineParams& p, std::initializer_list<int> chord)
{
    auto engine = preparedEngine (rate, p);
    for (int note : chord)
        engine->noteOn (note, 0.8f);
    render (*engine, static_cast<int> (0.05 * rate));
    return engine;
}

// Whether a course's middle string is designed for the frequency the tuning gives its slot now, by
// the stiff-string law: its first partial at f sqrt(1 + B).
bool designedFor (const SantoorEngine::Course& c, const lyrelle::Tuning& tuning, int k)
{
    const double f = tuning.slots[k].frequency;
    const int slot = std::clamp (tuning.slots[k].midiNote - 43, 0, 43);
    return std::abs (c.designs[1].fundamental - f * std::sqrt (1.0 + lyrelle::stringInharmonicity[slot])) <= 1e-9 * f;
}

int coursesDesignedFor (SantoorEngine& engine, const EngineParams& p)
{
    const lyrelle::Tuning t = lyrelle::computeTuning (p.sa, p.thaat, p.intonation == 0, p.offNotes == 0, p.a4);
    int designed = 0;
    for (int k = 0; k < t.courseCount; ++k)
        designed += designedFor (Access::course (engine, k), t, k) ? 1 : 0;
    return designed;
}

// The designs and every filter coefficient they give the loops, bit for bit (the taps and the
// fractional allpass are left out: the glide of a sounding course owns them).
void expectSameDesigns (SantoorEngine& a, SantoorEngine& b, const char* what)
{
    Access::syncLoops (a);
    Access::syncLoops (b);
    ASSERT_EQ (a.getTuning().courseCount, b.getTuning().courseCount) << what;
    for (int k = 0; k < a.getTuning().courseCount; ++k)
    {
        const std::string where = std::string (what) + ", course " + std::to_string (k);
        const auto& ca = Access::course (a, k);
        const auto& cb = Access::course (b, k);
        EXPECT_EQ (ca.note, cb.note) << where;
        EXPECT_EQ (ca.frequency, cb.frequency) << where;
        expectSameCourseDesigns (ca, cb, where);
        EXPECT_EQ (ca.impedance, cb.impedance) << where;
        const auto la = loopsOf (ca), lb = loopsOf (cb);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE (sameLoopFilters (*la[i], *lb[i])) << where << ", loop " << i;
    }
}

// A tuning knob (and, on the way, decay and spread) moving at every block.
EngineParams draggedAt (EngineParams p, int block)
{
    p.a4 = 436.0f + 0.25f * static_cast<float> (block % 40);
    if (block % 13 == 5)
        p.thaat = (p.thaat + 3) % 11;
    if (block % 17 == 8)
        p.sa = (p.sa + 5) % 12;
    if (block % 23 == 11)
        p.intonation = 1 - p.intonation;
    if (block % 9 == 4)
    {
        p.decay = 0.4f + 0.05f * static_cast<float> (block % 20);
        p.spread = 1.8f - 0.07f * static_cast<float> (block % 20);
    }
    return p;
}
} // namespace

TEST (RetuneWhilePlaying, ABlockThatMovesTheTuningCarriesOnlyTheScheduledDesigns)
{
    FlushDenormals ftz;
    for (double rate : { 44100.0, 192000.0 })
        for (const EngineParams& start : { EngineParams {}, chromatic() })
        {
            auto engine = playingEngine (rate, start, { 55, 62, 67 });
            const int n = engine->getTuning().courseCount;
            ASSERT_EQ (coursesDesignedFor (*engine, start), n);

            EngineParams moved = start;
            moved.a4 = 443.0f; // every course's frequency moves
            engine->setParameters (moved);
            EXPECT_EQ (coursesDesignedFor (*engine, moved), 0) << rate << " Hz, " << n << " courses";

            // A 64-sample block (two slices) designs a few courses, not all.
            render (*engine, 64);
            const int afterOneBlock = coursesDesignedFor (*engine, moved);
            EXPECT_GT (afterOneBlock, 0) << rate << " Hz, " << n << " courses";
            EXPECT_LT (afterOneBlock, std::min (n, 9)) << rate << " Hz, " << n << " courses";

            // Every course reached within a few milliseconds of output.
            int samples = 64;
            while (coursesDesignedFor (*engine, moved) < n && samples < rate)
            {
                render (*engine, 32);
                samples += 32;
            }
            EXPECT_EQ (coursesDesignedFor (*engine, moved), n) << rate << " Hz";
            EXPECT_LE (samples, 0.008 * rate) << rate << " Hz, " << n << " courses";
            std::printf ("[          ] %.0f Hz, %d courses: designed %d samples after the change\n", rate, n, samples);
        }
}

TEST (RetuneWhilePlaying, ACallAfterStrikesDesignedAtOnceLeavesTheScheduleToTheNext)
{
    // A chord struck right after a move designs its courses at once; the render call that follows
    // carries no scheduled design on top of them, and the schedule goes on at the call after it.
    FlushDenormals ftz;
    for (double rate : { 48000.0, 192000.0 })
        for (const EngineParams& start : { EngineParams {}, chromatic() })
        {
            auto engine = playingEngine (rate, start, { 55, 62, 67 });
            EngineParams moved = start;
            moved.a4 = 443.0f;
            engine->setParameters (moved);
            const std::initializer_list<int> chord { 55, 59, 62, 67 };
            int struck = 0;
            for (int note : chord)
            {
                engine->noteOn (note, 0.8f);
                struck += engine->getTuning().noteToCourse[note] >= 0 ? 1 : 0;
            }
            ASSERT_EQ (coursesDesignedFor (*engine, moved), struck);
            render (*engine, 32);
            EXPECT_EQ (coursesDesignedFor (*engine, moved), struck) << rate << " Hz";
            render (*engine, 32);
            EXPECT_GT (coursesDesignedFor (*engine, moved), struck) << rate << " Hz";
        }
}

TEST (RetuneWhilePlaying, ACourseStruckBeforeTheScheduleIsDesignedQuicklyThenAgainToTheBit)
{
    // A chord struck right after a move: its courses are designed the quick way at the strike, sound
    // at their new pitch with the loop filters a retune at once gives, and keep ringing while the
    // schedule designs them again, to the bit of a retune at once. That comes only after every
    // waiting course is designed: a waiting course is silent and joins the resonance once designed.
    FlushDenormals ftz;
    for (double rate : { 48000.0, 192000.0 })
    {
        EngineParams start = chromatic();
        start.resonance = 0.3f;
        EngineParams moved = start;
        moved.a4 = 441.7f;
        auto engine = playingEngine (rate, start, { 55, 62, 67 });
        auto atOnce = playingEngine (rate, start, { 55, 62, 67 });
        engine->setParameters (moved);
        Access::retuneAtOnce (*atOnce, moved);
        atOnce->setParameters (moved);
        const std::initializer_list<int> chord { 50, 57, 61, 64, 69 };
        for (auto* e : { engine.get(), atOnce.get() })
            for (int note : chord)
                e->noteOn (note, 0.8f);

        const lyrelle::Tuning& tuning = engine->getTuning();
        for (int note : chord)
        {
            const int k = tuning.noteToCourse[note];
            const auto& c = Access::course (*engine, k);
            EXPECT_TRUE (c.provisionalDesign) << rate << " Hz, note " << note;
            EXPECT_TRUE (designedFor (c, tuning, k)) << rate << " Hz, note " << note;
            const auto quick = loopsOf (c), full = loopsOf (Access::course (*atOnce, k));
            for (int i = 0; i < 5; ++i)
                EXPECT_TRUE (sameLoopFilters (*quick[i], *full[i])) << rate << " Hz, note " << note << ", loop " << i;
        }

        int samples = 0, slicesWithWaitingCourses = 0;
        while (Access::redesignPending (*engine) && samples < rate)
        {
            render (*engine, 32);
            samples += 32;
            bool waiting = false;
            for (int k = 0; k < tuning.courseCount; ++k)
                waiting = waiting || Access::course (*engine, k).awaitingDesign;
            if (! waiting)
                continue;
            ++slicesWithWaitingCourses;
            for (int note : chord)
                EXPECT_TRUE (Access::course (*engine, tuning.noteToCourse[note]).provisionalDesign)
                    << rate << " Hz, note " << note << ", " << samples << " samples on";
        }
        EXPECT_GT (slicesWithWaitingCourses, 0);
        render (*atOnce, samples);
        EXPECT_FALSE (Access::redesignPending (*engine)) << rate;
        for (int note : chord)
        {
            const auto& c = Access::course (*engine, tuning.noteToCourse[note]);
            EXPECT_FALSE (c.provisionalDesign) << rate << " Hz, note " << note;
            EXPECT_TRUE (c.active && ! courseSilent (c)) << rate << " Hz, note " << note;
        }
        expectSameDesigns (*engine, *atOnce, rate == 48000.0 ? "48 kHz" : "192 kHz");
    }
}

TEST (RetuneWhilePlaying, AMovedCourseFallsSilentAtOnceAndSoundsAtItsNewPitchWhenStruck)
{
    // Without resonance the deferred designs change nothing that sounds: the struck chord, designed
    // at its strike the quick way, plays exactly what a retune at once gives (the quick designs load
    // the same filters here; elsewhere one may differ in its last bit until the schedule's design).
    FlushDenormals ftz;
    for (double rate : { 48000.0, 192000.0 })
        for (const bool a4Moves : { true, false })
        {
            EngineParams start;
            start.resonance = 0.0f;
            EngineParams moved = start;
            if (a4Moves)
                moved.a4 = 446.5f;
            else
                moved.thaat = 1; // Kalyan: some courses keep their notes and ring on
            const char* what = a4Moves ? "A4" : "thaat";

            auto deferred = playingEngine (rate, start, { 55, 59, 62, 66, 67 });
            auto atOnce = playingEngine (rate, start, { 55, 59, 62, 66, 67 });
            std::vector<bool> wasActive;
            for (int k = 0; k < deferred->getTuning().courseCount; ++k)
                wasActive.push_back (Access::course (*deferred, k).active);

            deferred->setParameters (moved);
            Access::retuneAtOnce (*atOnce, moved);
            atOnce->setParameters (moved);

            const lyrelle::Tuning before = lyrelle::computeTuning (0, 0, true, true, 440.0);
            const lyrelle::Tuning& now = deferred->getTuning();
            int kept = 0, silenced = 0, waiting = 0;
            for (int k = 0; k < now.courseCount; ++k)
            {
                const auto& c = Access::course (*deferred, k);
                const bool same = before.slots[k].midiNote == now.slots[k].midiNote && before.slots[k].frequency == now.slots[k].frequency;
                EXPECT_EQ (c.active, same && wasActive[static_cast<std::size_t> (k)]) << what << ", course " << k;
                kept += same && c.active ? 1 : 0;
                silenced += ! same && wasActive[static_cast<std::size_t> (k)] ? 1 : 0;
                waiting += c.awaitingDesign ? 1 : 0;
            }
            EXPECT_GT (silenced, 0) << what;
            EXPECT_GT (waiting, 0) << what;
            if (! a4Moves)
                EXPECT_GT (kept, 0);
            if (a4Moves)
            {
                // Every course moved: the strings give nothing from now on.
                for (auto* e : { deferred.get(), atOnce.get() })
                {
                    float l = 0.0f, r = 0.0f;
                    ReferenceCourseTick::tickCourses (*e, &l, &r, 0.0f);
                    EXPECT_EQ (l, 0.0f);
                    EXPECT_EQ (r, 0.0f);
                }
            }

            // Struck at once, while the other designs still wait: the new pitch, and the same bits.
            for (auto* e : { deferred.get(), atOnce.get() })
            {
                e->noteOn (57, 0.9f);
                e->noteOn (62, 0.7f);
                e->noteOn (71, 0.8f);
            }
            for (int note : { 57, 62, 71 })
            {
                const int k = now.noteToCourse[note];
                ASSERT_GE (k, 0);
                EXPECT_FALSE (Access::course (*deferred, k).awaitingDesign) << what << ", note " << note;
                EXPECT_TRUE (designedFor (Access::course (*deferred, k), now, k)) << what << ", note " << note;
            }
            std::vector<float> a, b;
            render (*deferred, static_cast<int> (0.3 * rate), &a);
            render (*atOnce, static_cast<int> (0.3 * rate), &b);
            ASSERT_EQ (a.size(), b.size());
            EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0) << rate << " Hz, " << what;
            expectSameDesigns (*deferred, *atOnce, what);
        }
}

TEST (RetuneWhilePlaying, SettledDesignsAreARetuneAtOnceBitForBit)
{
    // A4 dragged at every block, thaat, Sa, intonation, decay and spread moving on the way, chords
    // struck while it moves and right after: once the schedule has caught up, every course holds the
    // designs and filters that a retune at once to the last values gives.
    FlushDenormals ftz;
    struct Case
    {
        double rate;
        int block;
    };
    for (const Case c : { Case { 44100.0, 64 }, Case { 48000.0, 32 }, Case { 96000.0, 50 }, Case { 192000.0, 32 } })
    {
        EngineParams start = chromatic();
        auto swept = playingEngine (c.rate, start, { 50, 57, 62, 66 });
        EngineParams p = start;
        for (int block = 0; block < 200; ++block)
        {
            p = draggedAt (start, block);
            swept->setParameters (p);
            if (block % 30 == 7 || block == 199)
                for (int note : { 48, 55, 60, 64, 67, 79 })
                    swept->noteOn (note, 0.75f);
            render (*swept, c.block);
        }
        EXPECT_TRUE (Access::redesignPending (*swept)) << c.rate;
        int settledAfter = 0;
        while (Access::redesignPending (*swept) && settledAfter < c.rate)
        {
            swept->setParameters (p);
            render (*swept, c.block);
            settledAfter += c.block;
        }
        std::printf ("[          ] %.0f Hz: settled %d samples after the last move\n", c.rate, settledAfter);
        EXPECT_LE (settledAfter, 0.01 * c.rate) << c.rate;

        auto atOnce = preparedEngine (c.rate, start);
        Access::retuneAtOnce (*atOnce, p);
        atOnce->setParameters (p);
        char what[64];
        std::snprintf (what, sizeof what, "%.0f Hz", c.rate);
        expectSameDesigns (*swept, *atOnce, what);
        for (int k = 0; k < swept->getTuning().courseCount; ++k)
        {
            const auto& course = Access::course (*swept, k);
            EXPECT_FALSE (course.awaitingDesign) << what << ", course " << k;
            // Every course the chord woke again runs; a course that is off has cleared loops.
            if (! course.active)
                EXPECT_TRUE (courseSilent (course)) << what << ", course " << k;
        }
    }
}

TEST (RetuneWhilePlaying, AStrikeWhileDesignsWaitKeepsTheResonanceConsistent)
{
    // A chord struck right after the move, with resonance: the struck courses sound at once, a course
    // still waiting for its designs stays off, and each joins the resonance once designed, from
    // silence. At every call the bridge coupling is the one of the courses that run.
    FlushDenormals ftz;
    for (double rate : { 48000.0, 192000.0 })
    {
        EngineParams start = chromatic();
        start.resonance = 0.6f;
        auto engine = playingEngine (rate, start, { 45, 52, 59 });
        EngineParams moved = start;
        moved.a4 = 438.5f;
        engine->setParameters (moved);
        for (int note : { 50, 57, 62, 69 })
            engine->noteOn (note, 0.8f);
        const lyrelle::Tuning& tuning = engine->getTuning();
        const int n = tuning.courseCount;

        int slices = 0;
        std::vector<bool> wasRunning (static_cast<std::size_t> (n));
        for (; slices < 400; ++slices)
        {
            for (int k = 0; k < n; ++k)
                wasRunning[static_cast<std::size_t> (k)] = Access::course (*engine, k).active;
            render (*engine, 32);
            double impedance = 0.0;
            int waiting = 0;
            for (int k = 0; k < n; ++k)
            {
                const auto& c = Access::course (*engine, k);
                if (c.awaitingDesign)
                {
                    ++waiting;
                    EXPECT_FALSE (c.active) << rate << " Hz, course " << k;
                    continue;
                }
                EXPECT_TRUE (designedFor (c, tuning, k)) << rate << " Hz, course " << k;
                // Once designed, every course resonates with the chord.
                EXPECT_TRUE (c.active) << rate << " Hz, course " << k << ", slice " << slices;
                if (c.active)
                    impedance += (c.struck ? 3.0 : 1.0) * c.impedance;
            }
            const double a = static_cast<double> (0.006f * start.resonance);
            EXPECT_TRUE (sameBits (Access::bridgeCoupling (*engine), static_cast<float> (2.0 * a / (impedance * a + 1.0))))
                << rate << " Hz, slice " << slices;
            if (waiting == 0)
                break;
        }
        EXPECT_GT (slices, 0) << "some course waited for its designs";
        EXPECT_LT (slices, 400);

        // Now every course of the tuning runs, as a retune at once would have had it.
        auto atOnce = playingEngine (rate, start, { 45, 52, 59 });
        Access::retuneAtOnce (*atOnce, moved);
        atOnce->setParameters (moved);
        for (int note : { 50, 57, 62, 69 })
            atOnce->noteOn (note, 0.8f);
        render (*atOnce, 32 * (slices + 1));
        for (int k = 0; k < n; ++k)
            EXPECT_EQ (Access::course (*engine, k).active, Access::course (*atOnce, k).active) << rate << " Hz, course " << k;
        EXPECT_TRUE (sameBits (Access::bridgeCoupling (*engine), Access::bridgeCoupling (*atOnce))) << rate;
    }
}

TEST (RetuneWhilePlaying, PackedTickMatchesTheStraightforwardTickThroughATuningDrag)
{
    // Courses falling silent, designed late, struck while others wait and woken as their designs come:
    // the packed tick follows the straightforward one bit for bit through all of it, and the same
    // script and slices give the same bits again.
    FlushDenormals ftz;
    for (double rate : { 44100.0, 192000.0 })
    {
        EngineParams start = chromatic();
        start.resonance = 0.8f;
        auto run = [&] (bool reference) {
            auto engine = preparedEngine (rate, start);
            if (reference)
                ReferenceCourseTick::use (*engine);
            std::vector<float> out;
            for (int block = 0; block < 160; ++block)
            {
                engine->setParameters (block < 120 ? draggedAt (start, block) : draggedAt (start, 119));
                if (block % 20 == 3 || block == 120 || block == 121)
                    for (int note : { 47, 54, 61, 68, 75 })
                        engine->noteOn (note + block % 3, 0.7f);
                render (*engine, 40 + block % 3, &out);
            }
            return out;
        };
        const auto fast = run (false);
        const auto again = run (false);
        const auto plain = run (true);
        ASSERT_EQ (fast.size(), plain.size());
        EXPECT_EQ (std::memcmp (fast.data(), plain.data(), fast.size() * sizeof (float)), 0) << rate;
        EXPECT_EQ (std::memcmp (fast.data(), again.data(), fast.size() * sizeof (float)), 0) << rate;
        double energy = 0.0;
        for (float x : fast)
            energy += static_cast<double> (x) * x;
        EXPECT_GT (energy, 1e-3) << rate;
    }
}
