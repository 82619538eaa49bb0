#include "engine/Fft.h"

#include "engine/BodyTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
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
            const double theta = -2.0 * M_PI * static_cast<double> ((static_cast<long long> (k) * i) % n) / n;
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

TEST (Fft, InverseOfSingleBinIsScaledTone)
{
    const int n = 16;
    std::vector<std::complex<float>> x (n);
    x[3] = 1.0f;
    Fft fft;
    fft.prepare (n);
    fft.inverse (x.data());
    for (int i = 0; i < n; ++i)
    {
        const std::complex<double> expected = std::polar (1.0 / n, 2.0 * M_PI * 3 * i / n);
        EXPECT_NEAR (x[static_cast<size_t> (i)].real(), expected.real(), 1e-7);
        EXPECT_NEAR (x[static_cast<size_t> (i)].imag(), expected.imag(), 1e-7);
    }
}

} // namespace
} // namespace lyrelle
