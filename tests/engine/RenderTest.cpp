#include "engine/DesignTables.h"
#include "engine/MathConstants.h"
#include "engine/Random.h"
#include "engine/SantoorEngine.h"
#include "engine/Simd.h"
#include "ReferenceCourseTick.h"
#include "SantoorEngineTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

using lyrelle::EngineParams;
using lyrelle::pi;
using lyrelle::SantoorEngine;
using Access = lyrelle::SantoorEngineTestAccess;
using FlushDenormals = lyrelle::ScopedFlushDenormals;
using lyrelle::test::ReferenceCourseTick;
using lyrelle::test::preparedEngine;

namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

// Renders numSamples in slices of sliceSize, appending to out.
void renderInto (SantoorEngine& engine, Stereo& out, int numSamples, int sliceSize = 32)
{
    const size_t start = out.left.size();
    out.left.resize (start + numSamples);
    out.right.resize (start + numSamples);
    engine.renderSlices (out.left.data() + start, out.right.data() + start, numSamples, sliceSize);
}

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / std::max<size_t> (1, to - from));
}

// Magnitude of the Hann-windowed spectrum of x at frequency f.
double magnitudeAt (const std::vector<double>& x, double rate, double f)
{
    const double w = 2.0 * pi * f / rate;
    double re = 0.0, im = 0.0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1));
        re += x[i] * hann * std::cos (w * i);
        im -= x[i] * hann * std::sin (w * i);
    }
    return std::hypot (re, im);
}

// The spectral peak near `guess` (within +-searchCents), found by a coarse scan and a golden-section refinement.
double peakFrequency (const std::vector<double>& x, double rate, double guess, double searchCents = 40.0)
{
    const double lo = guess * std::pow (2.0, -searchCents / 1200.0);
    const double hi = guess * std::pow (2.0, searchCents / 1200.0);
    const int steps = 40;
    double best = lo, bestMag = -1.0;
    for (int i = 0; i <= steps; ++i)
    {
        const double f = lo + (hi - lo) * i / steps;
        const double m = magnitudeAt (x, rate, f);
        if (m > bestMag)
            bestMag = m, best = f;
    }
    double a = best - (hi - lo) / steps, b = best + (hi - lo) / steps;
    const double g = (std::sqrt (5.0) - 1.0) / 2.0;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = magnitudeAt (x, rate, c), fd = magnitudeAt (x, rate, d);
    for (int i = 0; i < 40; ++i)
    {
        if (fc > fd)
            b = d, d = c, fd = fc, c = b - g * (b - a), fc = magnitudeAt (x, rate, c);
        else
            a = c, c = d, fc = fd, d = a + g * (b - a), fd = magnitudeAt (x, rate, d);
    }
    return 0.5 * (a + b);
}

double cents (double f, double ref) { return 1200.0 * std::log2 (f / ref); }

bool allFiniteAndNormal (const std::vector<float>& x, float limit = 1.0f)
{
    for (float v : x)
        if (! std::isfinite (v) || std::abs (v) > limit || (v != 0.0f && std::fpclassify (v) == FP_SUBNORMAL))
            return false;
    return true;
}

EngineParams quietRoom()
{
    EngineParams p;
    p.reverb = 0.0f;
    p.resonance = 0.0f;
    return p;
}
} // namespace

TEST (Render, OverwritesItsOutput)
{
    FlushDenormals ftz;
    auto a = preparedEngine (48000.0, {});
    auto b = preparedEngine (48000.0, {});
    a->noteOn (60, 0.8f);
    b->noteOn (60, 0.8f);

    float la[32], ra[32], lb[32], rb[32];
    for (int i = 0; i < 32; ++i)
        la[i] = ra[i] = 1000.0f;
    std::fill (lb, lb + 32, 0.0f);
    std::fill (rb, rb + 32, 0.0f);
    for (int call = 0; call < 20; ++call)
    {
        a->render (la, ra, 32);
        b->render (lb, rb, 32);
        ASSERT_EQ (std::memcmp (la, lb, sizeof la), 0);
        ASSERT_EQ (std::memcmp (ra, rb, sizeof ra), 0);
    }
}

TEST (Render, ResetEngineWithoutEventsIsExactlySilent)
{
    FlushDenormals ftz;
    for (double rate : { 44100.0, 96000.0 })
    {
        auto engine = preparedEngine (rate, {});
        Stereo out;
        renderInto (*engine, out, 4096);
        engine->noteOn (60, 1.0f);
        renderInto (*engine, out, 4096);
        engine->reset();
        Stereo after;
        renderInto (*engine, after, 8192);
        for (size_t i = 0; i < after.left.size(); ++i)
        {
            ASSERT_EQ (after.left[i], 0.0f) << rate << " " << i;
            ASSERT_EQ (after.right[i], 0.0f) << rate << " " << i;
        }
    }
}

TEST (Render, EveryCourseSoundsAtItsTunedPitch)
{
    FlushDenormals ftz;
    const double rate = 48000.0;
    for (int thaat : { 0, 10 })
    {
        EngineParams p = quietRoom();
        p.thaat = thaat;
        p.variation = 0.0f;
        // Unison spread detunes the three strings by up to a cent or two around the course pitch,
        // which a spectral peak cannot pin to one value: measure the course itself, unspread.
        p.spread = 0.0f;
        auto engine = preparedEngine (rate, p);
        const auto tuning = engine->getTuning();

        double worst = 0.0;
        for (int k = 0; k < tuning.courseCount; ++k)
        {
            engine->reset();
            const int note = tuning.slots[k].midiNote;
            const double f = tuning.slots[k].frequency;
            const double b = lyrelle::stringInharmonicity[note - 43];
            const double expected = f * std::sqrt (1.0 + b);

            engine->noteOn (note, 0.8f);
            Stereo out;
            const int n = 32768;
            renderInto (*engine, out, static_cast<int> (rate * 0.6) + n); // the glide has decayed by then
            std::vector<double> mono (n);
            const size_t from = out.left.size() - n;
            for (int i = 0; i < n; ++i)
                mono[i] = out.left[from + i] + out.right[from + i];

            const double measured = peakFrequency (mono, rate, expected);
            const double error = cents (measured, expected);
            worst = std::max (worst, std::abs (error));
            EXPECT_LT (std::abs (error), 1.0) << "thaat " << thaat << " note " << note << " expected " << expected
                                              << " measured " << measured;
            engine->noteOff (note);
        }
        std::printf ("thaat %d: worst pitch error %.3f cents\n", thaat, worst);
    }
}

TEST (Render, HigherDecayRingsLonger)
{
    FlushDenormals ftz;
    auto levelAfter = [] (float decay) {
        EngineParams p = quietRoom();
        p.decay = decay;
        auto engine = preparedEngine (48000.0, p);
        engine->noteOn (55, 0.8f);
        engine->noteOff (55);
        Stereo out;
        renderInto (*engine, out, 48000 * 2);
        return rms (out.left, 48000 + 24000, 48000 * 2) / rms (out.left, 2400, 7200);
    };
    const double short_ = levelAfter (0.5f);
    const double normal = levelAfter (1.0f);
    const double long_ = levelAfter (2.0f);
    EXPECT_LT (short_, normal * 0.5);
    EXPECT_LT (normal, long_ * 0.5);
}

TEST (Render, HandDampingSilencesReleasedCoursesButNotHeldOnes)
{
    FlushDenormals ftz;
    EngineParams p = quietRoom();
    p.damping = 1.0f;
    auto engine = preparedEngine (48000.0, p);

    const auto& t = engine->getTuning();
    const int released = t.noteToCourse[55], held = t.noteToCourse[67];
    engine->noteOn (55, 0.9f);
    engine->noteOn (67, 0.9f);
    Stereo warm;
    renderInto (*engine, warm, 4800);
    engine->noteOff (55);

    // Course outputs are read through their peaks: 60 dB down within about 0.08 s (plus the damper smoothing).
    Stereo out;
    float releasedStart = 0.0f, releasedLater = 0.0f, heldStart = 0.0f, heldLater = 0.0f;
    for (int call = 0; call < 300; ++call) // 0.2 s in calls of 32
    {
        renderInto (*engine, out, 32);
        const auto& r = engine->getCourse (released);
        const auto& h = engine->getCourse (held);
        if (call == 0)
            releasedStart = r.peakPrev, heldStart = h.peakPrev;
        if (call == 180) // 0.12 s after the release
            releasedLater = r.peakPrev, heldLater = h.peakPrev;
        EXPECT_EQ (h.damperTarget, 1.0f);
    }
    ASSERT_GT (releasedStart, 0.0f);
    EXPECT_LT (releasedLater, releasedStart * 1.0e-3f) << "released course falls at least 60 dB in 0.12 s";
    EXPECT_GT (heldLater, heldStart * 0.1f) << "held course rings on";

    // With the pedal down every damper target stays 1.
    engine->setSustain (64.0f / 127.0f);
    renderInto (*engine, out, 32);
    for (int k = 0; k < t.courseCount; ++k)
        EXPECT_EQ (engine->getCourse (k).damperTarget, 1.0f) << k;
}

TEST (Render, SustainHoldsReleasedNotes)
{
    FlushDenormals ftz;
    auto tail = [] (bool pedal) {
        EngineParams p = quietRoom();
        p.damping = 0.8f;
        auto engine = preparedEngine (48000.0, p);
        if (pedal)
            engine->setSustain (1.0f);
        engine->noteOn (60, 0.8f);
        Stereo out;
        renderInto (*engine, out, 4800);
        engine->noteOff (60);
        renderInto (*engine, out, 24000);
        return rms (out.left, 4800 + 19200, 4800 + 24000);
    };
    EXPECT_GT (tail (true), tail (false) * 30.0);
}

TEST (Render, OneStrikeWakesTheSympatheticCoursesAndSetsTheBridgeCoupling)
{
    // With resonance above 0 one strike switches on every course of the tuning at the next call, and the
    // coupling follows 2a / (N a + 1) over the impedance on the bridge; with 0 nothing wakes and it is 0.
    FlushDenormals ftz;
    for (float resonance : { 0.0f, 0.3f, 0.5f, 0.6f, 1.0f })
    {
        EngineParams p;
        p.resonance = resonance;
        auto engine = preparedEngine (48000.0, p);
        engine->noteOn (60, 0.8f);
        Stereo out;
        renderInto (*engine, out, 32);

        int active = 0;
        double n = 0.0;
        for (int k = 0; k < engine->getTuning().courseCount; ++k)
        {
            const auto& c = engine->getCourse (k);
            active += c.active ? 1 : 0;
            if (c.active)
                n += (c.struck ? 3.0 : 1.0) * c.impedance;
        }
        EXPECT_EQ (active, resonance > 0.0f ? engine->getTuning().courseCount : 1) << resonance;
        const double a = static_cast<double> (0.006f * resonance);
        EXPECT_FLOAT_EQ (Access::bridgeCoupling (*engine), static_cast<float> (2.0 * a / (n * a + 1.0))) << resonance;
        if (resonance == 0.0f)
            EXPECT_EQ (Access::bridgeCoupling (*engine), 0.0f);
    }
}

TEST (Render, SympatheticStringsAnswerAtTheirOwnPitches)
{
    // Struck G3 has partials at 196, 392, 588 Hz; the D4 course (294 Hz) is no partial of it,
    // so energy there can only come from the D4 strings ringing in sympathy.
    FlushDenormals ftz;
    auto levelAt = [] (float resonance, int probeNote) {
        EngineParams p = quietRoom();
        p.resonance = resonance;
        p.spread = 0.0f;
        auto engine = preparedEngine (48000.0, p);
        const auto& t = engine->getTuning();
        const double f = t.slots[t.noteToCourse[probeNote]].frequency
                         * std::sqrt (1.0 + lyrelle::stringInharmonicity[probeNote - 43]);
        engine->noteOn (55, 1.0f);
        Stereo out;
        renderInto (*engine, out, 48000 + 32768);
        std::vector<double> mono (out.left.end() - 32768, out.left.end());
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] += out.right[out.right.size() - 32768 + i];
        const double peak = peakFrequency (mono, 48000.0, f, 3.0);
        return std::make_pair (magnitudeAt (mono, 48000.0, f), cents (peak, f));
    };
    for (int probe : { 62, 64 })
    {
        const auto [withResonance, offsetCents] = levelAt (1.0f, probe);
        const auto [without, unused] = levelAt (0.0f, probe);
        (void) unused;
        EXPECT_GT (withResonance, without * 10.0) << "note " << probe;
        // The bridge coupling itself pulls coupled strings a little; a wrong string would be 50+ cents off.
        EXPECT_LT (std::abs (offsetCents), 3.0) << "note " << probe;
    }
}

TEST (Render, GlideFallsWithAnEightyMillisecondTimeConstant)
{
    FlushDenormals ftz;
    EngineParams p = quietRoom();
    p.variation = 0.0f;
    auto engine = preparedEngine (48000.0, p);
    const int course = engine->getTuning().noteToCourse[60];
    engine->noteOn (60, 1.0f);
    EXPECT_NEAR (engine->getCourse (course).glide, 6.0f, 1e-4f);

    Stereo out;
    renderInto (*engine, out, 3840); // 80 ms
    EXPECT_NEAR (engine->getCourse (course).glide, 6.0 * std::exp (-1.0), 0.01);

    renderInto (*engine, out, 48000); // long past 0.01 cents
    const auto& c = engine->getCourse (course);
    EXPECT_LE (c.glide, 0.01f);
    EXPECT_EQ (c.glideRefresh, 0.0f);
    // The visit that took the glide below 0.01 cents put the loops back at their design delays.
    auto atDesign = [] (const lyrelle::Waveguide& loop, const lyrelle::StringDesign& design) {
        const int taps = loop.lineA.delay + loop.lineB.delay + loop.lineC.delay + loop.lineD.delay;
        const double d = (1.0 - loop.apCoef) / (1.0 + loop.apCoef);
        // The re-split may move one sample between the taps and the allpass; the sum stays.
        return std::abs (taps + d - (design.intDelay + static_cast<double> (design.apDelay))) < 1e-5;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (atDesign (c.strings[i], c.designs[i])) << i;
    EXPECT_TRUE (atDesign (c.fourth, c.fourthDesign));
}

TEST (Render, QuietCoursesAreSwitchedOffAndRestartFromSilence)
{
    FlushDenormals ftz;
    EngineParams p = quietRoom();
    p.damping = 1.0f;
    auto engine = preparedEngine (48000.0, p);
    const int course = engine->getTuning().noteToCourse[72];
    engine->noteOn (72, 0.5f);
    engine->noteOff (72);
    Stereo out;
    renderInto (*engine, out, 48000);
    const auto& c = engine->getCourse (course);
    EXPECT_FALSE (c.active);
    EXPECT_FALSE (c.struck);

    // Its loops were cleared, so the next strike starts from silence: the same sound as a fresh engine's.
    for (const auto* loop : { &c.strings[0], &c.strings[1], &c.strings[2], &c.back, &c.fourth })
        for (const auto* line : { &loop->lineA, &loop->lineB, &loop->lineC, &loop->lineD })
            for (float v : line->buffer)
                ASSERT_EQ (v, 0.0f);
}

TEST (Render, BassNotesAreNeverCutEarly)
{
    // A note at the bottom of the range must keep sounding whatever the rate and slice size.
    FlushDenormals ftz;
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int slice : { 1, 8, 32 })
        {
            EngineParams p = quietRoom();
            p.a4 = 415.0f;
            auto engine = preparedEngine (rate, p);
            const int course = engine->getTuning().noteToCourse[43];
            engine->noteOn (43, 0.05f);
            Stereo out;
            renderInto (*engine, out, static_cast<int> (rate * 0.3), slice);
            EXPECT_TRUE (engine->getCourse (course).active) << rate << " slice " << slice;
            EXPECT_GT (rms (out.left, out.left.size() / 2, out.left.size()), 1e-5) << rate << " slice " << slice;
        }
}

namespace
{
// In place of the course tick: one course whose output is a single pulse at the quiet threshold (1e-6, about
// -120 dB), onto the string buses with the course's pan, and silence after it.
struct ThresholdPulse
{
    static inline bool sent = false;
    static inline float pan = 0.5f;

    static void pass (SantoorEngine&, float* left, float* right, int count, float)
    {
        if (sent || count == 0)
            return;
        left[0] += pan * 1.0e-6f;
        right[0] += (1.0f - pan) * 1.0e-6f;
        sent = true;
    }
};

// The quiet time a course has to gather before it is switched off, put out of reach.
void keepOn (SantoorEngine& engine, int course)
{
    Access::course (engine, course).quietSamples = std::numeric_limits<std::int32_t>::min() / 2;
}

// The loudest that any course output of the threshold's size or less can sound at the engine's output:
// the sum of the magnitudes of the output's answer to a threshold-sized pulse from course k (its
// impulse response through the decimator, the body and the output stage, over `seconds`), the larger
// of the two channels.
double loudestBelowThreshold (double rate, const EngineParams& p, int k, double seconds)
{
    auto engine = preparedEngine (rate, p);
    auto& course = Access::course (*engine, k);
    course.active = true; // resonating, so that the strings pass runs; never struck, so no strike noise
    keepOn (*engine, k);
    ThresholdPulse::sent = false;
    ThresholdPulse::pan = course.pan;
    Access::stringsPass (*engine) = &ThresholdPulse::pass;
    Stereo out;
    renderInto (*engine, out, static_cast<int> (rate * seconds));
    double left = 0.0, right = 0.0;
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        left += std::abs (out.left[i]);
        right += std::abs (out.right[i]);
    }
    return std::max (left, right);
}

// Renders both engines on in calls of 4800 samples until they part and `after` samples more (or until
// `limit`); returns where they part (0: they never did) and the largest difference after it.
std::pair<size_t, double> renderUntilTheyPart (SantoorEngine& a, SantoorEngine& b, int after, int limit)
{
    Stereo x, y;
    size_t parted = 0;
    double largest = 0.0;
    while (static_cast<int> (x.left.size()) < limit && (parted == 0 || x.left.size() < parted + static_cast<size_t> (after)))
    {
        renderInto (a, x, 4800);
        renderInto (b, y, 4800);
        for (size_t i = x.left.size() - 4800; i < x.left.size(); ++i)
        {
            if (parted == 0 && (x.left[i] != y.left[i] || x.right[i] != y.right[i]))
                parted = i;
            if (parted != 0)
                largest = std::max ({ largest, std::abs (static_cast<double> (y.left[i]) - x.left[i]),
                                      std::abs (static_cast<double> (y.right[i]) - x.right[i]) });
        }
    }
    return { parted, largest };
}
} // namespace

// A course is switched off once its output has stayed below the quiet threshold, 1e-6 at the bridge (about
// -120 dB), for a while: what the switch-off takes away must be no louder than a course output below that
// threshold can ever sound. One course plays alone, as the engine plays it and kept on past its switch-off;
// from the moment the two outputs part, their difference is the sound the switch-off took away, measured
// where the listener hears it. At the lowest and at the highest course, ringing freely and under the damper.
TEST (Render, AQuietCourseIsSwitchedOffOnlyOnceBelowTheQuietThreshold)
{
    FlushDenormals ftz;
    const double rate = 48000.0;
    const int second = static_cast<int> (rate);
    for (const float damping : { 0.0f, 1.0f })
        for (const bool highest : { false, true })
        {
            EngineParams p = quietRoom();
            p.damping = damping;
            auto played = preparedEngine (rate, p);
            auto keptOn = preparedEngine (rate, p);
            const auto& tuning = played->getTuning();
            const int k = highest ? tuning.courseCount - 1 : 0;
            const int note = tuning.slots[k].midiNote;
            for (auto* engine : { played.get(), keptOn.get() })
            {
                engine->noteOn (note, 1.0f);
                engine->noteOff (note);
            }
            keepOn (*keptOn, k);

            const double loudest = loudestBelowThreshold (rate, p, k, 3.0);
            const auto [parted, lost] = renderUntilTheyPart (*played, *keptOn, second / 10, 60 * second);
            std::printf ("  note %d, damping %g: switched off after %.2f s, taking away a peak of %.3g; below the threshold at most %.3g\n",
                         note, static_cast<double> (damping), static_cast<double> (parted) / rate, lost, loudest);
            ASSERT_GT (parted, 0u) << "note " << note << ": not switched off within a minute";
            EXPECT_LT (lost, loudest) << "note " << note << ", damping " << damping << ": switched off while louder than the threshold";
        }
}

TEST (Render, OversamplingSwitchesAtEightyKilohertz)
{
    FlushDenormals ftz;
    // The same note sounds at the same pitch through the decimators (below 80 kHz) and without them.
    double measured[2];
    const double rates[2] = { 79999.0, 80000.0 };
    for (int i = 0; i < 2; ++i)
    {
        EngineParams p = quietRoom();
        p.variation = 0.0f;
        auto engine = preparedEngine (rates[i], p);
        EXPECT_EQ (engine->getOversampling(), i == 0 ? 2 : 1);
        EXPECT_EQ (engine->getInternalRate(), i == 0 ? 2 * rates[i] : rates[i]);
        engine->noteOn (69, 0.8f);
        Stereo out;
        renderInto (*engine, out, static_cast<int> (rates[i] * 0.7));
        const int n = 32768;
        std::vector<double> mono (out.left.end() - n, out.left.end());
        measured[i] = peakFrequency (mono, rates[i], 440.0 * std::sqrt (1.0 + lyrelle::stringInharmonicity[26]));
    }
    EXPECT_LT (std::abs (cents (measured[0], measured[1])), 0.5);
}

namespace
{
// A short passage as a player might play it: single notes over the compass at different strengths,
// then a chord left to ring, with sympathetic resonance, room and strike noise all well up. Times are
// in seconds, so every rate plays the same music.
Stereo playPassage (double rate)
{
    EngineParams p;
    p.resonance = 0.5f;
    p.reverb = 0.5f;
    p.stroke = 1.0f;
    auto engine = preparedEngine (rate, p);

    struct Strike
    {
        double time;
        int note;
        float velocity;
    };
    const Strike passage[] = { { 0.0, 60, 0.7f }, { 0.2, 64, 0.55f }, { 0.4, 67, 0.85f }, { 0.6, 72, 0.5f }, { 0.8, 55, 0.8f }, { 1.0, 62, 0.6f }, { 1.2, 69, 0.95f }, { 1.4, 76, 0.6f }, { 1.6, 48, 0.75f }, { 1.8, 79, 0.5f }, { 2.0, 84, 0.8f }, { 2.2, 60, 0.8f }, { 2.2, 64, 0.75f }, { 2.2, 67, 0.7f } };
    const int total = static_cast<int> (3.2 * rate);

    Stereo out;
    for (const auto& strike : passage)
    {
        renderInto (*engine, out, static_cast<int> (std::lround (strike.time * rate)) - static_cast<int> (out.left.size()));
        // Without hand damping a released course rings on: the release only ends the hold.
        engine->noteOn (strike.note, strike.velocity);
        engine->noteOff (strike.note);
    }
    renderInto (*engine, out, total - static_cast<int> (out.left.size()));
    return out;
}

double levelDb (const Stereo& s)
{
    const double l = rms (s.left, 0, s.left.size());
    const double r = rms (s.right, 0, s.right.size());
    return 10.0 * std::log10 (0.5 * (l * l + r * r));
}

double peakDb (const Stereo& s)
{
    float peak = 0.0f;
    for (const auto* channel : { &s.left, &s.right })
        for (float v : *channel)
            peak = std::max (peak, std::abs (v));
    return 20.0 * std::log10 (static_cast<double> (peak));
}
} // namespace

TEST (Render, EveryHostRateSoundsAsLoudAsFortyEightKilohertz)
{
    // A player who moves the host from 48 kHz to another rate must hear the instrument as loud as before,
    // over a whole passage. (The balance of its parts is held by the body's and the knock's own tests;
    // in one short passage the knock's noise and the room's comb move single bands by chance.)
    FlushDenormals ftz;
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    double level[4], peak[4];
    for (int i = 0; i < 4; ++i)
    {
        const Stereo out = playPassage (rates[i]);
        level[i] = levelDb (out);
        peak[i] = peakDb (out);
    }

    std::printf ("  rate    level against 48 kHz   peak\n");
    for (int i = 0; i < 4; ++i)
        std::printf ("  %6.0f  %+6.2f dB          %6.2f dBFS\n", rates[i], level[i] - level[1], peak[i]);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (level[i], level[1], 1.0) << rates[i] << " Hz";
}

TEST (Render, DeterministicAcrossSliceBoundaries)
{
    FlushDenormals ftz;
    // Events on slice boundaries: blocks of 64 and 256, both rendered in slices of 32, give identical bits.
    auto run = [] (int block) {
        auto engine = preparedEngine (48000.0, {});
        Stereo out;
        std::uint32_t rng = 777u;
        for (int pos = 0; pos < 48000 * 2; pos += block)
        {
            engine->setParameters ({});
            if (pos % 2048 == 0)
            {
                const int note = 43 + static_cast<int> (lyrelle::randomUniform (rng) * 44.0f);
                engine->noteOn (note, 0.3f + 0.7f * lyrelle::randomUniform (rng));
            }
            if (pos % 8192 == 4096)
                engine->setRollAmount (pos % 16384 == 4096 ? 0.5f : 0.0f);
            renderInto (*engine, out, block);
        }
        return out;
    };
    const auto a = run (64);
    const auto b = run (256);
    ASSERT_EQ (a.left.size(), b.left.size());
    EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (a.right.data(), b.right.data(), a.right.size() * sizeof (float)), 0);
}

// At rest (nothing sounds, every filter holds only zeros) render writes its silence without computing
// it. An engine whose silence horizons are out of reach computes every sample; the two must agree bit
// for bit through a note, its whole decay into rest, and the notes after it, at both kinds of rate.
TEST (Render, RestingGivesTheSameBitsAsComputingTheSilence)
{
    FlushDenormals ftz;
    for (double rate : { 44100.0, 96000.0 })
    {
        EngineParams p;
        p.damping = 1.0f; // released notes fall silent within a fraction of a second
        p.room = 0.0f;    // and so does the room
        auto resting = preparedEngine (rate, p);
        auto computing = preparedEngine (rate, p);
        Access::neverRest (*computing);
        EXPECT_TRUE (resting->isAtRest()) << "prepared and silent";
        EXPECT_FALSE (computing->isAtRest());

        int restingBlocks = 0;
        auto play = [&] (double seconds, int note) {
            Stereo a, b;
            const int blocks = static_cast<int> (seconds * rate) / 48;
            for (int k = 0; k < blocks; ++k)
            {
                for (auto* e : { resting.get(), computing.get() })
                {
                    e->setParameters (p);
                    if (k == 0 && note > 0)
                        e->noteOn (note, 0.9f);
                    if (k == blocks / 20 && note > 0)
                        e->noteOff (note);
                }
                restingBlocks += resting->isAtRest() ? 1 : 0;
                renderInto (*resting, a, 48, 20); // slices of 20, 20 and 8: every phase of every block
                renderInto (*computing, b, 48, 20);
            }
            ASSERT_EQ (std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (float)), 0) << rate;
            ASSERT_EQ (std::memcmp (a.right.data(), b.right.data(), a.right.size() * sizeof (float)), 0) << rate;
            EXPECT_GT (rms (a.left, 0, a.left.size()), 0.0);
        };
        play (9.0, 60);
        EXPECT_TRUE (resting->isAtRest()) << rate << ": not at rest 9 s after a damped note";
        EXPECT_GT (restingBlocks, 0);
        play (1.0, 71);
        play (2.0, 48);
        EXPECT_FALSE (computing->isAtRest());
    }
}

TEST (Render, RandomPlayStaysBoundedFiniteAndNormal)
{
    FlushDenormals ftz;
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        std::uint32_t rng = 4242u + static_cast<std::uint32_t> (rate);
        EngineParams p;
        p.resonance = 1.0f;
        p.decay = 2.0f;
        p.reverb = 1.0f;
        p.room = 1.0f;
        p.volume = 12.0f;
        p.eqLow = 12.0f;
        p.eqHigh = 12.0f;
        auto engine = preparedEngine (rate, p);
        Stereo out;
        const int seconds = 30; // two minutes of play over the four rates
        const int total = static_cast<int> (rate) * seconds;
        int slice = 1;
        for (int pos = 0; pos < total;)
        {
            const float u = lyrelle::randomUniform (rng);
            if (u < 0.2f)
                engine->noteOn (43 + static_cast<int> (lyrelle::randomUniform (rng) * 44.0f), lyrelle::randomUniform (rng));
            else if (u < 0.3f)
                engine->noteOff (43 + static_cast<int> (lyrelle::randomUniform (rng) * 44.0f));
            else if (u < 0.31f)
                engine->setRollAmount (lyrelle::randomUniform (rng));
            else if (u < 0.32f)
                engine->setSustain (lyrelle::randomUniform (rng));
            slice = 1 + (slice * 7 + 3) % 32;
            const int n = std::min (static_cast<int> (rate * 0.05), total - pos);
            out.left.clear();
            out.right.clear();
            renderInto (*engine, out, n, slice);
            ASSERT_TRUE (allFiniteAndNormal (out.left)) << rate << " at " << pos;
            ASSERT_TRUE (allFiniteAndNormal (out.right)) << rate << " at " << pos;
            pos += n;
        }
    }
}

TEST (Render, PackedSectionsMatchTheStraightforwardTickBitForBit)
{
    // The fast course tick runs the dispersion sections of four loops side by side; each lane keeps
    // the scalar order of operations, so it must give exactly the same bits as the per-loop tick.
    FlushDenormals ftz;
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        EngineParams p;
        p.resonance = 0.8f;
        auto fast = preparedEngine (rate, p);
        auto reference = preparedEngine (rate, p);
        ReferenceCourseTick::use (*reference);
        // The baseline vectors every x86-64 has; the next test takes the widest this processor offers.
        Access::units (*fast) = lyrelle::VectorUnits::baseline;

        std::uint32_t rng = 99u;
        Stereo a, b;
        const int blocks = static_cast<int> (rate * 2.0 / 64.0);
        for (int block = 0; block < blocks; ++block)
        {
            if (block % 50 == 25)
                p.spread = lyrelle::randomUniform (rng) * 2.0f; // a retune mid-play
            fast->setParameters (p);
            reference->setParameters (p);
            if (block % 4 == 0)
            {
                const int note = 43 + static_cast<int> (lyrelle::randomUniform (rng) * 44.0f);
                const float velocity = 0.2f + 0.8f * lyrelle::randomUniform (rng);
                fast->noteOn (note, velocity);
                reference->noteOn (note, velocity);
            }
            if (block % 7 == 3)
            {
                const int note = 43 + static_cast<int> (lyrelle::randomUniform (rng) * 44.0f);
                fast->noteOff (note);
                reference->noteOff (note);
            }
            if (block == blocks / 3)
            {
                fast->setRollAmount (0.6f);
                reference->setRollAmount (0.6f);
            }
            renderInto (*fast, a, 64);
            renderInto (*reference, b, 64);
        }
        ASSERT_EQ (a.left.size(), b.left.size());
        EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (float)), 0) << rate;
        EXPECT_EQ (std::memcmp (a.right.data(), b.right.data(), a.right.size() * sizeof (float)), 0) << rate;
        EXPECT_GT (rms (a.left, 0, a.left.size()), 1e-3) << rate;
    }
}

namespace
{
// The heaviest load: all twelve notes, full resonance, longest decay, every course struck together
// (so every loop is under the mallet in the same chunks), hand damping after the release, and
// slices of odd lengths so that chunks start and end anywhere in the delay lines.
struct EveryCourseCase
{
    double rate;
    int slice;
};
constexpr EveryCourseCase everyCourseCases[] = { { 44100.0, 7 }, { 48000.0, 32 }, { 96000.0, 1 }, { 192000.0, 29 } };

struct EveryCourseRun
{
    Stereo out;
    struct CourseEnd
    {
        bool active;
        float damper, bridgeForce;
        float lossY1[3];
    };
    std::vector<CourseEnd> courses; // each course's state at the end
};

// Plays the load on the packed tick in vectors of `units`, or (reference) on the straightforward tick.
EveryCourseRun playEveryCourseAtOnce (const EveryCourseCase& c, bool reference, lyrelle::VectorUnits units)
{
    EngineParams p;
    p.thaat = 10;
    p.resonance = 1.0f;
    p.decay = 2.0f;
    p.damping = 0.6f;
    auto engine = preparedEngine (c.rate, p);
    if (reference)
        ReferenceCourseTick::use (*engine);
    else
        Access::units (*engine) = units;
    const int courseCount = engine->getTuning().courseCount;

    EveryCourseRun run;
    const int period = static_cast<int> (c.rate * 0.4);
    for (int round = 0; round < 2; ++round)
    {
        for (int k = 0; k < courseCount; ++k)
            engine->noteOn (43 + k, 0.3f + 0.7f * static_cast<float> ((k * 7 + round * 3) % 11) / 10.0f);
        renderInto (*engine, run.out, period / 2, c.slice);
        for (int k = 0; k < courseCount; ++k)
            engine->noteOff (43 + k);
        renderInto (*engine, run.out, period / 2, c.slice);
    }
    Access::syncLoops (*engine);
    for (int k = 0; k < courseCount; ++k)
    {
        const auto& course = engine->getCourse (k);
        run.courses.push_back ({ course.active, course.damper, course.bridgeForce,
                                 { course.strings[0].lossY1, course.strings[1].lossY1, course.strings[2].lossY1 } });
    }
    return run;
}

// The straightforward tick's run of each case: the same for every width, so played once per test program.
const EveryCourseRun& everyCourseOracle (size_t index)
{
    static std::unique_ptr<EveryCourseRun> runs[std::size (everyCourseCases)];
    if (runs[index] == nullptr)
        runs[index] = std::make_unique<EveryCourseRun> (
            playEveryCourseAtOnce (everyCourseCases[index], true, lyrelle::VectorUnits::baseline));
    return *runs[index];
}

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// The mallets and the sections in vectors of `units` give the straightforward tick's bits, and leave
// every course as it leaves it.
void expectEveryCourseStruckAtOnceMatchesTheOracle (lyrelle::VectorUnits units, const char* width)
{
    FlushDenormals ftz;
    for (size_t i = 0; i < std::size (everyCourseCases); ++i)
    {
        const double rate = everyCourseCases[i].rate;
        const EveryCourseRun fast = playEveryCourseAtOnce (everyCourseCases[i], false, units);
        const EveryCourseRun& reference = everyCourseOracle (i);
        ASSERT_EQ (fast.courses.size(), 44u);

        const Stereo& a = fast.out;
        const Stereo& b = reference.out;
        ASSERT_EQ (a.left.size(), b.left.size());
        EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (float)), 0) << rate << ", " << width;
        EXPECT_EQ (std::memcmp (a.right.data(), b.right.data(), a.right.size() * sizeof (float)), 0) << rate << ", " << width;
        EXPECT_GT (rms (a.left, 0, a.left.size()), 1e-3) << rate << ", " << width;
        for (size_t k = 0; k < fast.courses.size(); ++k)
        {
            const auto& x = fast.courses[k];
            const auto& y = reference.courses[k];
            EXPECT_EQ (x.active, y.active) << rate << ", " << width << ", course " << k;
            EXPECT_TRUE (sameBits (x.damper, y.damper)) << rate << ", " << width << ", course " << k;
            EXPECT_TRUE (sameBits (x.bridgeForce, y.bridgeForce)) << rate << ", " << width << ", course " << k;
            for (int s = 0; s < 3; ++s)
                EXPECT_TRUE (sameBits (x.lossY1[s], y.lossY1[s])) << rate << ", " << width << ", course " << k << " string " << s;
        }
    }
}
} // namespace

// One test per width of vector that the packed tick's kernels are built for; a width this processor
// lacks is reported as skipped, by name, rather than left out unseen.
TEST (Render, PackedTickMatchesTheStraightforwardTickWithEveryCourseStruckAtOnceInBaselineVectors)
{
    expectEveryCourseStruckAtOnceMatchesTheOracle (lyrelle::VectorUnits::baseline, "baseline vectors");
}

TEST (Render, PackedTickMatchesTheStraightforwardTickWithEveryCourseStruckAtOnceIn256BitVectors)
{
    if (! lyrelle::processorHasAvx())
        GTEST_SKIP() << "256-bit vectors (AVX): this processor, or this build, lacks them; their kernels are untested here";
    expectEveryCourseStruckAtOnceMatchesTheOracle (lyrelle::VectorUnits::avx, "256-bit vectors");
}

TEST (Render, PackedTickMatchesTheStraightforwardTickWithEveryCourseStruckAtOnceIn512BitVectors)
{
    if (! lyrelle::processorHasAvx512())
        GTEST_SKIP() << "512-bit vectors (AVX-512): this processor, or this build, lacks them; their kernels are untested here";
    expectEveryCourseStruckAtOnceMatchesTheOracle (lyrelle::VectorUnits::avx512, "512-bit vectors");
}

TEST (Render, PackedTickMatchesTheStraightforwardTickAcrossASwitchOffAndANewStrike)
{
    // One course is released and falls quiet while another keeps ringing, so the fast engine still
    // has loops running when the quiet one is switched off and its loops are cleared; then the
    // quiet one is struck again and must start from silence exactly as the plain tick's does.
    FlushDenormals ftz;
    for (const double rate : { 48000.0, 192000.0 })
    {
        EngineParams p;
        p.resonance = 0.0f; // nothing switches the quiet course back on but the new strike
        p.damping = 1.0f;
        auto fast = preparedEngine (rate, p);
        auto reference = preparedEngine (rate, p);
        ReferenceCourseTick::use (*reference);
        const auto& tuning = fast->getTuning();
        const int quietNote = tuning.slots[tuning.courseCount - 3].midiNote;
        const int ringingNote = tuning.slots[2].midiNote;

        Stereo a, b;
        for (auto* engine : { fast.get(), reference.get() })
        {
            engine->noteOn (ringingNote, 0.9f);
            engine->noteOn (quietNote, 0.5f);
        }
        renderInto (*fast, a, static_cast<int> (rate * 0.05), 29);
        renderInto (*reference, b, static_cast<int> (rate * 0.05), 29);
        fast->noteOff (quietNote);
        reference->noteOff (quietNote);

        const int quietCourse = fast->getTuning().noteToCourse[quietNote];
        const int ringingCourse = fast->getTuning().noteToCourse[ringingNote];
        int waited = 0;
        while (fast->getCourse (quietCourse).active && waited < static_cast<int> (rate * 10.0))
        {
            renderInto (*fast, a, 512, 29);
            renderInto (*reference, b, 512, 29);
            waited += 512;
        }
        ASSERT_FALSE (fast->getCourse (quietCourse).active) << rate;
        ASSERT_TRUE (fast->getCourse (ringingCourse).active) << rate;

        fast->noteOn (quietNote, 0.7f);
        reference->noteOn (quietNote, 0.7f);
        renderInto (*fast, a, static_cast<int> (rate * 0.2), 29);
        renderInto (*reference, b, static_cast<int> (rate * 0.2), 29);

        ASSERT_EQ (a.left.size(), b.left.size());
        EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (float)), 0) << rate;
        EXPECT_EQ (std::memcmp (a.right.data(), b.right.data(), a.right.size() * sizeof (float)), 0) << rate;
    }
}
