/*
 * Tests the shared uniform random draw and the engine's frame-level behaviour: rate-dependent
 * oversampling, the state after construction and preparation, which parameter fields cause a
 * retune, volume-to-gain mapping, per-course hold counts, controller caps, roll countdowns and
 * determinism. Engines come from preparedEngine, and private results such as retunes and
 * rollInterval are reached through the test access class. Random draws are checked bit for bit
 * against a reference xorshift32. The roll tests depend on that sequence, because a countdown is
 * drawn from the generator each time it is armed.
 */
#include "engine/Random.h"
#include "engine/SantoorEngine.h"
#include "ReferenceRandom.h"
#include "SantoorEngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using lyrelle::EngineParams;
using lyrelle::SantoorEngine;
using Access = lyrelle::SantoorEngineTestAccess;
using lyrelle::test::preparedEngine;

namespace
{
// Collects the first count draws of the reference generator from seed, narrowed to float so that
// ASSERT_EQ can compare them exactly with the engine's float draws.
std::vector<float> referenceDraws (std::uint32_t seed, int count)
{
    lyrelle::test::ReferenceRandom reference { seed };
    std::vector<float> out;
    for (int i = 0; i < count; ++i)
        out.push_back (static_cast<float> (reference.u()));
    return out;
}
} // namespace

TEST (Random, MatchesXorshift32FromEachSeed)
{
    // Includes the seeds 31249 and 5908224, which are also used below, and the edge states 1 and
    // all bits set. Every draw must match the reference exactly and stay in [0, 1).
    for (std::uint32_t seed : { 31249u, 5908224u, 94859277u, 1u, 0xffffffffu })
    {
        const auto expected = referenceDraws (seed, 1000);
        std::uint32_t state = seed;
        for (int i = 0; i < 1000; ++i)
        {
            const float u = lyrelle::randomUniform (state);
            ASSERT_EQ (u, expected[i]) << "seed " << seed << " draw " << i;
            ASSERT_GE (u, 0.0f);
            ASSERT_LT (u, 1.0f);
        }
    }

    // First state of each engine seed, worked by hand from the shifts.
    std::uint32_t knock = 31249u;
    // Only the state update is checked here, so the returned value is discarded; knock is advanced
    // in place by one step.
    lyrelle::randomUniform (knock);
    std::uint32_t x = 31249u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    EXPECT_EQ (knock, x);
}

TEST (EngineFrame, OversamplingPerRate)
{
    struct Case
    {
        double rate;
        int oversampling;
    };
    // The cases bracket the switch point. 79999 Hz still doubles, to 159998 Hz inside the engine.
    // From 80000 Hz up the engine runs at the host rate, and 22050 Hz runs at 44100 Hz inside.
    for (const Case c : { Case { 22050.0, 2 }, { 44100.0, 2 }, { 48000.0, 2 }, { 79999.0, 2 }, { 80000.0, 1 }, { 88200.0, 1 }, { 96000.0, 1 }, { 192000.0, 1 } })
    {
        SantoorEngine engine;
        engine.prepare (c.rate);
        EXPECT_EQ (engine.getOversampling(), c.oversampling) << c.rate;
        EXPECT_EQ (engine.getInternalRate(), c.rate * c.oversampling) << c.rate;
        EXPECT_EQ (engine.getHostRate(), c.rate);
    }
}

TEST (EngineFrame, ConstructionAndPreparedState)
{
    // An unprepared engine already reports a 48 kHz host rate with the doubled internal rate and
    // unit gain. Preparing it with default parameters brings the gain to 0.53 at 0 dB volume.
    SantoorEngine fresh;
    EXPECT_EQ (fresh.getHostRate(), 48000.0);
    EXPECT_EQ (fresh.getInternalRate(), 96000.0);
    EXPECT_EQ (fresh.getOutputGain(), 1.0f);

    auto engine = preparedEngine (48000.0);
    EXPECT_FLOAT_EQ (engine->getOutputGain(), 0.53f);
    EXPECT_EQ (engine->getSustain(), 0.0f);
    EXPECT_EQ (engine->getRollAmount(), 0.0f);
    EXPECT_EQ (engine->getTuning().courseCount, 26); // Sa C, Bilawal, just
    for (int n = 0; n < 128; ++n)
        EXPECT_FALSE (engine->getNote (n).held);
    for (int k = 0; k < SantoorEngine::numCourses; ++k)
        EXPECT_FALSE (engine->getCourse (k).active);
}

TEST (EngineFrame, OnlyTuningFieldsRetune)
{
    auto engine = preparedEngine (48000.0);
    const EngineParams defaults;

    // A snapshot identical to the last one never retunes.
    EXPECT_FALSE (Access::retunes (*engine, defaults));

    // Each entry names a field, a change away from its default, and whether retunes must report
    // true for that change.
    struct Field
    {
        const char* name;
        void (*change) (EngineParams&);
        bool retunes;
    };
    const Field fields[] = {
        { "a4", [] (EngineParams& p) { p.a4 = 442.0f; }, true },
        { "sa", [] (EngineParams& p) { p.sa = 2; }, true },
        { "thaat", [] (EngineParams& p) { p.thaat = 6; }, true },
        { "intonation", [] (EngineParams& p) { p.intonation = 1; }, true },
        { "offNotes", [] (EngineParams& p) { p.offNotes = 1; }, true },
        { "spread", [] (EngineParams& p) { p.spread = 1.5f; }, true },
        { "decay", [] (EngineParams& p) { p.decay = 1.7f; }, true },
        { "strike", [] (EngineParams& p) { p.strike = 0.12f; }, true },
        { "tone", [] (EngineParams& p) { p.tone = 0.5f; }, false },
        { "resonance", [] (EngineParams& p) { p.resonance = 0.9f; }, false },
        { "reverb", [] (EngineParams& p) { p.reverb = 0.7f; }, false },
        { "room", [] (EngineParams& p) { p.room = 0.9f; }, false },
        { "variation", [] (EngineParams& p) { p.variation = 0.1f; }, false },
        { "rollSpeed", [] (EngineParams& p) { p.rollSpeed = 1.4f; }, false },
        { "damping", [] (EngineParams& p) { p.damping = 0.6f; }, false },
        { "stroke", [] (EngineParams& p) { p.stroke = 0.9f; }, false },
        { "velCurve", [] (EngineParams& p) { p.velCurve = -0.5f; }, false },
        { "volume", [] (EngineParams& p) { p.volume = -6.0f; }, false },
        { "width", [] (EngineParams& p) { p.width = 0.2f; }, false },
        { "eqLow", [] (EngineParams& p) { p.eqLow = 4.0f; }, false },
        { "eqHigh", [] (EngineParams& p) { p.eqHigh = -3.0f; }, false },
    };

    // For each field, the first call reports what the table says, and the repeated call reports
    // false because the snapshot was already seen. Feeding the defaults back restores the
    // baseline, so the next field is judged on its own change.
    for (const auto& f : fields)
    {
        EngineParams changed = defaults;
        f.change (changed);
        EXPECT_EQ (Access::retunes (*engine, changed), f.retunes) << f.name;
        EXPECT_FALSE (Access::retunes (*engine, changed)) << f.name << " repeated";
        Access::retunes (*engine, defaults);
    }

    // NaN never compares equal, so it counts as a change every time.
    EngineParams nan = defaults;
    nan.decay = std::nanf ("");
    EXPECT_TRUE (Access::retunes (*engine, nan));
    EXPECT_TRUE (Access::retunes (*engine, nan));
}

TEST (EngineFrame, ThaatIsClampedAndComparedClamped)
{
    auto engine = preparedEngine (48000.0);
    EngineParams p;
    // 12 is held to 10, which gives 44 courses, and getParams returns the held value rather than
    // the one passed in.
    p.thaat = 12;
    engine->setParameters (p);
    EXPECT_EQ (engine->getParams().thaat, 10);
    EXPECT_EQ (engine->getTuning().courseCount, 44);

    // Negative values clamp to the first row.
    p.thaat = -3;
    engine->setParameters (p);
    EXPECT_EQ (engine->getParams().thaat, 0);
    EXPECT_EQ (engine->getTuning().courseCount, 26);
}

TEST (EngineFrame, OutputGainFollowsVolume)
{
    auto engine = preparedEngine (48000.0);
    struct Case
    {
        float volume;
        float gain;
    };
    // The gain is 0.53 x 10^(volume / 20). For -6 dB that is 0.53 x 0.5012 = 0.2656, for -24 dB it
    // is 0.53 x 0.0631 = 0.0335, and for +12 dB it is 0.53 x 3.981 = 2.110.
    for (const Case c : { Case { 0.0f, 0.53f }, { -6.0f, 0.2656f }, { -24.0f, 0.0335f }, { 12.0f, 2.110f } })
    {
        EngineParams p;
        p.volume = c.volume;
        engine->setParameters (p);
        EXPECT_NEAR (engine->getOutputGain(), c.gain, 0.001f) << c.volume;
        EXPECT_NEAR (engine->getOutputGain(), 0.53 * std::pow (10.0, c.volume / 20.0), 1e-5) << c.volume;
    }
}

TEST (EngineFrame, HoldCounts)
{
    auto engine = preparedEngine (48000.0);
    const auto& t = engine->getTuning();
    // The count is kept per course, so every note number mapped to this course adds to the same
    // holdCount.
    const int c48 = t.noteToCourse[48];

    // A second note-on for a note that is already held only replaces its velocity.
    engine->noteOn (48, 0.8f);
    engine->noteOn (48, 0.6f);
    EXPECT_EQ (engine->getCourse (c48).holdCount, 1) << "a second note-on must not count twice";
    EXPECT_FLOAT_EQ (engine->getNote (48).velocity, 0.6f);
    engine->noteOff (48);
    EXPECT_EQ (engine->getCourse (c48).holdCount, 0);
    EXPECT_FALSE (engine->getNote (48).held);
    EXPECT_FLOAT_EQ (engine->getNote (48).velocity, 0.6f) << "velocity is kept after release";

    // Note-off for a note that is not held changes nothing.
    engine->noteOff (48);
    EXPECT_EQ (engine->getCourse (c48).holdCount, 0);

    // Two notes snapped to one course share its count (C# snaps to C under Bilawal).
    ASSERT_EQ (t.noteToCourse[49], c48);
    engine->noteOn (48, 0.5f);
    engine->noteOn (49, 0.5f);
    EXPECT_EQ (engine->getCourse (c48).holdCount, 2);
    engine->noteOff (49);
    EXPECT_EQ (engine->getCourse (c48).holdCount, 1);

    // A note without a course is held and armed, but never struck.
    const int strikesBefore = engine->getStrikeCount();
    // Notes 30 and 100 strike nothing here, yet they are still marked held and get a roll
    // countdown.
    engine->noteOn (30, 0.9f);
    engine->noteOn (100, 0.9f);
    EXPECT_TRUE (engine->getNote (30).held);
    EXPECT_GT (engine->getNote (30).rollCountdown, 0);
    EXPECT_EQ (engine->getStrikeCount(), strikesBefore);

    // Sustain is raised first to show that allNotesOff releases notes regardless of it and also
    // clears the sustain value itself.
    engine->setSustain (1.0f);
    engine->allNotesOff();
    for (int n = 0; n < 128; ++n)
        EXPECT_FALSE (engine->getNote (n).held);
    EXPECT_EQ (engine->getCourse (c48).holdCount, 0);
    EXPECT_EQ (engine->getSustain(), 0.0f);
}

TEST (EngineFrame, MuteNotesAreHeldWithoutCourse)
{
    EngineParams p;
    // With offNotes set to 1, C# (note 49) maps to -1 instead of snapping to C, so a note-on holds
    // it without striking.
    p.offNotes = 1;
    auto engine = preparedEngine (48000.0, p);
    ASSERT_EQ (engine->getTuning().noteToCourse[49], -1);
    const int strikes = engine->getStrikeCount();
    engine->noteOn (49, 1.0f);
    EXPECT_TRUE (engine->getNote (49).held);
    EXPECT_EQ (engine->getStrikeCount(), strikes);
}

TEST (EngineFrame, ControllerValuesAreCappedAtOne)
{
    auto engine = preparedEngine (48000.0);
    // Both inputs are above one and come back as exactly 1. allNotesOff leaves the roll amount
    // alone, while reset zeroes it.
    engine->setSustain (3.0f);
    engine->setRollAmount (2.0f);
    EXPECT_EQ (engine->getSustain(), 1.0f);
    EXPECT_EQ (engine->getRollAmount(), 1.0f);
    engine->allNotesOff();
    EXPECT_EQ (engine->getRollAmount(), 1.0f) << "all-notes-off keeps the roll amount";
    engine->reset();
    EXPECT_EQ (engine->getRollAmount(), 0.0f);
}

TEST (EngineFrame, RollIntervals)
{
    struct Case
    {
        float rollSpeed, rollAmount;
        int expected;
    };
    // With variation 0 the interval is 48000 / (rollSpeed x (rollAmount x 10 + 6)). That gives
    // 48000 / 16 = 3000 and 48000 / 24 = 2000. For 0.02 it gives 48000 / 6.2, truncated to 7741,
    // with 0.02f widened from float as the engine receives it.
    const Case cases[] = {
        { 1.0f, 1.0f, 3000 },
        { 1.5f, 1.0f, 2000 },
        { 1.0f, 0.02f, static_cast<int> (48000.0 / (1.0 * (static_cast<double> (0.02f) * 10.0 + 6.0))) },
    };
    for (const auto& c : cases)
    {
        EngineParams p;
        p.variation = 0.0f;
        p.rollSpeed = c.rollSpeed;
        auto engine = preparedEngine (48000.0, p);
        engine->setRollAmount (c.rollAmount);
        EXPECT_EQ (Access::rollInterval (*engine), c.expected) << c.rollSpeed << " " << c.rollAmount;
    }
    EXPECT_EQ (static_cast<int> (48000.0 / (static_cast<double> (0.02f) * 10.0 + 6.0)), 7741);

    // The first note-on after preparation draws its countdown from the seed's first value.
    auto engine = preparedEngine (48000.0);
    engine->noteOn (30, 1.0f); // no course: no strike draws after the interval
    // The first draw u for seed 5908224 becomes r = 2u - 1 in [-1, 1). It scales the 48000 / 6 =
    // 8000 sample interval at roll amount 0 by 1 + r x 0.7 x 0.12, which stays within 8.4% of
    // 8000.
    const float u = referenceDraws (5908224u, 1)[0];
    const float r = u + u - 1.0f;
    const int expected = static_cast<int> ((static_cast<double> (r) * (static_cast<double> (0.7f) * 0.12) + 1.0) * (48000.0 / 6.0));
    EXPECT_EQ (engine->getNote (30).rollCountdown, expected);
    EXPECT_NEAR (engine->getNote (30).rollCountdown, 8000, 8000 * 0.084 + 1);
}

TEST (EngineFrame, RollsNeedControllerValueThree)
{
    auto engine = preparedEngine (48000.0);
    engine->noteOn (30, 1.0f); // no course, so only the interval draws move the generator
    const int armed = engine->getNote (30).rollCountdown;

    // At value 2 of 127, 1000 blocks of 32 samples leave the countdown untouched. At value 3 a
    // single block lowers it by exactly 32.
    engine->setRollAmount (2.0f / 127.0f);
    for (int i = 0; i < 1000; ++i)
        engine->advanceRolls (32);
    EXPECT_EQ (engine->getNote (30).rollCountdown, armed) << "value 2 keeps rolls off";

    engine->setRollAmount (3.0f / 127.0f);
    engine->advanceRolls (32);
    EXPECT_EQ (engine->getNote (30).rollCountdown, armed - 32) << "value 3 turns them on";
}

TEST (EngineFrame, RollsStrikeHeldNotesAndCarryOverdueSamples)
{
    EngineParams p;
    p.variation = 0.0f;
    auto engine = preparedEngine (48000.0, p);
    engine->setRollAmount (1.0f);
    engine->noteOn (48, 1.0f); // interval 3000 at roll amount 1, variation 0
    EXPECT_EQ (engine->getNote (48).rollCountdown, 3000);
    const int strikes = engine->getStrikeCount();

    // Strikes are counted block by block, so a missed or doubled expiry changes fired.
    int fired = 0;
    for (int i = 0; i < 300; ++i) // 9600 samples
    {
        const int before = engine->getStrikeCount();
        engine->advanceRolls (32);
        fired += engine->getStrikeCount() - before;
    }
    // Expiries fall at 3000, 6000 and 9000 samples, so exactly three fit within 9600 samples. That
    // leaves 12000 - 9600 = 2400 on the countdown.
    EXPECT_EQ (fired, 3);
    EXPECT_EQ (engine->getStrikeCount(), strikes + 3);
    // 3000 - 94 * 32 = -8 at the first expiry, re-armed to 2992, and so on: the overdue samples carry.
    EXPECT_EQ (engine->getNote (48).rollCountdown, 3 * 3000 + 3000 - 300 * 32);

    // A held note without a course cycles its countdown without striking.
    engine->noteOff (48);
    // Note 30 has no course, so its countdown keeps expiring and re-arming without adding strikes;
    // it stays positive after 9600 samples.
    engine->noteOn (30, 1.0f);
    const int strikesNow = engine->getStrikeCount();
    for (int i = 0; i < 300; ++i)
        engine->advanceRolls (32);
    EXPECT_EQ (engine->getStrikeCount(), strikesNow);
    EXPECT_GT (engine->getNote (30).rollCountdown, 0);
}

TEST (EngineFrame, ResetContinuesRandomSequences)
{
    auto a = preparedEngine (48000.0);
    a->noteOn (30, 1.0f);
    const int first = a->getNote (30).rollCountdown;
    // reset does not reseed. The second countdown therefore continues the sequence and differs
    // from the first, while a freshly prepared engine b draws the same first value again.
    a->reset();
    a->noteOn (30, 1.0f);
    EXPECT_NE (a->getNote (30).rollCountdown, first);

    auto b = preparedEngine (48000.0);
    b->noteOn (30, 1.0f);
    EXPECT_EQ (b->getNote (30).rollCountdown, first);
}

TEST (EngineFrame, TwoEnginesGivenTheSameCallsStayIdentical)
{
    auto a = preparedEngine (48000.0);
    auto b = preparedEngine (48000.0);
    // A separate script generator drives both engines, so the engines' own draws see identical
    // calls in identical order.
    std::uint32_t script = 12345u;
    float la[32], ra[32], lb[32], rb[32];

    for (int step = 0; step < 400; ++step)
    {
        EngineParams p;
        p.tone = lyrelle::randomUniform (script) * 2.0f - 1.0f;
        // Every 100 steps, starting at step 50, sa changes, so the two engines also retune in the
        // middle of the run.
        if (step % 100 == 50)
            p.sa = step % 12;
        for (auto* e : { a.get(), b.get() })
            e->setParameters (p);

        const float u = lyrelle::randomUniform (script);
        // u picks both the event and the note. Notes run from 40 to 89. Below 0.3 a note-on is
        // sent with velocity u x 3, below 0.5 a note-off, and below 0.52 a roll amount change;
        // otherwise no event is sent.
        const int note = 40 + static_cast<int> (u * 50.0f);
        if (u < 0.3f)
            for (auto* e : { a.get(), b.get() })
                e->noteOn (note, u * 3.0f);
        else if (u < 0.5f)
            for (auto* e : { a.get(), b.get() })
                e->noteOff (note);
        else if (u < 0.52f)
            for (auto* e : { a.get(), b.get() })
                e->setRollAmount (u);

        // Block lengths run from 1 to 31, which stays within the 32-sample buffers.
        const int n = 1 + static_cast<int> (lyrelle::randomUniform (script) * 31.0f);
        // On both engines rolls are advanced before each render, so any strikes fired in this
        // block are heard in the same block.
        a->advanceRolls (n);
        b->advanceRolls (n);
        a->render (la, ra, n);
        b->render (lb, rb, n);
        ASSERT_EQ (std::memcmp (la, lb, sizeof (float) * n), 0) << step;
        ASSERT_EQ (std::memcmp (ra, rb, sizeof (float) * n), 0) << step;
    }
    EXPECT_EQ (a->getStrikeCount(), b->getStrikeCount());
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ (a->getNote (n).rollCountdown, b->getNote (n).rollCountdown);
}
