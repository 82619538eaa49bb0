#include "engine/StereoConvolver.h"

#include "engine/AllocationCounter.h"
#include "engine/BodyTestSupport.h"
#include "engine/ReferenceStereoConvolver.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace lyrelle
{
namespace
{

struct Outputs
{
    std::vector<float> a, b;
};

Outputs run (StereoConvolver& convolver, const std::vector<float>& input)
{
    Outputs out;
    out.a.resize (input.size());
    out.b.resize (input.size());
    for (size_t n = 0; n < input.size(); ++n)
        convolver.processSample (input[n], out.a[n], out.b[n]);
    return out;
}

std::vector<float> singleTap (size_t lag, float value)
{
    std::vector<float> h (lag + 1, 0.0f);
    h[lag] = value;
    return h;
}

double norm (const std::vector<float>& v, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += static_cast<double> (v[i]) * v[i];
    return std::sqrt (sum);
}

// Runs the input through a convolver loaded with (a, b) and compares every
// output sample selected by `check` with the exact convolution. By Cauchy-Schwarz
// |y[n]| <= |h| |x window|; single-precision rounding of the direct sum and of
// the 9 stages of a 512-point transform errs by a few eps on that scale, and
// 9 eps is the allowance. Returns the worst error as a fraction of it.
template <typename Check>
double worstErrorAgainstDirect (const std::vector<float>& a, const std::vector<float>& b,
                                const std::vector<float>& input, Check&& check)
{
    StereoConvolver convolver;
    convolver.prepare (a, b);
    const Outputs out = run (convolver, input);

    double worst = 0.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        if (! check (n))
            continue;
        for (int which = 0; which < 2; ++which)
        {
            const std::vector<float>& h = which == 0 ? a : b;
            const float got = which == 0 ? out.a[n] : out.b[n];
            const size_t window = std::min (h.size(), n + 1);
            const double allowance = 9.0 * FLT_EPSILON * norm (h, 0, h.size()) * norm (input, n + 1 - window, n + 1);
            const double error = std::abs (got - test::directConvolutionAt (h, input, n));
            EXPECT_LE (error, allowance) << (which == 0 ? "A" : "B") << ", sample " << n;
            if (error > allowance)
                return error / allowance;
            if (allowance > 0.0)
                worst = std::max (worst, error / allowance);
        }
    }
    return worst;
}

//==============================================================================
// A response of one tap at lag d must return each input impulse exactly d
// samples later: no latency, and every tap lands in the right partition and
// at the right place in it, whichever sample of a block the impulse arrives on.

struct TapCase
{
    size_t lagA, lagB;
    int partitions, longPartitions; // short ones (the head's block 0 included), long ones
};

class ConvolverSingleTap : public ::testing::TestWithParam<TapCase>
{
};

TEST_P (ConvolverSingleTap, ImpulsesComeBackAtTheTapLag)
{
    const TapCase c = GetParam();
    StereoConvolver convolver;
    convolver.prepare (singleTap (c.lagA, 0.5f), singleTap (c.lagB, -2.0f));
    EXPECT_EQ (convolver.partitionCount, c.partitions);
    EXPECT_EQ (convolver.longPartitionCount, c.longPartitions);

    // Impulses at the start, end and inside of different short and long blocks.
    const std::vector<size_t> impulses { 0, 255 + 256, 256 * 4, 256 * 7 + 1, 2047, 2048, 256 * 9 + 100, 4095, 6144 + 77 };
    std::vector<float> input (impulses.back() + std::max (c.lagA, c.lagB) + 300, 0.0f);
    for (size_t at : impulses)
        input[at] = 1.0f;

    const Outputs out = run (convolver, input);
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double expectedA = n >= c.lagA ? 0.5 * input[n - c.lagA] : 0.0;
        const double expectedB = n >= c.lagB ? -2.0 * input[n - c.lagB] : 0.0;
        ASSERT_NEAR (out.a[n], expectedA, 1e-6) << "A, sample " << n;
        ASSERT_NEAR (out.b[n], expectedB, 1e-6) << "B, sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Lags, ConvolverSingleTap,
                          ::testing::Values (TapCase { 0, 0, 1, 0 }, TapCase { 1, 255, 1, 0 }, TapCase { 255, 256, 2, 0 },
                                             TapCase { 256, 257, 2, 0 }, TapCase { 511, 512, 3, 0 },
                                             TapCase { 767, 1000, 4, 0 }, TapCase { 4095, 300, 16, 0 },
                                             TapCase { 4095, 4096, 16, 1 }, TapCase { 0, 5000, 16, 1 },
                                             TapCase { 6143, 6144, 16, 2 }, TapCase { 20000, 8191, 16, 8 }),
                          [] (const auto& info) { return "lags_" + std::to_string (info.param.lagA) + "_" + std::to_string (info.param.lagB); });

//==============================================================================
// The synthesised body through the convolver against a direct convolution in
// double precision, at the rates the engine runs its body at.

struct RateCase
{
    double sampleRate;
    size_t length;
    int partitions, longPartitions;
};

class ConvolverWithBody : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (ConvolverWithBody, PartitionsAndTransformSize)
{
    const RateCase c = GetParam();
    const BodyResponse& body = test::synthesisedBody (c.sampleRate);
    EXPECT_EQ (body.ll.size(), c.length);

    StereoConvolver convolver;
    convolver.prepare (body.ll, body.lr);
    EXPECT_EQ (convolver.partitionCount, c.partitions);
    EXPECT_EQ (convolver.longPartitionCount, c.longPartitions);
    EXPECT_EQ (convolver.fft.size, 512);
    EXPECT_EQ (convolver.longFft.size, 4096);
    EXPECT_EQ (convolver.spectraA.size(), static_cast<size_t> (c.partitions) * 512);
    EXPECT_EQ (convolver.inputSpectra.size(), static_cast<size_t> (c.partitions) * 512);
    EXPECT_EQ (convolver.longSpectraB.size(), static_cast<size_t> (c.longPartitions) * 4096);
    EXPECT_EQ (convolver.longInputSpectra.size(), static_cast<size_t> (c.longPartitions) * 4096);
}

TEST_P (ConvolverWithBody, EqualsDirectConvolution)
{
    const RateCase c = GetParam();
    const BodyResponse& body = test::synthesisedBody (c.sampleRate);

    // Past the response's full length, so every partition carries signal. Every
    // sample at block edges (where partitions hand over) and a spread of others.
    const std::vector<float> input = test::testNoise (body.ll.size() + 3 * 256 + 37, 1234);
    const double worst = worstErrorAgainstDirect (body.ll, body.lr, input, [] (size_t n) { return n % 256 <= 1 || n % 256 >= 254 || n % 61 == 0; });
    std::printf ("  %.0f Hz: worst error %.3f of the rounding allowance\n", c.sampleRate, worst);
}

INSTANTIATE_TEST_SUITE_P (Rates, ConvolverWithBody,
                          ::testing::Values (RateCase { 44100.0, 17640, 16, 7 }, RateCase { 48000.0, 19200, 16, 8 },
                                             RateCase { 96000.0, 38400, 16, 17 }, RateCase { 192000.0, 76800, 16, 36 },
                                             RateCase { 8000.0, 4096, 16, 0 }),
                          [] (const auto& info) { return std::to_string (static_cast<int> (info.param.sampleRate)); });

//==============================================================================

// Noise responses keep every partition as loud as the first, so a partition
// lost, doubled or misplaced shows far above rounding.
struct LengthCase
{
    size_t lengthA, lengthB;
};

class ConvolverWithNoiseResponse : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P (ConvolverWithNoiseResponse, EqualsDirectConvolutionAtEverySample)
{
    const LengthCase c = GetParam();
    const std::vector<float> a = test::testNoise (c.lengthA, 21);
    const std::vector<float> b = test::testNoise (c.lengthB, 22);
    const std::vector<float> input = test::testNoise (std::max (c.lengthA, c.lengthB) + 5 * 256 + 3, 23);
    worstErrorAgainstDirect (a, b, input, [] (size_t) { return true; });
}

INSTANTIATE_TEST_SUITE_P (Lengths, ConvolverWithNoiseResponse,
                          ::testing::Values (LengthCase { 200, 256 }, LengthCase { 257, 3 },
                                             LengthCase { 21 * 256 + 13, 7 * 256 + 200 },
                                             LengthCase { 1, 40 * 256 }),
                          [] (const auto& info) { return "taps_" + std::to_string (info.param.lengthA) + "_" + std::to_string (info.param.lengthB); });

//==============================================================================
// Against the straightforward convolver it replaces (the oracle), on long
// signals: bursts of noise with silences between them, so tails ring out into
// silence and restart mid-block. No stage keeps the oracle's order of
// operations (the head is summed in sixteen partial sums, the tails come from
// real-input transforms, of 512 points up to tap 4095 and of 4096 points from
// there on, and are summed partition by partition over the blocks),
// so the two agree within rounding rather than bit for bit. Each stays within
// a rounding allowance of the exact convolution, 9 eps |h| |x| as above but
// over all the inputs its transforms see, so they could differ by twice that;
// the check holds them to one allowance.

std::vector<float> burstyNoise (size_t length, std::uint64_t seed)
{
    std::vector<float> input = test::testNoise (length, seed);
    for (size_t n = 0; n < length; ++n)
    {
        const size_t phase = n % 9000;
        if (phase >= 6000)
            input[n] = 0.0f; // silence
        else if (phase >= 3000)
            input[n] *= 0.01f; // quiet
    }
    return input;
}

struct OracleResult
{
    double worstOfAllowance = 0.0; // largest |fast - oracle| as a fraction of the rounding allowance
    double worstOfPeak = 0.0;      // largest |fast - oracle| relative to the oracle's peak output
};

OracleResult compareWithOracle (const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& input)
{
    StereoConvolver fast;
    test::ReferenceStereoConvolver oracle;
    fast.prepare (a, b);
    oracle.prepare (a, b);

    // Prefix sums of the squared input give the norm of any input window at once.
    std::vector<double> energy (input.size() + 1, 0.0);
    for (size_t n = 0; n < input.size(); ++n)
        energy[n + 1] = energy[n] + static_cast<double> (input[n]) * input[n];
    const double normA = norm (a, 0, a.size()), normB = norm (b, 0, b.size());

    OracleResult result;
    double peak = 0.0, worstDifference = 0.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        float fastA, fastB, oracleA, oracleB;
        fast.processSample (input[n], fastA, fastB);
        oracle.processSample (input[n], oracleA, oracleB);
        for (int which = 0; which < 2; ++which)
        {
            // The transforms see whole 512-sample windows: the rounding of an
            // output scales with up to 511 inputs before the response's reach.
            const size_t window = std::min ((which == 0 ? a.size() : b.size()) + 511, n + 1);
            const double windowNorm = std::sqrt (std::max (0.0, energy[n + 1] - energy[n + 1 - window]));
            const double allowance = 9.0 * FLT_EPSILON * (which == 0 ? normA : normB) * windowNorm;
            const double got = which == 0 ? fastA : fastB;
            const double expected = which == 0 ? oracleA : oracleB;
            const double difference = std::abs (got - expected);
            if (difference > allowance)
            {
                ADD_FAILURE() << (which == 0 ? "A" : "B") << ", sample " << n << ": fast " << got << ", oracle "
                              << expected << ", allowance " << allowance;
                return result;
            }
            if (allowance > 0.0)
                result.worstOfAllowance = std::max (result.worstOfAllowance, difference / allowance);
            worstDifference = std::max (worstDifference, difference);
            peak = std::max (peak, std::abs (expected));
        }
    }
    result.worstOfPeak = peak > 0.0 ? worstDifference / peak : 0.0;
    return result;
}

class ConvolverAgainstOracleBody : public ::testing::TestWithParam<double>
{
};

TEST_P (ConvolverAgainstOracleBody, MatchesWithinRounding)
{
    const double rate = GetParam();
    const BodyResponse& body = test::synthesisedBody (rate);
    // Two seconds, or at least three times the response, whichever is longer.
    const size_t length = std::max (static_cast<size_t> (2.0 * rate), 3 * body.ll.size());
    const std::vector<float> left = burstyNoise (length, 31), right = burstyNoise (length, 32);
    const OracleResult l = compareWithOracle (body.ll, body.lr, left);
    const OracleResult r = compareWithOracle (body.rl, body.rr, right);
    std::printf ("  %.0f Hz: largest difference %.3g of the peak output, %.3f of the rounding allowance\n", rate,
                 std::max (l.worstOfPeak, r.worstOfPeak), std::max (l.worstOfAllowance, r.worstOfAllowance));
}

INSTANTIATE_TEST_SUITE_P (Rates, ConvolverAgainstOracleBody, ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& info) { return std::to_string (static_cast<int> (info.param)); });

// Noise responses, with partition counts around the edges of the schedule:
// head only, one partition (nothing to spread), one spread partition, many.
class ConvolverAgainstOracleNoise : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P (ConvolverAgainstOracleNoise, MatchesWithinRounding)
{
    const LengthCase c = GetParam();
    const std::vector<float> a = test::testNoise (c.lengthA, 41);
    const std::vector<float> b = test::testNoise (c.lengthB, 42);
    const OracleResult result = compareWithOracle (a, b, burstyNoise (40000, 43));
    std::printf ("  %zu/%zu taps: largest difference %.3g of the peak output, %.3f of the rounding allowance\n",
                 c.lengthA, c.lengthB, result.worstOfPeak, result.worstOfAllowance);
}

INSTANTIATE_TEST_SUITE_P (Lengths, ConvolverAgainstOracleNoise,
                          ::testing::Values (LengthCase { 256, 100 }, LengthCase { 300, 512 },
                                             LengthCase { 513, 768 }, LengthCase { 3 * 256 + 1, 5 },
                                             LengthCase { 61 * 256 + 7, 30 * 256 }),
                          [] (const auto& info) { return "taps_" + std::to_string (info.param.lengthA) + "_" + std::to_string (info.param.lengthB); });

// Where every product and sum is exact (power-of-two taps within the head,
// inputs with few significant bits), the order of operations cannot show and
// the two agree bit for bit.
TEST (StereoConvolver, ExactHeadArithmeticMatchesOracleBitForBit)
{
    std::vector<float> a (256, 0.0f), b (200, 0.0f);
    a[0] = 0.5f;
    a[17] = -0.25f;
    a[255] = 2.0f;
    b[3] = 1.0f;
    b[128] = -0.125f;
    StereoConvolver fast;
    test::ReferenceStereoConvolver oracle;
    fast.prepare (a, b);
    oracle.prepare (a, b);
    const std::vector<float> noise = test::testNoise (3000, 44);
    for (size_t n = 0; n < noise.size(); ++n)
    {
        const float x = std::round (noise[n] * 64.0f) / 64.0f;
        float fastA, fastB, oracleA, oracleB;
        fast.processSample (x, fastA, fastB);
        oracle.processSample (x, oracleA, oracleB);
        ASSERT_EQ (fastA, oracleA) << n;
        ASSERT_EQ (fastB, oracleB) << n;
    }
}

// Same input, same bits: two convolvers loaded alike agree exactly, however
// the calls are interleaved with another convolver's.
TEST (StereoConvolver, SameInputGivesSameBits)
{
    const BodyResponse& body = test::synthesisedBody (96000.0);
    StereoConvolver first, second, other;
    first.prepare (body.ll, body.lr);
    second.prepare (body.ll, body.lr);
    other.prepare (body.rl, body.rr);
    const std::vector<float> input = burstyNoise (256 * 200 + 11, 45);
    const Outputs a = run (first, input);
    Outputs b;
    for (float x : input)
    {
        float outA, outB, ignoredA, ignoredB;
        second.processSample (x, outA, outB);
        other.processSample (-x, ignoredA, ignoredB);
        b.a.push_back (outA);
        b.b.push_back (outB);
    }
    EXPECT_EQ (a.a, b.a);
    EXPECT_EQ (a.b, b.b);
}

// Eight lanes or four, chosen by the processor, must not change a bit: the
// products are bin by bin and the head keeps the same sixteen partial sums.
TEST (StereoConvolver, WideAndNarrowLanesGiveTheSameBits)
{
    const BodyResponse& body = test::synthesisedBody (44100.0);
    StereoConvolver wide, narrow;
    wide.prepare (body.ll, body.lr);
    narrow.prepare (body.ll, body.lr);
    if (! wide.wideLanes)
        GTEST_SKIP() << "this processor has no eight-lane unit";
    narrow.wideLanes = false;

    const std::vector<float> input = burstyNoise (256 * 150 + 99, 46);
    const Outputs a = run (wide, input);
    const Outputs b = run (narrow, input);
    EXPECT_EQ (a.a, b.a);
    EXPECT_EQ (a.b, b.b);
}

//==============================================================================
// Silence: once the zero inputs outlast everything the convolver remembers, it
// stops computing and only moves its positions on. A convolver whose horizon is
// out of reach computes every sample; the two must agree bit for bit, however
// long the silence and wherever in the short and long blocks the next input
// lands.

TEST (StereoConvolver, SkippedSilenceGivesTheSameBitsAsComputedSilence)
{
    for (double rate : { 48000.0, 192000.0 })
    {
        const BodyResponse& body = test::synthesisedBody (rate);
        StereoConvolver skipping, computing;
        skipping.prepare (body.ll, body.lr);
        computing.prepare (body.ll, body.lr);
        const std::int64_t horizon = skipping.silenceHorizon;
        computing.silenceHorizon = std::numeric_limits<std::int64_t>::max();

        // Bursts of noise, each followed by a silence past the horizon by an odd amount.
        std::vector<float> input;
        std::uint64_t seed = 50;
        for (size_t gap : { static_cast<size_t> (horizon) + 1, static_cast<size_t> (horizon) + 2047,
                            static_cast<size_t> (horizon) * 2 + 300 })
        {
            const std::vector<float> burst = test::testNoise (3000 + 37 * seed, seed);
            input.insert (input.end(), burst.begin(), burst.end());
            input.insert (input.end(), gap, 0.0f);
            ++seed;
        }
        const std::vector<float> last = test::testNoise (5000, seed);
        input.insert (input.end(), last.begin(), last.end());

        std::int64_t skipped = 0;
        for (size_t n = 0; n < input.size(); ++n)
        {
            skipped += skipping.isSilent() && input[n] == 0.0f ? 1 : 0;
            float a, b, refA, refB;
            skipping.processSample (input[n], a, b);
            computing.processSample (input[n], refA, refB);
            ASSERT_EQ (a, refA) << rate << " Hz, sample " << n;
            ASSERT_EQ (b, refB) << rate << " Hz, sample " << n;
        }
        EXPECT_GT (skipped, 0) << "the silences never reached the horizon";
        EXPECT_FALSE (computing.isSilent());
    }
}

TEST (StereoConvolver, SilentOnlyAfterTheHorizonOfZeroInputs)
{
    const BodyResponse& body = test::synthesisedBody (44100.0);
    StereoConvolver convolver;
    convolver.prepare (body.rl, body.rr);
    EXPECT_TRUE (convolver.isSilent()) << "a fresh convolver holds nothing";

    float a, b;
    convolver.processSample (1.0e-30f, a, b); // any input that is not zero wakes it
    EXPECT_FALSE (convolver.isSilent());
    for (std::int64_t n = 1; n < convolver.silenceHorizon; ++n)
        convolver.processSample (0.0f, a, b);
    EXPECT_FALSE (convolver.isSilent());
    convolver.processSample (-0.0f, a, b);
    EXPECT_TRUE (convolver.isSilent());
    EXPECT_EQ (a, 0.0f);

    // skipSilence moves the positions as the samples would have.
    StereoConvolver stepped;
    stepped.prepare (body.rl, body.rr);
    for (int n = 0; n < 7000; ++n)
        stepped.processSample (0.0f, a, b);
    convolver.reset();
    convolver.skipSilence (7000);
    EXPECT_EQ (convolver.blockPos, stepped.blockPos);
    EXPECT_EQ (convolver.headPos, stepped.headPos);
    EXPECT_EQ (convolver.newestSlot, stepped.newestSlot);
    EXPECT_EQ (convolver.longPos, stepped.longPos);
    EXPECT_EQ (convolver.newestLongSlot, stepped.newestLongSlot);
    EXPECT_EQ (convolver.longStep, stepped.longStep);
}

//==============================================================================

TEST (StereoConvolver, ResetStartsFromSilenceLikeAFreshOne)
{
    const BodyResponse& body = test::synthesisedBody (48000.0);
    StereoConvolver used, fresh;
    used.prepare (body.rl, body.rr);
    fresh.prepare (body.rl, body.rr);

    // Stop mid-block, so positions as well as buffers must be rewound.
    run (used, test::testNoise (256 * 80 + 77, 9));
    used.reset();
    EXPECT_EQ (used.blockPos, 0);
    EXPECT_EQ (used.headPos, 0);
    EXPECT_EQ (used.newestSlot, 0);

    const std::vector<float> input = test::testNoise (256 * 80, 10);
    const Outputs a = run (used, input);
    const Outputs b = run (fresh, input);
    EXPECT_EQ (a.a, b.a);
    EXPECT_EQ (a.b, b.b);
}

TEST (StereoConvolver, UnpreparedConvolverIsSilent)
{
    StereoConvolver convolver;
    EXPECT_EQ (convolver.partitionCount, 1);
    const Outputs out = run (convolver, test::testNoise (600, 3));
    for (size_t n = 0; n < out.a.size(); ++n)
    {
        ASSERT_EQ (out.a[n], 0.0f);
        ASSERT_EQ (out.b[n], 0.0f);
    }
}

TEST (StereoConvolver, ProcessingAllocatesNothing)
{
    const BodyResponse& body = test::synthesisedBody (48000.0);
    auto convolver = std::make_unique<StereoConvolver>();
    convolver->prepare (body.ll, body.lr);
    const std::vector<float> input = test::testNoise (256 * 10 + 5, 4);
    float a = 0.0f, b = 0.0f;

    test::AllocationScope scope;
    for (float x : input)
        convolver->processSample (x, a, b);
    convolver->reset();
    EXPECT_EQ (scope.allocations(), 0u);
}

TEST (StereoConvolver, AllocationCounterSeesAllocations)
{
    // Positive control for the test above: the hook is live in this program.
    test::AllocationScope scope;
    auto v = std::make_unique<std::vector<float>> (1000);
    EXPECT_GE (scope.allocations(), 2u);
    EXPECT_EQ (v->size(), 1000u);
}

} // namespace
} // namespace lyrelle
