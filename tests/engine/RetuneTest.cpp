#include "engine/DesignTables.h"
#include "engine/SantoorEngine.h"
#include "engine/Simd.h"
#include "engine/Tuning.h"
#include "ReferenceCourseTick.h"
#include "SantoorEngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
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
                && a.sections.count == b.sections.count;
    for (int k = 0; k < 16; ++k)
        same = same && a.sections.radius[k] == b.sections.radius[k] && a.sections.angle[k] == b.sections.angle[k];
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

// Every design, loop coefficient and tap of every course, bit for bit.
void expectSameVoicing (SantoorEngine& a, SantoorEngine& b, double rate)
{
    Access::syncLoops (a);
    Access::syncLoops (b);
    for (int k = 0; k < a.getTuning().courseCount; ++k)
    {
        const auto& ca = Access::course (a, k);
        const auto& cb = Access::course (b, k);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE (sameDesign (ca.designs[i], cb.designs[i])) << rate << " Hz, course " << k << ", string " << i;
        EXPECT_TRUE (sameDesign (ca.backDesign, cb.backDesign)) << rate << " Hz, course " << k;
        EXPECT_TRUE (sameDesign (ca.fourthDesign, cb.fourthDesign)) << rate << " Hz, course " << k;
        EXPECT_TRUE (sameBits (ca.bridgeLoss, cb.bridgeLoss)) << rate << " Hz, course " << k;
        EXPECT_EQ (ca.strikeBase, cb.strikeBase) << rate << " Hz, course " << k;
        const Waveguide* la[5] { &ca.strings[0], &ca.strings[1], &ca.strings[2], &ca.back, &ca.fourth };
        const Waveguide* lb[5] { &cb.strings[0], &cb.strings[1], &cb.strings[2], &cb.back, &cb.fourth };
        for (int i = 0; i < 5; ++i)
        {
            bool same = sameBits (la[i]->apCoef, lb[i]->apCoef) && sameBits (la[i]->lossB0, lb[i]->lossB0)
                        && sameBits (la[i]->lossA1, lb[i]->lossA1) && la[i]->sectionCount == lb[i]->sectionCount
                        && la[i]->lineA.delay == lb[i]->lineA.delay && la[i]->lineB.delay == lb[i]->lineB.delay
                        && la[i]->lineC.delay == lb[i]->lineC.delay && la[i]->lineD.delay == lb[i]->lineD.delay;
            for (int q = 0; q < la[i]->sectionCount; ++q)
                same = same && sameBits (la[i]->sections[q].a1, lb[i]->sections[q].a1)
                       && sameBits (la[i]->sections[q].a2, lb[i]->sections[q].a2);
            EXPECT_TRUE (same) << rate << " Hz, course " << k << ", loop " << i;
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
