#include "engine/Fft.h"
#include "engine/MathConstants.h"

#include "engine/BodyTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace lyrelle
{
namespace
{

std::vector<std::complex<float>> complexNoise (int n, std::uint64_t seed)
{
    const std::vector<float> re = test::testNoise (static_cast<size_t> (n), seed);
    const std::vector<float> im = test::testNoise (static_cast<size_t> (n), seed + 1);
    std::vector<std::complex<float>> x (static_cast<size_t> (n));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = { re[i], im[i] };
    return x;
}

double norm2 (const std::vector<std::complex<float>>& x)
{
    double sum = 0.0;
    for (auto v : x)
        sum += std::norm (std::complex<double> (v));
    return std::sqrt (sum);
}

// A radix-2 transform in single precision errs by about eps * log2(n) relative
// to the signal's norm; 4x that is the allowance.
double roundingAllowance (int n, double signalNorm)
{
    return 4.0 * FLT_EPSILON * std::log2 (static_cast<double> (n)) * signalNorm;
}

TEST (Fft, TablesFollowTheirDefinition)
{
    Fft fft;
    fft.prepare (8);
    EXPECT_EQ (fft.size, 8);
    EXPECT_EQ (fft.bitReverse, (std::vector<int> { 0, 4, 2, 6, 1, 5, 3, 7 }));
    ASSERT_EQ (fft.twiddles.size(), 4u);
    EXPECT_FLOAT_EQ (fft.twiddles[0].real(), 1.0f);
    EXPECT_NEAR (fft.twiddles[2].real(), 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ (fft.twiddles[2].imag(), -1.0f); // e^{-i pi/2}

    // Re-planning a smaller size reuses the tables at the new length.
    fft.prepare (1);
    EXPECT_EQ (fft.bitReverse, (std::vector<int> { 0 }));
    EXPECT_TRUE (fft.twiddles.empty());
}

class FftSizes : public ::testing::TestWithParam<int>
{
};

TEST_P (FftSizes, ForwardMatchesDirectTransform)
{
    const int n = GetParam();
    const auto input = complexNoise (n, 77u + static_cast<unsigned> (n));
    auto x = input;
    Fft fft;
    fft.prepare (n);
    fft.forward (x.data());

    // Every bin for small sizes; 16 spread bins for the large ones.
    const int step = n <= 4096 ? 1 : n / 16 + 1;
    double worst = 0.0;
    for (int k = 0; k < n; k += step)
    {
        std::complex<double> expected = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double theta = -2.0 * pi * static_cast<double> ((static_cast<long long> (k) * i) % n) / n;
            expected += std::complex<double> (input[static_cast<size_t> (i)]) * std::polar (1.0, theta);
        }
        worst = std::max (worst, std::abs (expected - std::complex<double> (x[static_cast<size_t> (k)])));
    }
    EXPECT_LE (worst, roundingAllowance (n, norm2 (input))) << "n = " << n;
}

TEST_P (FftSizes, InverseUndoesForwardIncludingScale)
{
    const int n = GetParam();
    const auto input = complexNoise (n, 5u);
    auto x = input;
    Fft fft;
    fft.prepare (n);
    fft.forward (x.data());
    fft.inverse (x.data());

    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        worst = std::max (worst, std::abs (std::complex<double> (x[i]) - std::complex<double> (input[i])));
    // Both directions round; per element the allowance scales with the rms value.
    const double rms = norm2 (input) / std::sqrt (static_cast<double> (n));
    EXPECT_LE (worst, 2.0 * roundingAllowance (n, rms)) << "n = " << n;
}

// 512 is the convolver's size; 32768 to 262144 are the sizes the body
// synthesis plans at 48000 to 192000 Hz.
INSTANTIATE_TEST_SUITE_P (Sizes, FftSizes, ::testing::Values (1, 2, 4, 8, 64, 512, 4096, 32768, 65536, 131072, 262144));

//==============================================================================
// Real transforms: n real samples, a spectrum of n floats (real parts of bins 0
// to n/2 - 1, then their imaginary parts, bin n/2 in place of the imaginary
// part of bin 0).

class FftRealSizes : public ::testing::TestWithParam<int>
{
};

TEST_P (FftRealSizes, ForwardRealMatchesDirectTransform)
{
    const int n = GetParam();
    const std::vector<float> input = test::testNoise (static_cast<size_t> (n), 300u + static_cast<unsigned> (n));
    Fft fft;
    fft.prepareReal (n);
    std::vector<float> spectrum (static_cast<size_t> (n)), scratch (2 * static_cast<size_t> (n));
    fft.forwardReal (input.data(), spectrum.data(), scratch.data());

    std::vector<std::complex<double>> expected (input.begin(), input.end());
    test::referenceFft (expected);
    double signalNorm = 0.0;
    for (float x : input)
        signalNorm += static_cast<double> (x) * x;
    signalNorm = std::sqrt (signalNorm);

    const int half = n / 2;
    double worst = std::max (std::abs (spectrum[0] - expected[0].real()),
                             std::abs (spectrum[static_cast<size_t> (half)] - expected[static_cast<size_t> (half)].real()));
    for (int k = 1; k < half; ++k)
    {
        const std::complex<double> got (spectrum[static_cast<size_t> (k)], spectrum[static_cast<size_t> (half + k)]);
        worst = std::max (worst, std::abs (got - expected[static_cast<size_t> (k)]));
    }
    EXPECT_LE (worst, roundingAllowance (n, signalNorm)) << "n = " << n;
}

TEST_P (FftRealSizes, InverseRealUndoesForwardReal)
{
    const int n = GetParam();
    const std::vector<float> input = test::testNoise (static_cast<size_t> (n), 9u);
    Fft fft;
    fft.prepareReal (n);
    std::vector<float> spectrum (static_cast<size_t> (n)), scratch (2 * static_cast<size_t> (n));
    std::vector<float> output (static_cast<size_t> (n));
    fft.forwardReal (input.data(), spectrum.data(), scratch.data());
    fft.inverseReal (spectrum.data(), output.data(), scratch.data());

    double worst = 0.0, energy = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        worst = std::max (worst, std::abs (static_cast<double> (output[i]) - input[i]));
        energy += static_cast<double> (input[i]) * input[i];
    }
    EXPECT_LE (worst, 2.0 * roundingAllowance (n, std::sqrt (energy / n))) << "n = " << n;

    // Asking for the end only gives exactly that part of the full result.
    std::vector<float> end (static_cast<size_t> (n / 2), 0.0f);
    fft.inverseReal (spectrum.data(), end.data(), scratch.data(), n / 2);
    EXPECT_TRUE (std::equal (end.begin(), end.end(), output.begin() + n / 2));
}

// 32 is the smallest size the real transforms take; 512 is the convolver's.
// Sizes of both parities of log2(n/2): radix-4 stages alone, or ending in radix 2.
INSTANTIATE_TEST_SUITE_P (Sizes, FftRealSizes, ::testing::Values (32, 64, 128, 256, 512, 1024, 4096, 8192));

TEST (Fft, InverseRealOfSingleBinsAreCosines)
{
    // Bin k with value (1, 0) and its mirror make 2 cos(2 pi k i / n) / n;
    // bins 0 and n/2 stand alone.
    const int n = 64;
    Fft fft;
    fft.prepareReal (n);
    std::vector<float> scratch (2 * n), output (n);
    for (int k : { 0, 1, 5, 16, 31, 32 })
    {
        std::vector<float> spectrum (n, 0.0f);
        spectrum[static_cast<size_t> (k)] = 1.0f; // bin n/2 sits at index n/2 too
        fft.inverseReal (spectrum.data(), output.data(), scratch.data());
        const double weight = (k == 0 || k == n / 2) ? 1.0 : 2.0;
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (output[static_cast<size_t> (i)], weight * std::cos (2.0 * pi * k * i / n) / n, 1e-7)
                << "bin " << k << ", sample " << i;
    }
}

TEST (Fft, InverseOfSingleBinIsScaledTone)
{
    const int n = 16;
    std::vector<std::complex<float>> x (n);
    x[3] = 1.0f;
    Fft fft;
    fft.prepareReal (n);
    fft.inverse (x.data());
    for (int i = 0; i < n; ++i)
    {
        const std::complex<double> expected = std::polar (1.0 / n, 2.0 * pi * 3 * i / n);
        EXPECT_NEAR (x[static_cast<size_t> (i)].real(), expected.real(), 1e-7);
        EXPECT_NEAR (x[static_cast<size_t> (i)].imag(), expected.imag(), 1e-7);
    }
}

} // namespace
} // namespace lyrelle
