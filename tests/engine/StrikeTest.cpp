/*
 * Checks the santoor engine's strikes, knock voices, mallet contact and course tick by reaching
 * into its state through SantoorEngineTestAccess and comparing that state with formulas and
 * reference code computed here. Each test prepares a fresh engine at a host rate and drives it
 * with Access::strike, tickKnockVoices or ReferenceCourseTick::tickCourses. It then reads course,
 * voice and random-generator state back. Strike draws are replayed with ReferenceRandom from a
 * seeded generator state, so both the values and the order in which a strike consumes random
 * numbers are fixed. The contact solver is checked against Hertz's law, and its vector forms
 * against the scalar one bit for bit. Long random play checks that every sample and filter state
 * stays finite and normal, and a final test checks that nothing allocates after preparation.
 */
#include "engine/MathConstants.h"
#include "engine/SantoorEngine.h"
#include "engine/Simd.h"
#include "AllocationCounter.h"
#include "BodyTestSupport.h"
#include "ReferenceRandom.h"
#include "ReferenceCourseTick.h"
#include "SantoorEngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <limits>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using lyrelle::EngineParams;
using lyrelle::SantoorEngine;
using lyrelle::Waveguide;
using Access = lyrelle::SantoorEngineTestAccess;
using lyrelle::test::ReferenceCourseTick;
using lyrelle::test::preparedEngine;
using Reference = lyrelle::test::ReferenceRandom;

namespace
{
// Mirrors the engine's mallet-speed law for comparison. Velocity is clamped to [0, 1] and raised
// to 2^(-1.2 velCurve), so a positive curve lowers the exponent and raises y. It is then mapped
// through 0.25 * 14^(1 - (1 - y)^2) and scaled by 1 + 0.08 variation r1.
double malletSpeed (double velocity, double velCurve, double variation, double r1)
{
    const double y = std::pow (std::clamp (velocity, 0.0, 1.0), std::pow (2.0, -1.2 * velCurve));
    // With no variation, y = 0 gives 0.25 and y = 1 gives 0.25 * 14 = 3.5; y = 0.5 gives 0.25 *
    // 14^0.75, about 1.81.
    return 0.25 * std::pow (14.0, 1.0 - (1.0 - y) * (1.0 - y)) * (1.0 + 0.08 * variation * r1);
}

// The voice a strike started: the one whose countdown is full.
int freshVoice (SantoorEngine& engine, int length)
{
    // Returns the first voice in index order whose countdown equals length, or -1 when none does.
    // Callers assert on -1, so length must be the full count for the host rate, 3360 at 48 kHz.
    for (int v = 0; v < SantoorEngine::numKnockVoices; ++v)
        if (Access::knockVoice (engine, v).remaining == length)
            return v;
    return -1;
}

// Recovers a knock's centre frequency in Hz from its resonator coefficients at the given host
// rate.
double knockCentre (const SantoorEngine::KnockVoice& started, double rate)
{
    // The coefficients come from resonatorOf, which these tests treat as the resonator the voice
    // will sound; the voice's own a1 and a2 are only checked as settled after its next tick.
    const SantoorEngine::KnockVoice voice = Access::resonatorOf (started);
    const double radius = std::sqrt (static_cast<double> (voice.a2));
    // With a1 = -2R cos w and a2 = R^2, R is sqrt(a2) and w = acos(-a1 / 2R); w * rate / 2π is the
    // frequency, so w ≈ 0.1178 rad at 48 kHz reads as about 900 Hz.
    return std::acos (-static_cast<double> (voice.a1) / (2.0 * radius)) * rate / lyrelle::twoPi;
}

bool finiteAndNormal (float v)
{
    // Zero passes, as FP_ZERO. NaN, infinities and subnormal values fail, so a state that has
    // decayed into the subnormal range counts as unclean.
    return std::isfinite (v) && std::fpclassify (v) != FP_SUBNORMAL;
}

bool loopClean (const Waveguide& loop)
{
    // Checks every sample held in the four delay lines of the loop.
    for (const Waveguide::Line* line : { &loop.lineA, &loop.lineB, &loop.lineC, &loop.lineD })
        for (float v : line->buffer)
            if (! finiteAndNormal (v))
                return false;
    // Only the first sectionCount filter sections are in use; their two input and two output
    // histories are checked.
    for (int k = 0; k < loop.sectionCount; ++k)
    {
        const auto& s = loop.sections[k];
        for (float v : { s.x1, s.x2, s.y1, s.y2 })
            if (! finiteAndNormal (v))
                return false;
    }
    // Finally the three remaining single-value states, apX1, apY1 and lossY1.
    return finiteAndNormal (loop.apX1) && finiteAndNormal (loop.apY1) && finiteAndNormal (loop.lossY1);
}
} // namespace

TEST (Strike, ContactWindowIsFourMilliseconds)
{
    // The window is counted in internal samples: 384 is 4 ms at 96 kHz and 352 about 4 ms at 88.2
    // kHz, the internal rates these counts imply for the three hosts.
    for (const auto& [rate, window] : { std::pair { 48000.0, 384 }, std::pair { 44100.0, 352 }, std::pair { 96000.0, 384 } })
    {
        auto engine = preparedEngine (rate);
        // A strike only arms the contact: the force and the count of contact steps start at zero,
        // and the course is marked both active and struck.
        Access::strike (*engine, 4, 0.5f);
        EXPECT_EQ (Access::course (*engine, 4).contactCountdown, window) << rate;
        EXPECT_EQ (Access::course (*engine, 4).force, 0.0);
        EXPECT_EQ (Access::course (*engine, 4).contactSteps, 0);
        EXPECT_TRUE (Access::course (*engine, 4).active);
        EXPECT_TRUE (Access::course (*engine, 4).struck);
    }
}

TEST (Strike, HandsAlternateAcrossCoursesAndStrikes)
{
    EngineParams p;
    // Variation is off, so hand mass and stiffness are the plain per-hand values with no random
    // scaling.
    p.variation = 0.0f;
    auto engine = preparedEngine (48000.0, p);
    // A fresh engine has made no strikes, so the first strike is at count 0 and goes to the right
    // hand.
    ASSERT_EQ (engine->getStrikeCount(), 0);

    // Course 3 is struck twice in a row to show that the hand follows the strike count, not the
    // course.
    const int courses[] = { 3, 3, 17, 0, 25 };
    for (int i = 0; i < 5; ++i)
    {
        Access::strike (*engine, courses[i], 0.6f);
        const auto& c = Access::course (*engine, courses[i]);
        // Even counts are the right hand, with mass 0.0011 and stiffness 2.3e6. Odd counts are the
        // left, with 0.00092 and 1.8e6. The stiffnesses are 2e6 times 1.15 and 0.9.
        const bool right = i % 2 == 0;
        EXPECT_EQ (c.hammerMass, right ? 0.0011 : 0.00092) << i;
        EXPECT_DOUBLE_EQ (c.stiffness, right ? 2300000.0 : 1800000.0) << i;
        EXPECT_EQ (c.exponent, 1.5);
        // Every strike raises the count by one, whatever the course.
        EXPECT_EQ (engine->getStrikeCount(), i + 1);
    }
}

TEST (Strike, ToneScalesTheStiffness)
{
    // Stiffness scales by 10^(0.6 tone): tone -1 gives 10^-0.6 ≈ 0.2512 and tone 1 gives 10^0.6 ≈
    // 3.981, applied to the right hand's 2.3e6.
    for (const auto& [tone, scale] : { std::pair { -1.0f, 0.251188643150958 }, std::pair { 1.0f, 3.98107170553497 } })
    {
        EngineParams p;
        p.variation = 0.0f;
        p.tone = tone;
        auto engine = preparedEngine (48000.0, p);
        Access::strike (*engine, 0, 0.5f);
        // The tolerance is one part per million of 2.3e6.
        EXPECT_NEAR (Access::course (*engine, 0).stiffness, 2300000.0 * scale, 1e-6 * 2300000.0) << tone;
    }
}

TEST (Strike, DrawsInTheSpecifiedOrder)
{
    EngineParams p;
    p.variation = 0.6f;
    p.tone = 0.3f;
    p.velCurve = 0.4f;
    p.stroke = 0.5f;

    // A course counts as ringing when peakPrev is non-zero. The strike then skips the
    // strike-position draw, so both cases are run.
    for (bool ringing : { false, true })
    {
        auto engine = preparedEngine (48000.0, p);
        const int k = 12;
        auto& course = Access::course (*engine, k);
        course.peakPrev = ringing ? 1e-3f : 0.0f;
        // Kept to show that a ringing course keeps its strike position and split delay unchanged.
        const double pointBefore = course.strikePos;
        const int splitBefore = course.strings[1].lineA.delay;

        // The generator state is set directly so the strike's draws can be replayed from the same
        // state with ReferenceRandom.
        const std::uint32_t seed = 0x2545F491u;
        Access::strikeRng (*engine) = seed;
        Access::strikeCount (*engine) = 1; // the second hand
        Access::strike (*engine, k, 0.7f);

        // The replay must draw in the engine's order: speed, stiffness, three string gains, two
        // onset delays, the strike position only when not ringing, then the knock pitch.
        Reference ref { seed };
        const double r1 = ref.r();
        const double r2 = ref.r();
        const double u3 = ref.u(), u4 = ref.u(), u5 = ref.u();
        const double u6 = ref.u(), u7 = ref.u();
        const double r8 = ringing ? 0.0 : ref.r();
        const double r9 = ref.r();
        // Equal generator states show the strike made exactly these draws: nine on a still course,
        // eight on a ringing one.
        EXPECT_EQ (Access::strikeRng (*engine), ref.state) << "draw count, ringing " << ringing;

        // The float 0.6 widened to double, so the expected values use exactly the number stored in
        // p.variation.
        const double var = 0.6f;
        // Each string's gain is 1 - 0.24 u here, so u = 0.5 gives 0.88; gainSum is the three gains
        // added.
        EXPECT_FLOAT_EQ (course.stringGain[0], static_cast<float> (1.0 - 0.4 * var * u3));
        EXPECT_FLOAT_EQ (course.stringGain[1], static_cast<float> (1.0 - 0.4 * var * u4));
        EXPECT_FLOAT_EQ (course.stringGain[2], static_cast<float> (1.0 - 0.4 * var * u5));
        EXPECT_FLOAT_EQ (course.gainSum, course.stringGain[0] + course.stringGain[1] + course.stringGain[2]);
        // String 0 always starts at once. The others wait 0.0006 * 96000 * 0.6 * u = 34.56 u
        // samples, truncated, so u = 0.5 gives 17.
        EXPECT_EQ (course.onsetDelay[0], 0);
        EXPECT_EQ (course.onsetDelay[1], static_cast<int> (0.0006 * 96000.0 * var * u6));
        EXPECT_EQ (course.onsetDelay[2], static_cast<int> (0.0006 * 96000.0 * var * u7));

        if (ringing)
        {
            EXPECT_EQ (course.strikePos, pointBefore);
            EXPECT_EQ (course.strings[1].lineA.delay, splitBefore);
        }
        else
        {
            // A still course moves its strike point by the factor 1 + 0.15 variation r8 around
            // strikeBase. Each string's first line then gets round(intDelay * strikePos / 2), at
            // least 1, so intDelay 200 and strikePos 0.1 give 10.
            EXPECT_NEAR (course.strikePos, course.strikeBase * (1.0 + 0.15 * var * r8), 1e-12);
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_EQ (course.strings[i].strikePos, course.strikePos);
                EXPECT_EQ (course.strings[i].lineA.delay,
                           std::max (1L, std::lround (course.designs[i].intDelay * course.strikePos * 0.5)));
            }
            EXPECT_EQ (course.glideRefresh, 1.0e9f);
        }

        const double factor = 0.9; // strike count 1: the second hand
        // Stiffness is 2e6 * 10^(0.6 tone), times the hand factor and 1 + 0.2 variation r2. With
        // tone 0.3 the first part is 2e6 * 10^0.18 ≈ 3.03e6.
        EXPECT_NEAR (course.stiffness, 2000000.0 * std::pow (10.0, 0.6 * p.tone) * factor * (1.0 + 0.2 * var * r2), 1e-3);
        EXPECT_EQ (course.hammerMass, 0.00092);
        // Mallet speed is drawn with r1, and the mallet starts at -v / 96000, one internal step of
        // travel at that speed before zero.
        const double v = malletSpeed (0.7f, p.velCurve, var, r1);
        EXPECT_NEAR (course.hammerVel, v, 1e-12);
        EXPECT_NEAR (course.hammerPos, -v / 96000.0, 1e-15);

        // The new knock voice is found by its full 3360-sample countdown, 70 ms at 48 kHz.
        const int voice = freshVoice (*engine, 3360);
        ASSERT_GE (voice, 0);
        const auto& knock = Access::knockVoice (*engine, voice);
        // The knock centre is 900 Hz times 1 + 0.2 r9, not scaled by variation, to within 0.05 Hz.
        EXPECT_NEAR (knockCentre (knock, 48000.0), 900.0 * (1.0 + 0.2 * r9), 0.05);
        // Knock amplitude is half the squared mallet speed times the velocity, 0.7 here.
        EXPECT_FLOAT_EQ (knock.amp, static_cast<float> (v * v * 0.5 * 0.7));
        EXPECT_EQ (knock.pan, course.pan);
    }
}

TEST (Strike, VelocityToMalletSpeedAndGlide)
{
    EngineParams p;
    p.variation = 0.0f;
    auto engine = preparedEngine (48000.0, p);
    // Velocities outside [0, 1] clamp to the end speeds 0.25 and 3.5, and NaN gives the slowest
    // speed, 0.25.
    const struct
    {
        float velocity;
        double speed;
    } cases[] = { { 0.0f, 0.25 }, { 1.0f, 3.5 }, { -3.0f, 0.25 }, { 7.0f, 3.5 }, { std::nanf (""), 0.25 } };
    for (const auto& c : cases)
    {
        // Glide is cleared before each strike, so each case shows the glide that one strike adds.
        Access::course (*engine, 8).glide = 0.0f;
        Access::strike (*engine, 8, c.velocity);
        EXPECT_NEAR (Access::course (*engine, 8).hammerVel, c.speed, 1e-12) << c.velocity;
        // Glide added is 6 cents times the squared speed relative to full speed, so speed 0.25
        // gives 6 / 196 ≈ 0.031 cents.
        const float g = static_cast<float> (c.speed / 3.5);
        EXPECT_FLOAT_EQ (Access::course (*engine, 8).glide, 6.0f * g * g);
    }

    // Glide accumulates up to 6 cents.
    Access::strike (*engine, 8, 1.0f);
    // The NaN case left about 0.031 cents. Adding 6 more would pass the limit, and the total is
    // held at exactly 6.
    EXPECT_EQ (Access::course (*engine, 8).glide, 6.0f);

    // The velocity curve bends the response: softer below 0, harder above.
    auto speedAt = [&] (float curve) {
        // velCurve is changed in the engine's live parameters, and the following strike reads it
        // without a retune.
        Access::params (*engine).velCurve = curve;
        Access::strike (*engine, 8, 0.5f);
        return Access::course (*engine, 8).hammerVel;
    };
    // Each of these strikes is at velocity 0.5 with no variation, so only the curve differs
    // between the three speeds.
    const double soft = speedAt (-1.0f), even = speedAt (0.0f), hard = speedAt (1.0f);
    EXPECT_LT (soft, even);
    EXPECT_LT (even, hard);
    // With curve 0 the exponent is 1, so y = 0.5 and the speed is about 1.81.
    EXPECT_NEAR (even, malletSpeed (0.5, 0.0, 0.0, 0.0), 1e-12);
}

TEST (Strike, WithoutVariationEverythingButTheKnockIsFixed)
{
    EngineParams p;
    p.variation = 0.0f;
    auto engine = preparedEngine (48000.0, p);
    std::vector<double> knockFrequencies;
    // Four strikes on one course: every value scaled by variation stays fixed, while the knock
    // pitch, which is not scaled by it, still changes.
    for (int i = 0; i < 4; ++i)
    {
        Access::strike (*engine, 6, 0.8f);
        const auto& c = Access::course (*engine, 6);
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ (c.stringGain[s], 1.0f);
        EXPECT_EQ (c.gainSum, 3.0f);
        EXPECT_EQ (c.onsetDelay[1], 0);
        EXPECT_EQ (c.onsetDelay[2], 0);
        EXPECT_EQ (c.strikePos, c.strikeBase);
        const int voice = freshVoice (*engine, 3360);
        ASSERT_GE (voice, 0);
        const double fk = knockCentre (Access::knockVoice (*engine, voice), 48000.0);
        // 900 Hz ± 20% bounds the knock centre, with 0.01 Hz slack for recovering it from
        // coefficients.
        EXPECT_GE (fk, 720.0 - 0.01);
        EXPECT_LE (fk, 1080.0 + 0.01);
        knockFrequencies.push_back (fk);
    }
    // Successive knocks must differ, which shows the pitch draw still runs at zero variation.
    EXPECT_NE (knockFrequencies[0], knockFrequencies[1]);
    EXPECT_NE (knockFrequencies[1], knockFrequencies[2]);
}

TEST (KnockVoice, ConstantsFollowTheHostRate)
{
    // The knock lasts 0.07 s of host samples: 3360 at 48 kHz, 3087 at 44.1 kHz and 6720 at 96 kHz.
    for (const auto& [rate, length] : { std::pair { 48000.0, 3360 }, std::pair { 44100.0, 3087 }, std::pair { 96000.0, 6720 } })
    {
        auto engine = preparedEngine (rate);
        Access::strike (*engine, 20, 0.9f);
        const int v = freshVoice (*engine, length);
        ASSERT_GE (v, 0) << rate;
        const auto& voice = Access::knockVoice (*engine, v);
        // Over the knock's 0.07 s the decay factor falls by e^-6.91, about 1/1000 or 60 dB; the
        // attack has a 5 ms time constant.
        EXPECT_FLOAT_EQ (voice.decay, static_cast<float> (std::exp (-6.91 / (0.07 * rate))));
        EXPECT_FLOAT_EQ (voice.attack, static_cast<float> (std::exp (-1.0 / (0.005 * rate))));
        // A new voice starts with attackEnv at 1 and both resonator states at zero.
        EXPECT_EQ (voice.attackEnv, 1.0f);
        EXPECT_EQ (voice.s1, 0.0f);
        EXPECT_EQ (voice.s2, 0.0f);
        EXPECT_EQ (voice.pan, Access::course (*engine, 20).pan);

        // A two-pole resonator whose pole radius is e^(-w / 1.4), with unit
        // gain scaled by sqrt(0.7) / 2 (1 - R^2), and by sqrt(48000 / rate),
        // which keeps the power it passes from the noise as at 48 kHz.
        const auto resonator = Access::resonatorOf (voice);
        const double radius = std::sqrt (static_cast<double> (resonator.a2));
        const double w = std::acos (-static_cast<double> (resonator.a1) / (2.0 * radius));
        // The pole radius must follow the pole angle, and the gain must include sqrt(48000 /
        // rate), e.g. sqrt(0.5) at 96 kHz.
        EXPECT_NEAR (radius, std::exp (-w / 1.4), 1e-6);
        EXPECT_NEAR (resonator.gain, 0.5 * (1.0 - radius * radius) * std::sqrt (0.7) * std::sqrt (48000.0 / rate), 1e-6);
    }
}

TEST (KnockVoice, PlaysItsLengthFromOneSharedNoiseSequence)
{
    auto engine = preparedEngine (48000.0);
    Access::strike (*engine, 30, 1.0f);
    const int v = freshVoice (*engine, 3360);
    ASSERT_GE (v, 0);
    // The knock generator's state just after the strike is the starting point for the replay
    // below.
    const std::uint32_t before = Access::knockRng (*engine);

    std::vector<float> out;
    // Runs 200 samples past the knock's length to see that it falls silent.
    for (int i = 0; i < 3360 + 200; ++i)
    {
        float l = 0.0f, r = 0.0f;
        Access::tickKnockVoices (*engine, l, r);
        out.push_back (l + r);
        const float pan = Access::knockVoice (*engine, v).pan;
        // Where the pan lies strictly between 0 and 1, left and right must stand in the ratio pan
        // : 1 - pan, checked relative to the sample's size.
        if (pan > 0.0f && pan < 1.0f)
        {
            ASSERT_NEAR (l * (1.0f - pan), r * pan, 1e-6f * (std::abs (l) + std::abs (r)));
        }
    }

    // Over 3560 ticks the shared generator advanced by exactly 3360 u draws: one per sample while
    // the voice sounded and none after.
    Reference ref { before };
    for (int i = 0; i < 3360; ++i)
        ref.u();
    EXPECT_EQ (Access::knockRng (*engine), ref.state);
    EXPECT_EQ (Access::knockVoice (*engine, v).remaining, 0);

    // Fades in from exactly nothing, is loud after a few milliseconds, is
    // some 60 dB down at the end, then silent.
    EXPECT_EQ (out[0], 0.0f);
    auto rms = [&] (int from, int to) {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += static_cast<double> (out[i]) * out[i];
        return std::sqrt (sum / (to - from));
    };
    // Early is 5 to 15 ms into the knock; late is its last 5 ms.
    const double early = rms (240, 720);
    const double late = rms (3360 - 240, 3360);
    EXPECT_GT (early, 0.0);
    // Late must lie between 40 and 60 dB below early.
    EXPECT_LT (late, early * 1e-2);
    EXPECT_GT (late, early * 1e-3);
    for (int i = 3360; i < 3560; ++i)
        ASSERT_EQ (out[i], 0.0f);
}

TEST (KnockVoice, SoundsTheSameAtEveryRate)
{
    // Two hundred knocks, each heard alone, have the same power at every host rate as at 48 kHz, and
    // the same balance over the octaves from 75 Hz to 9.6 kHz (above them the knock is some 30 dB
    // below its loudest octave). The strikes draw the same speeds and pitches at every rate; only the
    // noise differs, and over so many knocks its chance shows as a few tenths of a decibel.
    const double edges[] = { 75.0, 150.0, 300.0, 600.0, 1200.0, 2400.0, 4800.0, 9600.0 };
    constexpr int bands = 7;
    constexpr int strikes = 200;
    const double rates[] = { 48000.0, 44100.0, 96000.0, 192000.0 };
    double reference[bands + 1] {};
    for (double rate : rates)
    {
        EngineParams p;
        p.stroke = 1.0f;
        auto engine = preparedEngine (rate, p);
        const int length = static_cast<int> (0.08 * rate); // longer than a knock
        // The FFT needs a power-of-two size, so the 0.08 s of samples is zero-padded, e.g. 3840
        // samples at 48 kHz become 4096.
        const size_t n = lyrelle::test::nextPowerOfTwo (static_cast<size_t> (length));
        double power[bands + 1] {}; // the octaves, then the whole signal; energy per sample
        for (int s = 0; s < strikes; ++s)
        {
            Access::strike (*engine, 20, 0.8f);
            std::vector<std::complex<double>> x (n);
            for (int i = 0; i < length; ++i)
            {
                float l = 0.0f, r = 0.0f;
                Access::tickKnockVoices (*engine, l, r);
                x[static_cast<size_t> (i)] = static_cast<double> (l) + static_cast<double> (r);
                // This is the mean square per sample across all strikes and samples.
                power[bands] += std::norm (x[static_cast<size_t> (i)]) / (strikes * length);
            }
            lyrelle::test::referenceFft (x);
            // Bins 1 to n/2 - 1 are doubled for their negative-frequency twins and divided by n.
            // By Parseval's relation this puts the band sums in the same energy per sample as the
            // whole-signal power.
            for (size_t k = 1; k < n / 2; ++k)
            {
                // Bin k lies at k * rate / n Hz; at 48 kHz with n = 4096 each bin is about 11.7 Hz
                // wide.
                const double f = static_cast<double> (k) * rate / static_cast<double> (n);
                for (int b = 0; b < bands; ++b)
                    if (f >= edges[b] && f < edges[b + 1])
                        power[b] += 2.0 * std::norm (x[k]) / (static_cast<double> (n) * strikes * length);
            }
        }

        double db[bands + 1];
        for (int b = 0; b <= bands; ++b)
        {
            db[b] = 10.0 * std::log10 (power[b]);
            // 48 kHz comes first in rates, so the reference is filled before any other rate is
            // compared; the 48 kHz pass compares with itself.
            if (rate == 48000.0)
                reference[b] = db[b];
        }
        std::printf ("  %6.0f Hz against 48 kHz: level %+5.2f dB, octaves", rate, db[bands] - reference[bands]);
        for (int b = 0; b < bands; ++b)
            std::printf (" %+5.2f", db[b] - reference[b]);
        std::printf ("\n");

        // The tolerance is 0.5 dB on the whole signal and 1 dB per octave.
        EXPECT_NEAR (db[bands], reference[bands], 0.5) << rate << " Hz";
        for (int b = 0; b < bands; ++b)
            EXPECT_NEAR (db[b], reference[b], 1.0) << rate << " Hz, from " << edges[b] << " Hz";
    }
}

// More strikes at once than there are voices: each voice sounds, from its first sample, the
// resonator of the last strike that took it, whatever strikes took it before that, and whatever
// it sounded before.
TEST (KnockVoice, AVoiceTakenAgainBeforeItSoundsPlaysTheLastStrike)
{
    auto engine = preparedEngine (48000.0);
    constexpr int voices = SantoorEngine::numKnockVoices;
    // Starts as many knocks as there are voices, on courses counting down from 43, at a low
    // velocity.
    for (int k = 0; k < voices; ++k)
        Access::strike (*engine, 43 - k, 0.2f);
    // 64 ticks let those voices sound before they are taken again.
    for (int i = 0; i < 64; ++i)
    {
        float l = 0.0f, r = 0.0f;
        Access::tickKnockVoices (*engine, l, r);
    }

    std::vector<SantoorEngine::KnockVoice> expected (voices);
    std::vector<int> takenBy (voices, -1), takes (voices, 0);
    // Strikes on courses 0 to 43 now take voices while those voices are still sounding.
    for (int k = 0; k < 44; ++k)
    {
        std::vector<SantoorEngine::KnockVoice> before (voices);
        for (int v = 0; v < voices; ++v)
            before[v] = Access::knockVoice (*engine, v);
        // Since 7 and 44 share no factor, (7k) % 44 runs over all 44 values. Each strike thus gets
        // its own velocity from 0.5 to 0.93, and so its own amp, which makes every take visible.
        Access::strike (*engine, k, 0.5f + 0.01f * static_cast<float> ((k * 7) % 44));
        // A voice counts as taken when its frequency or amp changed. Its expected resonator is
        // what resonatorOf gives after that strike, and each later take overwrites it.
        for (int v = 0; v < voices; ++v)
            if (const auto& now = Access::knockVoice (*engine, v); now.frequency != before[v].frequency || now.amp != before[v].amp)
            {
                expected[v] = Access::resonatorOf (Access::knockVoice (*engine, v));
                takenBy[v] = k;
                ++takes[v];
            }
    }
    // These check the setup: every voice is retaken, and at least one twice, or the later checks
    // would show nothing.
    ASSERT_EQ (std::count (takes.begin(), takes.end(), 0), 0) << "every voice that had sounded is taken again";
    ASSERT_GT (std::count_if (takes.begin(), takes.end(), [] (int n) { return n >= 2; }), 0) << "no voice was taken twice";

    float l = 0.0f, r = 0.0f;
    // One tick must settle every pending resonator to its last strike's coefficients, bit for bit.
    Access::tickKnockVoices (*engine, l, r);
    for (int v = 0; v < voices; ++v)
    {
        const auto& voice = Access::knockVoice (*engine, v);
        EXPECT_FALSE (voice.resonatorPending) << v;
        EXPECT_EQ (voice.a1, expected[v].a1) << "voice " << v << ", last taken by course " << takenBy[v];
        EXPECT_EQ (voice.a2, expected[v].a2) << v;
        EXPECT_EQ (voice.gain, expected[v].gain) << v;
    }
}

TEST (KnockVoice, ChoiceTakesIdleVoicesOrTheQuietest)
{
    auto engine = preparedEngine (48000.0);
    auto voice = [&] (int v) -> SantoorEngine::KnockVoice& { return Access::knockVoice (*engine, v); };
    // Marks every voice as sounding, with 100 samples left and the amp that ampOf gives.
    auto allSounding = [&] (auto ampOf) {
        for (int v = 0; v < SantoorEngine::numKnockVoices; ++v)
        {
            voice (v).remaining = 100;
            voice (v).amp = ampOf (v);
        }
    };

    // All sounding: the smallest amp, the first of equals.
    allSounding ([] (int v) { return 1.0f + v; });
    // Amps rise from 1 with the voice index, but voices 7 and 12 are lowered to an equal 0.1.
    // Voice 7, the first of the two, must be taken.
    voice (7).amp = 0.1f;
    voice (12).amp = 0.1f;
    Access::strike (*engine, 2, 0.5f);
    // A taken voice restarts with the full 3360-sample countdown.
    EXPECT_EQ (voice (7).remaining, 3360);
    EXPECT_EQ (voice (12).remaining, 100);

    // Idle voices are taken as met, so normally the last idle one ...
    allSounding ([] (int) { return 1.0f; });
    // All amps are 1, with voices 4 and 15 idle; 15 is taken and 4 stays idle.
    voice (4).remaining = 0;
    voice (15).remaining = 0;
    Access::strike (*engine, 2, 0.5f);
    EXPECT_EQ (voice (15).remaining, 3360);
    EXPECT_EQ (voice (4).remaining, 0);

    // ... unless a sounding voice after it is quieter than that idle voice's last amp.
    allSounding ([] (int) { return 1.0f; });
    // allSounding has reset the voice taken above as well. Idle voice 15 keeps an amp of 0.5, and
    // sounding voice 20 at 0.2 is quieter, so 20 is taken.
    voice (15).remaining = 0;
    voice (15).amp = 0.5f;
    voice (20).amp = 0.2f;
    Access::strike (*engine, 2, 0.5f);
    EXPECT_EQ (voice (20).remaining, 3360);
    EXPECT_EQ (voice (15).remaining, 0);
}

TEST (Contact, SolverStaysInItsBracketAndSolvesHertzsLaw)
{
    // Over the engine's range: compliances from the stiffest treble course at
    // 192 kHz to the softest bass course at 88.2 kHz, stiffnesses over every
    // tone, hand and variation, compressions up to a full-speed step.
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (int i = 0; i < 20000; ++i)
    {
        // Compressions run from 1e-10 to about 5e-5, compliances from about 1.6e-6 to 3.2e-5,
        // stiffnesses from about 3.2e5 to 1.3e7.
        const double delta0 = std::pow (10.0, -10.0 + 5.7 * unit (rng));
        const double j = std::pow (10.0, -5.8 + 1.3 * unit (rng));
        const double k = std::pow (10.0, 5.5 + 1.6 * unit (rng));
        // Three times in ten the previous force is -1, the absent case; otherwise it ranges from
        // 1e-3 to 1e2.
        const double previous = unit (rng) < 0.3 ? -1.0 : std::pow (10.0, -3.0 + 5.0 * unit (rng));
        const double f = Access::solveContactForce (delta0, j, k, 1.5, previous);
        ASSERT_TRUE (std::isfinite (f));
        ASSERT_GE (f, 0.0);
        // The bracket is [0, delta0 / J]: at its top the compression delta0 - J f is zero, so the
        // force can be no larger.
        ASSERT_LE (f, delta0 / j);
        // g is Hertz's law at the compression this force leaves. f must equal it within one part
        // per million, plus 1e-6 absolute near zero force.
        const double g = k * std::pow (std::max (0.0, delta0 - j * f), 1.5);
        EXPECT_LE (std::abs (f - g), 1e-6 * (g + 1.0)) << delta0 << " " << j << " " << k << " " << previous;
    }

    // Far outside it the answer may be rough after 30 passes, but it stays
    // a force within the bracket.
    for (int i = 0; i < 20000; ++i)
    {
        // Here every input spans many decades, far past the engine's range.
        const double delta0 = std::pow (10.0, -30.0 + 30.0 * unit (rng));
        const double j = std::pow (10.0, -12.0 + 12.0 * unit (rng));
        const double k = std::pow (10.0, 12.0 * unit (rng));
        const double previous = std::pow (10.0, -20.0 + 40.0 * unit (rng));
        const double f = Access::solveContactForce (delta0, j, k, 1.5, previous);
        ASSERT_TRUE (std::isfinite (f)) << delta0 << " " << j << " " << k << " " << previous;
        ASSERT_GE (f, 0.0);
        ASSERT_LE (f, delta0 / j);
    }
}

TEST (Contact, RoundingBelowZeroCompressionGivesNoNaN)
{
    // Find a step where the bracket's upper end leaves a compression that
    // rounds below zero: delta0 - J (delta0 / J) < 0.
    const double j = 1.4930000000000001e-05;
    // Scans delta0 upward from 3e-5 in steps of one part per million until rounding makes delta0 -
    // J (delta0 / J) negative for this J.
    double delta0 = 0.0;
    for (int i = 1; i < 100000 && delta0 == 0.0; ++i)
    {
        const double d = 3.0e-5 * (1.0 + i * 1.0e-6);
        if (d - j * (d / j) < 0.0)
            delta0 = d;
    }
    ASSERT_GT (delta0, 0.0);

    // Each start is at or past the top of the bracket, infinite, or NaN. std::pow of a negative
    // compression to 1.5 is NaN, yet the result must be finite and in the bracket.
    for (double previous : { 1e300, delta0 / j, std::numeric_limits<double>::infinity(), std::nan ("") })
    {
        const double f = Access::solveContactForce (delta0, j, 2.3e6, 1.5, previous);
        EXPECT_TRUE (std::isfinite (f)) << previous;
        EXPECT_GE (f, 0.0);
        EXPECT_LE (f, delta0 / j);
    }
}

namespace
{
// The widths of vector the contact solve can run in on this processor.
struct Width
{
    // units selects the vector path, and name labels failures.
    lyrelle::VectorUnits units;
    const char* name;
};

std::vector<Width> widthsHere()
{
    // The baseline width is always listed; the AVX and AVX-512 widths only when the processor
    // reports them.
    std::vector<Width> widths { { lyrelle::VectorUnits::baseline, "baseline" } };
    if (lyrelle::processorHasAvx())
        widths.push_back ({ lyrelle::VectorUnits::avx, "256-bit" });
    if (lyrelle::processorHasAvx512())
        widths.push_back ({ lyrelle::VectorUnits::avx512, "512-bit" });
    return widths;
}
} // namespace

TEST (Contact, ForcesSolvedSideBySideAreTheScalarSolversBits)
{
    // Contacts inside the engine's range and far outside it, a previous force that is absent,
    // beyond the bracket, infinite or NaN, and neighbours that need very different numbers of
    // passes: every lane must come out as the scalar solver's answer, bit for bit, whatever
    // stands beside it, whether it falls in a full group or in the padded remainder, and in
    // the baseline vectors as in the 256-bit ones where this processor has them.
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const double specialPrevious[] { -1.0, 0.0, 1e300, std::numeric_limits<double>::infinity(), std::nan ("") };

    for (int round = 0; round < 3000; ++round)
    {
        // count cycles through 1 to 19, so lanes fall both in full groups and in every size of
        // remainder for each width.
        const int count = 1 + round % 19;
        double delta0[19], j[19], k[19], previous[19], force[19];
        for (int c = 0; c < count; ++c)
        {
            // One lane in five takes inputs from the wide range, so neighbouring lanes need very
            // different numbers of passes.
            const bool wild = unit (rng) < 0.2;
            delta0[c] = wild ? std::pow (10.0, -30.0 + 30.0 * unit (rng)) : std::pow (10.0, -10.0 + 5.7 * unit (rng));
            j[c] = wild ? std::pow (10.0, -12.0 + 12.0 * unit (rng)) : std::pow (10.0, -5.8 + 1.3 * unit (rng));
            k[c] = wild ? std::pow (10.0, 12.0 * unit (rng)) : std::pow (10.0, 5.5 + 1.6 * unit (rng));
            const double pick = unit (rng);
            // 15% of previous forces are special values, 35% lie inside the bracket, and the rest
            // range from 1e-3 to 1e2.
            previous[c] = pick < 0.15  ? specialPrevious[static_cast<int> (unit (rng) * 5.0) % 5]
                          : pick < 0.5 ? delta0[c] / j[c] * unit (rng)
                                       : std::pow (10.0, -3.0 + 5.0 * unit (rng));
        }
        for (const Width width : widthsHere())
        {
            Access::solveContactForces (delta0, j, k, previous, force, count, width.units);
            for (int c = 0; c < count; ++c)
            {
                const double expected = Access::solveContactForce (delta0[c], j[c], k[c], 1.5, previous[c]);
                // memcmp compares the bits, so a NaN, or a zero of the other sign, counts as a
                // difference where == would not.
                ASSERT_EQ (std::memcmp (&force[c], &expected, sizeof (double)), 0)
                    << "lane " << c << " of " << count << " (" << width.name << "): " << force[c] << " != " << expected;
            }
        }
    }
}

TEST (Contact, ALaneWithoutCompressionGetsNoForceBesideOnesThatDo)
{
    // A mallet that is not pressed into the strings (no compression, or a gap) asks for no force,
    // whatever force it had before; its neighbours still get the scalar solver's answer.
    const double delta0[] { 0.0, 1e-6, -1e-6, 2e-6, -0.0, 1e-6, 0.0 };
    const double j[] { 1e-5, 1e-5, 1e-5, 2e-5, 1e-5, 1e-5, 1e-5 };
    const double k[] { 2e6, 2e6, 2e6, 3e6, 2e6, 2e6, 2e6 };
    const double previous[] { 5.0, 0.0, 7.0, 1.0, std::numeric_limits<double>::infinity(), std::nan (""), -2.0 };
    constexpr int count = 7;

    for (const Width width : widthsHere())
    {
        double force[count];
        Access::solveContactForces (delta0, j, k, previous, force, count, width.units);
        for (int c = 0; c < count; ++c)
        {
            // Lanes without positive compression must hold exactly +0.0; the memcmp would catch
            // -0.0.
            const double expected = delta0[c] > 0.0 ? Access::solveContactForce (delta0[c], j[c], k[c], 1.5, previous[c]) : 0.0;
            EXPECT_EQ (std::memcmp (&force[c], &expected, sizeof (double)), 0)
                << "lane " << c << " (" << width.name << "): " << force[c] << " != " << expected;
        }
    }
}

TEST (Contact, MalletBouncesOffAndClosesItsWindow)
{
    auto engine = preparedEngine (48000.0);
    const int k = 9;
    Access::strike (*engine, k, 0.8f);
    auto& c = Access::course (*engine, k);
    // Incoming speed and hand mass are kept for the momentum check after the contact.
    const double vIn = c.hammerVel;
    const double mass = c.hammerMass;

    double impulse = 0.0;
    int samples = 0;
    // The 1000-sample cap ends the loop if the window never closes.
    while (c.contactCountdown > 0 && samples < 1000)
    {
        float l = 0.0f, r = 0.0f;
        ReferenceCourseTick::tickCourses (*engine, &l, &r, 0.06f);
        ASSERT_GE (c.force, 0.0);
        ASSERT_TRUE (std::isfinite (c.force));
        // Impulse is the force summed over the course's time step dt.
        impulse += c.force * c.dt;
        ++samples;
    }
    // 384 is the full 4 ms window, so ending sooner shows the mallet left and the countdown was
    // cut short.
    EXPECT_LT (samples, 384); // the window closed early: the mallet left
    EXPECT_GT (c.contactSteps, 0);
    const double vOut = c.hammerVel;
    EXPECT_LT (vOut, 0.0);
    EXPECT_LT (-vOut, vIn); // the strings kept some of the energy
    // Momentum balances: mass times the change in speed equals the summed impulse, to one part in
    // 1e9.
    EXPECT_NEAR (mass * (vIn - vOut), impulse, 1e-9 * mass * vIn);

    // After the window the mallet is left alone and injects nothing.
    const double pos = c.hammerPos;
    // 200 more ticks run with the window closed.
    for (int i = 0; i < 200; ++i)
    {
        float l = 0.0f, r = 0.0f;
        ReferenceCourseTick::tickCourses (*engine, &l, &r, 0.06f);
    }
    EXPECT_EQ (c.hammerPos, pos);
    EXPECT_EQ (c.hammerVel, vOut);
    for (int i = 0; i < 3; ++i)
        for (float v : c.injectRing[i])
            EXPECT_EQ (v, 0.0f);
}

TEST (CourseTick, ResonatingCourseRunsStringZeroAloneAndOutputsItsBridgeForce)
{
    auto engine = preparedEngine (48000.0);
    const int k = 15;
    auto& c = Access::course (*engine, k);
    // An active course that was not struck only resonates.
    c.active = true;
    c.struck = false;
    // Seeds every third sample of string 0's lineC with values from 0 to 0.06.
    for (std::size_t i = 0; i < c.strings[0].lineC.buffer.size(); i += 3)
        c.strings[0].lineC.buffer[i] = 0.01f * static_cast<float> (i % 7);
    // Strings 1 and 2 get a marker value of 7 in their inject rings, which must survive unchanged.
    for (int s = 1; s < 3; ++s)
        for (float& v : c.injectRing[s])
            v = 7.0f;
    const auto string1 = c.strings[1].lineC.buffer;
    const int fourthWrite = c.fourth.lineC.write;
    const int backWrite = c.back.lineC.write;

    for (int i = 0; i < 500; ++i)
    {
        // The wave about to leave string 0 is read before the tick, which must turn it into the
        // bridge force.
        const float arriving = c.strings[0].lineC.output();
        float l = 0.0f, r = 0.0f;
        ReferenceCourseTick::tickCourses (*engine, &l, &r, 0.06f);
        // Bridge force is the course impedance, as a float, times that wave. Left gets pan times
        // the force, and the two sides sum to the force.
        EXPECT_EQ (c.bridgeForce, static_cast<float> (c.impedance) * arriving);
        EXPECT_FLOAT_EQ (l + r, c.bridgeForce);
        EXPECT_EQ (l, c.pan * c.bridgeForce);
    }
    for (int s = 1; s < 3; ++s)
        for (float v : c.injectRing[s])
            EXPECT_EQ (v, 7.0f);
    // String 1's buffer and the write positions of fourth and back are unchanged, so those loops
    // did not run.
    EXPECT_EQ (c.strings[1].lineC.buffer, string1);
    EXPECT_EQ (c.fourth.lineC.write, fourthWrite);
    EXPECT_EQ (c.back.lineC.write, backWrite);
}

namespace
{
// Random play straight on the course tick: strikes on random courses with
// random playing parameters and occasional retunes, the bridge coupling as
// render would set it (or off), sympathetic courses switched on.
void randomPlay (double hostRate, bool coupling, int seconds, std::uint32_t seed)
{
    auto engine = preparedEngine (hostRate);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    // Play is counted in internal samples in 64-sample slices, and parameters change only between
    // slices.
    const int rate = static_cast<int> (engine->getInternalRate());
    const int slice = 64;
    bool bad = false;
    int strikes = 0;
    for (int t = 0; t < seconds * rate && ! bad; t += slice)
    {
        EngineParams& p = Access::params (*engine);
        // About one slice in 50 retunes through setParameters with random decay, spread and
        // strike. One retune in five also picks a random thaat from 0 to 10.
        if (unit (rng) < 0.02f)
        {
            EngineParams q = p;
            q.decay = 0.25f + 1.75f * unit (rng);
            q.spread = 2.0f * unit (rng);
            q.strike = 0.04f + 0.16f * unit (rng);
            if (unit (rng) < 0.2f)
                q.thaat = static_cast<int> (11 * unit (rng));
            engine->setParameters (q);
        }
        // About one slice in seven strikes, after tone, variation, velCurve and stroke are written
        // straight into the live parameters.
        if (unit (rng) < 0.15f)
        {
            p.tone = 2.0f * unit (rng) - 1.0f;
            p.variation = unit (rng);
            p.velCurve = 2.0f * unit (rng) - 1.0f;
            p.stroke = unit (rng);
            const int n = engine->getTuning().courseCount;
            // One strike event in ten is a six-course chord. Velocities run from -0.1 to 1.1, so
            // clamping is exercised.
            const int chord = unit (rng) < 0.1f ? 6 : 1;
            for (int i = 0; i < chord; ++i)
            {
                // The % n keeps the course index in range should n * unit round up to n.
                Access::strike (*engine, static_cast<int> (n * unit (rng)) % n, unit (rng) * 1.2f - 0.1f);
                ++strikes;
            }
        }

        const int n = engine->getTuning().courseCount;
        double onBridge = 0.0;
        for (int k = 0; k < n; ++k)
        {
            // With coupling, every idle course is switched on as a sounding but unstruck course.
            auto& c = Access::course (*engine, k);
            if (coupling && ! c.active)
            {
                c.active = true;
                c.struck = false;
            }
            // A struck course counts three times its impedance on the bridge, a resonating one
            // once, matching the three strings against string 0 alone.
            if (c.active)
                onBridge += (c.struck ? 3.0 : 1.0) * c.impedance;
        }
        const double a = coupling ? 0.006 : 0.0;
        // Coupling is 2a / (a * onBridge + 1), with a = 0.006 or 0; with nothing on the bridge it
        // would be 0.012.
        Access::bridgeCoupling (*engine) = static_cast<float> (2.0 * a / (onBridge * a + 1.0));

        for (int i = 0; i < slice; ++i)
        {
            float l = 0.0f, r = 0.0f;
            ReferenceCourseTick::tickCourses (*engine, &l, &r, coupling ? 0.4f : 0.0f);
            // The first non-finite, subnormal or over-1000 sample records a failure and ends the
            // run.
            if (! finiteAndNormal (l) || ! finiteAndNormal (r) || std::abs (l) > 1e3f)
            {
                ADD_FAILURE() << "sample " << t + i << " left " << l << " right " << r;
                bad = true;
                break;
            }
        }
    }
    // Each slice has a 15% chance of a strike, so seconds of slices should give far more than 100.
    EXPECT_GT (strikes, 100);

    // Every course, in use or not, must end with finite mallet state and clean loops.
    for (int k = 0; k < SantoorEngine::numCourses; ++k)
    {
        const auto& c = Access::course (*engine, k);
        EXPECT_TRUE (std::isfinite (c.force) && std::isfinite (c.hammerPos) && std::isfinite (c.contactPos)) << k;
        for (const Waveguide* loop : { &c.strings[0], &c.strings[1], &c.strings[2], &c.back, &c.fourth })
            EXPECT_TRUE (loopClean (*loop)) << "course " << k;
    }
}
} // namespace

TEST (CourseTick, RandomPlayStaysFiniteWithoutCoupling)
{
    randomPlay (48000.0, false, 3, 11);
}

TEST (CourseTick, RandomPlayStaysFiniteWithFullCoupling)
{
    randomPlay (48000.0, true, 4, 12);
    // 44.1 kHz is also run, with its own seed.
    randomPlay (44100.0, true, 3, 13);
}

TEST (CourseTick, ANegativeCompressionCannotPoisonTheBridge)
{
    // Put one course's mallet exactly where the bracket's upper end rounds to
    // a negative compression, with every course coupled through the bridge.
    auto engine = preparedEngine (48000.0);
    const int n = engine->getTuning().courseCount;
    // Every course is struck and run for 50 samples so that the strings ring and the bridge
    // carries their waves.
    for (int k = 0; k < n; ++k)
        Access::strike (*engine, k, 0.5f);
    for (int i = 0; i < 50; ++i)
    {
        float l = 0.0f, r = 0.0f;
        ReferenceCourseTick::tickCourses (*engine, &l, &r, 0.4f);
    }
    // Coupling is set after those ticks and holds for the rest of the test.
    Access::bridgeCoupling (*engine) = 0.004f;

    // Find a course and a compression whose bracket end rounds below zero:
    // delta0 - J (delta0 / J) < 0 for the course's compliance J.
    int chosen = -1;
    double delta0 = 0.0;
    for (int k = 0; k < n && chosen < 0; ++k)
    {
        const auto& c = Access::course (*engine, k);
        // J is rebuilt from the course's own fields as dt / zs + dt^2 / hammerMass, with zs twice
        // gainSum times impedance.
        const double zs = 2.0 * static_cast<double> (c.gainSum) * c.impedance;
        const double j = c.dt / zs + c.dt * c.dt / c.hammerMass;
        for (int i = 1; i < 20000 && chosen < 0; ++i)
        {
            // Candidate compressions step up from 2e-5 by one part per million; the first that
            // rounds below zero picks the course.
            const double d = 2.0e-5 * (1.0 + i * 1.0e-6);
            if (d - j * (d / j) < 0.0)
            {
                chosen = k;
                delta0 = d;
            }
        }
    }
    ASSERT_GE (chosen, 0);
    auto& c = Access::course (*engine, chosen);
    for (auto& s : c.strings)
        s.clear(); // no incoming wave: the compression is the mallet's alone
    ASSERT_GT (delta0, 0.0);
    // A live contact with the mallet at rest exactly at delta0, and a previous force of 1e300, far
    // past the bracket.
    c.contactCountdown = 10;
    c.contactSteps = 1;
    c.hammerPos = delta0;
    c.hammerVel = 0.0;
    c.contactPos = 0.0;
    c.force = 1e300;

    // 20000 ticks of the bridge-coupled engine must all give finite output.
    for (int i = 0; i < 20000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        ReferenceCourseTick::tickCourses (*engine, &l, &r, 0.4f);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
    }
    // String 0 of every course must be clean, since a bad value reaching the bridge would spread
    // to the others through the coupling.
    for (int k = 0; k < n; ++k)
        EXPECT_TRUE (loopClean (Access::course (*engine, k).strings[0])) << k;
}

TEST (CourseTick, NothingAllocatesAfterPreparation)
{
    {
        // A control scope first shows that the counter sees a plain vector allocation.
        lyrelle::test::AllocationScope control;
        std::vector<int> v (10);
        v[3] = 1;
        ASSERT_GE (control.allocations(), 1u); // the counter sees allocations
    }

    auto engine = preparedEngine (44100.0);
    // The scope opens after preparation, so the retune, strikes, coupling change and ticks that
    // follow must all run without allocating.
    lyrelle::test::AllocationScope scope;
    EngineParams p;
    p.decay = 0.4f;
    p.thaat = 10;
    Access::retune (*engine, p);
    for (int k = 0; k < 44; k += 3)
        Access::strike (*engine, k, 0.9f);
    Access::bridgeCoupling (*engine) = 0.003f;
    for (int i = 0; i < 2000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        ReferenceCourseTick::tickCourses (*engine, &l, &r, 0.4f);
        Access::tickKnockVoices (*engine, l, r);
    }
    EXPECT_EQ (scope.allocations(), 0u);
}
