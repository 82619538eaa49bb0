#include "engine/Decimator.h"
#include "engine/MathConstants.h"

#include "SineMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <vector>

using lyrelle::Decimator;

using lyrelle::test::db;
using lyrelle::pi;
using lyrelle::test::sineAmplitude;

namespace
{
constexpr int centre = 31;

// Zero-phase amplitude of the designed filter at f (in cycles per internal sample).
double amplitude (const Decimator& d, double f)
{
    double a = d.taps[centre];
    for (int t = 1; t <= centre; ++t)
        a += 2.0 * d.taps[(size_t) (centre + t)] * std::cos (2.0 * pi * f * t);
    return a;
}

} // namespace

TEST (Decimator, TapsAreSymmetricHalfBandWithUnitSum)
{
    const Decimator d;
    double sum = 0.0;
    for (int n = 0; n < Decimator::numTaps; ++n)
    {
        EXPECT_EQ (d.taps[(size_t) n], d.taps[(size_t) (Decimator::numTaps - 1 - n)]) << "tap " << n;
        sum += d.taps[(size_t) n];
        const int t = n - centre;
        if (t != 0 && t % 2 == 0)
            EXPECT_LT (std::fabs (d.taps[(size_t) n]), 1.0e-9f) << "even distance " << t << " from the centre";
        else
            EXPECT_GT (std::fabs (d.taps[(size_t) n]), 1.0e-6f) << "odd distance " << t << " carries the response";
    }
    EXPECT_NEAR (sum, 1.0, 1.0e-6);
    // Half of the DC gain sits in the centre tap; the rest of the sum deviates by the ripple.
    EXPECT_NEAR (d.taps[centre], 0.5, 2.0e-4);
}

// Kaiser's estimates for beta 8 over 62 intervals: about 81 dB of attenuation, equal
// ripple on both sides (about 1e-4, under 0.001 dB), transition from about 0.209 to
// 0.291 of the internal rate.
TEST (Decimator, ResponseMeasuredFromTapsMeetsKaiserEstimates)
{
    const Decimator d;
    double passRipple = 0.0, stopPeak = -1000.0;
    for (int i = 0; i <= 4000; ++i)
    {
        const double f = 0.2 * i / 4000.0;
        passRipple = std::fmax (passRipple, std::fabs (db (amplitude (d, f))));
        stopPeak = std::fmax (stopPeak, db (amplitude (d, 0.5 - f)));
    }
    std::printf ("[          ] passband ripple %.5f dB, stopband peak %.1f dB, centre tap %.8f\n", passRipple, stopPeak, d.taps[centre]);
    EXPECT_LT (passRipple, 0.002) << "passband 0 .. 0.2 fs ripple in dB";
    EXPECT_LT (stopPeak, -78.0) << "stopband 0.3 .. 0.5 fs peak in dB";

    // Half-band symmetry: A(f) + A(fs/2 - f) equals twice the centre tap, 1 at fs/4 crossing.
    EXPECT_NEAR (amplitude (d, 0.25), 0.5, 1.0e-6);
    for (double f : { 0.05, 0.15, 0.22, 0.24 })
        EXPECT_NEAR (amplitude (d, f) + amplitude (d, 0.5 - f), 2.0 * d.taps[centre], 1.0e-6) << f;
}

TEST (Decimator, ImpulseComesOutAsEveryOtherTapAcrossTheRingWrap)
{
    // An impulse in the later sample of a pair meets the taps of even index, one per
    // output; in the earlier sample, the odd ones (all zero except the centre).
    for (int startPos : { 0, 1, 61, 62 })
        for (bool inSecond : { false, true })
        {
            Decimator d;
            d.pos = startPos;
            std::vector<float> out;
            out.push_back (d.process (inSecond ? 0.0f : 1.0f, inSecond ? 1.0f : 0.0f));
            for (int m = 1; m < 80; ++m)
                out.push_back (d.process (0.0f, 0.0f));

            for (int m = 0; m < 80; ++m)
            {
                const int tap = inSecond ? 62 - 2 * m : 61 - 2 * m;
                const float expected = tap >= 0 ? d.taps[(size_t) tap] : 0.0f;
                EXPECT_EQ (out[(size_t) m], expected) << "start " << startPos << " second " << inSecond << " output " << m;
            }
        }
}

TEST (Decimator, PassesAudioAndRejectsWhatWouldAlias)
{
    // Internal rate 96 kHz into 48 kHz: 1 kHz and 19 kHz pass, 30 kHz (which would
    // fold to 18 kHz) and 40 kHz are stopped.
    struct Case
    {
        double hz;
        double minDb;
        double maxDb;
    };
    for (const Case c : { Case { 1000.0, -0.002, 0.002 }, Case { 19000.0, -0.002, 0.002 },
                          Case { 30000.0, -200.0, -78.0 }, Case { 40000.0, -200.0, -78.0 } })
    {
        Decimator d;
        const double f = c.hz / 96000.0;
        std::vector<float> out;
        for (int n = 0; n < 8000; ++n)
            out.push_back (d.process ((float) std::sin (2.0 * pi * f * (2 * n)), (float) std::sin (2.0 * pi * f * (2 * n + 1))));
        const double fOut = std::fmod (2.0 * f, 1.0); // the folded frequency at the output rate
        const double gain = db (sineAmplitude (out, 100, fOut > 0.5 ? 1.0 - fOut : fOut));
        std::printf ("[          ] %.0f Hz at 96 kHz: %.4f dB\n", c.hz, gain);
        EXPECT_GT (gain, c.minDb) << c.hz;
        EXPECT_LT (gain, c.maxDb) << c.hz;
    }
}

TEST (Decimator, ClearStateForgetsHistoryButKeepsTaps)
{
    Decimator d;
    const auto taps = d.taps;
    for (int n = 0; n < 40; ++n)
        d.process (1.0f, -0.5f);
    d.clearState();
    EXPECT_EQ (d.pos, 0);
    EXPECT_EQ (d.taps, taps);
    EXPECT_EQ (d.process (0.0f, 0.0f), 0.0f);
}

TEST (Decimator, BlockGivesTheSameBitsAsSampleBySample)
{
    // Blocks of every length the engine passes, across the ring wrap, then single steps again: both the
    // outputs and the history left behind must be those of one process call per pair.
    Decimator a;
    Decimator b;
    std::uint32_t state = 12345u;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (static_cast<std::int32_t> (state)) * 4.6566129e-10f;
    };
    for (int n : { 1, 3, 4, 7, 32, 64, 5, 31, 64, 2 })
    {
        std::vector<float> in (2 * (size_t) n);
        for (auto& x : in)
            x = noise();
        std::vector<float> blockOut ((size_t) n), stepOut ((size_t) n);
        a.processBlock (in.data(), blockOut.data(), n);
        for (int i = 0; i < n; ++i)
            stepOut[(size_t) i] = b.process (in[2 * (size_t) i], in[2 * (size_t) i + 1]);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (std::memcmp (&blockOut[(size_t) i], &stepOut[(size_t) i], sizeof (float)), 0) << n << " " << i;
        ASSERT_EQ (a.pos, b.pos) << n;
        ASSERT_EQ (std::memcmp (a.ring.data(), b.ring.data(), sizeof (float) * a.ring.size()), 0) << n;

        const float x0 = noise(), x1 = noise();
        const float fromBlock = a.process (x0, x1);
        const float fromSteps = b.process (x0, x1);
        ASSERT_EQ (std::memcmp (&fromBlock, &fromSteps, sizeof (float)), 0) << n;
    }
}

// After 63 zero inputs the ring holds only zeros and a zero pair gives +0 wherever the ring stands, so
// the engine leaves the calls out: a decimator that skipped them must go on exactly like one that made them.
TEST (Decimator, LeavingOutZeroPairsOfASilentDecimatorChangesNothing)
{
    Decimator made, skipped;
    EXPECT_TRUE (made.isSilent()) << "a new decimator holds nothing";
    std::uint32_t state = 4321u;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (static_cast<std::int32_t> (state)) * 4.6566129e-10f;
    };
    for (int n = 0; n < 50; ++n)
    {
        const float x0 = noise(), x1 = noise();
        made.process (x0, x1);
        skipped.process (x0, x1);
    }
    EXPECT_FALSE (made.isSilent());
    for (int n = 0; n < 31; ++n) // 62 zero inputs: not yet
    {
        made.process (0.0f, 0.0f);
        skipped.process (0.0f, 0.0f);
    }
    EXPECT_FALSE (made.isSilent());
    const float zeros[2] {};
    float out = 1.0f;
    made.processBlock (zeros, &out, 1);
    skipped.processBlock (zeros, &out, 1);
    EXPECT_TRUE (made.isSilent());

    for (int n = 0; n < 37; ++n)
    {
        const float y = made.process (0.0f, -0.0f);
        const float positiveZero = 0.0f;
        ASSERT_EQ (std::memcmp (&y, &positiveZero, sizeof y), 0) << n;
    }
    EXPECT_NE (made.pos, skipped.pos);
    for (int n = 0; n < 100; ++n)
    {
        const float x0 = noise(), x1 = noise();
        const float a = made.process (x0, x1), b = skipped.process (x0, x1);
        ASSERT_EQ (std::memcmp (&a, &b, sizeof a), 0) << n;
    }
}
