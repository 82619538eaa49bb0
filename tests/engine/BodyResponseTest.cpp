#include "engine/BodyResponse.h"
#include "engine/MathConstants.h"

#include "engine/BodyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace lyrelle
{
namespace
{

const char* const channelNames[4] = { "LL", "LR", "RL", "RR" };

// The level (dB) a band should read when a signal's spectrum follows the
// curve a[]: linear in dB over log frequency between band centres, flat beyond
// the outer ones, averaged in power over the band's bins as the meter does.
double expectedBandLevel (const double a[bodyBandCount], int band, size_t n, double sampleRate)
{
    auto curve = [a] (double f) {
        if (f >= bandCentres[bodyBandCount - 1])
            return a[bodyBandCount - 1];
        if (f <= bandCentres[0])
            return a[0];
        int b = 0;
        while (f > bandCentres[b + 1])
            ++b;
        const double t = std::log (f / bandCentres[b]) / std::log (static_cast<double> (bandCentres[b + 1]) / bandCentres[b]);
        return a[b] + t * (a[b + 1] - a[b]);
    };
    const double c = bandCentres[band];
    const long lo = std::max (1L, static_cast<long> (std::floor (c / 1.12 * static_cast<double> (n) / sampleRate)));
    const long hi = std::min (static_cast<long> (std::floor (c * 1.12 * static_cast<double> (n) / sampleRate)),
                              static_cast<long> (n / 2) - 1);
    double power = 0.0;
    for (long k = lo; k <= hi; ++k)
        power += std::pow (10.0, curve (static_cast<double> (k) * sampleRate / static_cast<double> (n)) / 10.0);
    return 10.0 * std::log10 (power / static_cast<double> (hi - lo + 1));
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

//==============================================================================

TEST (BodyResponse, SynthesisIsTheSameBitsEveryTime)
{
    for (double rate : { 22050.0, 48000.0 })
    {
        BodyResponse first, second;
        first.synthesise (rate);
        second.synthesise (96000.0); // synthesising again replaces what an object held
        second.synthesise (rate);
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_TRUE (sameBits (first.channel (c), second.channel (c))) << rate << " Hz, " << channelNames[c];
            EXPECT_TRUE (std::all_of (first.channel (c).begin(), first.channel (c).end(),
                                      [] (float v) { return std::isfinite (v); }));
        }
        EXPECT_FALSE (sameBits (first.ll, first.rr)); // the four paths are distinct
    }
}

struct SizeCase
{
    double sampleRate;
    size_t length;     // of every channel of the finished response
    int bandLevelSize; // transform of the band-level measurement
    int bandCurveSize; // transform of the target-curve filter
};

class BodyResponseSizes : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P (BodyResponseSizes, LengthAndTransformSizes)
{
    const SizeCase c = GetParam();
    const BodyResponse& body = test::synthesisedBody (c.sampleRate);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ (body.channel (ch).size(), c.length) << channelNames[ch];

    const int unpadded = static_cast<int> (std::floor (0.4 * c.sampleRate));
    EXPECT_EQ (BodyResponse::transformSize (unpadded), c.bandLevelSize);
    EXPECT_EQ (BodyResponse::transformSize (2 * static_cast<int> (c.length)), c.bandCurveSize);
}

// Below 10240 Hz the 0.4 s response is shorter than 4096 samples and is padded.
INSTANTIATE_TEST_SUITE_P (Rates, BodyResponseSizes,
                          ::testing::Values (SizeCase { 8000.0, 4096, 4096, 8192 },
                                             SizeCase { 44100.0, 17640, 32768, 65536 },
                                             SizeCase { 48000.0, 19200, 32768, 65536 },
                                             SizeCase { 96000.0, 38400, 65536, 131072 },
                                             SizeCase { 192000.0, 76800, 131072, 262144 }),
                          [] (const auto& info) { return std::to_string (static_cast<int> (info.param.sampleRate)); });

//==============================================================================

TEST (BodyResponse, AddModeAddsTheDecayingSinusoidUpToItsCut)
{
    // At 48 kHz the mode is A r^n sin((n + 1) omega). At other rates it is the
    // same sinusoid in time, A r^n sin(n omega + 2 pi f / 48000), with its
    // first sample weighted by (1 + rate / 48000) / 2.
    const double frequency = 1000.0, decay = 500.0;
    const float gains[4] = { 1.0f, -0.5f, 0.25f, 2.0f };
    for (double rate : { 48000.0, 96000.0, 44100.0 })
    {
        const int count = static_cast<int> (std::floor (8.983 * rate / decay)); // 862 at 48 kHz: about -78 dB
        const double omega = 2.0 * pi * frequency / rate, r = std::exp (-decay / rate), amplitude = 2.0 * decay / rate;
        const double phase = 2.0 * pi * frequency / 48000.0;

        for (int maxLength : { 2000, 500 })
        {
            BodyResponse response;
            for (int c = 0; c < 4; ++c)
                response.channel (c).assign (2000, 0.25f); // adds to what is there
            BodyResponse::addMode (maxLength, response, gains, rate, frequency, decay);

            const int written = std::min (count, maxLength);
            for (int c = 0; c < 4; ++c)
            {
                const std::vector<float>& ch = response.channel (c);
                ASSERT_EQ (ch.size(), 2000u);
                for (int n = 0; n < 2000; ++n)
                {
                    const double weight = n == 0 ? 0.5 * (1.0 + rate / 48000.0) : 1.0;
                    const double mode = n < written ? weight * amplitude * std::pow (r, n) * std::sin (n * omega + phase) : 0.0;
                    ASSERT_NEAR (ch[static_cast<size_t> (n)], 0.25 + gains[c] * mode, 1e-7)
                        << rate << " Hz, " << channelNames[c] << " sample " << n;
                }
            }
        }
    }
}

TEST (BodyResponse, AddModeWithNothingBeforeItsCutAddsNothing)
{
    BodyResponse response;
    for (int c = 0; c < 4; ++c)
        response.channel (c).assign (100, 0.0f);
    const float gains[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
    BodyResponse::addMode (100, response, gains, 48000.0, 1000.0, 1.0e6); // cut after 0.43 samples
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE (std::all_of (response.channel (c).begin(), response.channel (c).end(), [] (float v) { return v == 0.0f; }));
}

//==============================================================================
// The band filter on a unit impulse must give exactly the requested curve: the
// test averages the ideal curve over each band's bins and compares.

class BandCurveRates : public ::testing::TestWithParam<double>
{
};

TEST_P (BandCurveRates, FilterFollowsTargetAndBandGains)
{
    const double rate = GetParam();
    const size_t length = static_cast<size_t> (0.4 * rate);
    float gains[bodyBandCount];
    for (int j = 0; j < bodyBandCount; ++j)
        gains[j] = 6.0f * std::sin (1.3f * static_cast<float> (j));

    struct Setting
    {
        const float* gains;
        bool target;
    };
    for (const Setting s : { Setting { nullptr, true }, Setting { gains, false }, Setting { gains, true } })
    {
        std::vector<float> x (length, 0.0f);
        x[0] = 1.0f;
        BodyResponse::applyBandCurve (x, s.gains, s.target, rate);
        ASSERT_EQ (x.size(), length);

        double wanted[bodyBandCount];
        for (int j = 0; j < bodyBandCount; ++j)
            wanted[j] = (s.target ? targetCurve[j] : 0.0) + (s.gains != nullptr ? s.gains[j] : 0.0);

        const std::vector<double> levels = test::referenceBandLevels (x, rate);
        for (int j = 0; j < bodyBandCount; ++j)
        {
            if (std::isnan (levels[static_cast<size_t> (j)]))
                continue;
            EXPECT_NEAR (levels[static_cast<size_t> (j)], expectedBandLevel (wanted, j, test::nextPowerOfTwo (length), rate), 0.05)
                << "band " << j << (s.target ? " target" : "") << (s.gains != nullptr ? " gains" : "");
        }

        // Minimum phase: the filter's energy sits at its start (a linear-phase
        // one would centre it, a circular wrap would put some at the end).
        double total = 0.0, first20ms = 0.0;
        for (size_t i = 0; i < length; ++i)
        {
            total += static_cast<double> (x[i]) * x[i];
            if (static_cast<double> (i) < 0.02 * rate)
                first20ms += static_cast<double> (x[i]) * x[i];
        }
        EXPECT_GT (first20ms / total, 0.999);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, BandCurveRates, ::testing::Values (11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& info) { return std::to_string (static_cast<int> (info.param)); });

//==============================================================================

TEST (BodyResponse, BandLevelsMatchAnIndependentMeter)
{
    for (double rate : { 8000.0, 22050.0, 48000.0 })
    {
        const BodyResponse& body = test::synthesisedBody (rate);
        float levels[bodyBandCount];
        BodyResponse::measureBandLevels (body.lr, rate, levels);
        const std::vector<double> reference = test::referenceBandLevels (body.lr, rate);
        for (int j = 0; j < bodyBandCount; ++j)
        {
            if (std::isnan (reference[static_cast<size_t> (j)]))
                EXPECT_EQ (levels[j], silentBandLevel) << rate << " Hz, band " << j; // above Nyquist
            else
                EXPECT_NEAR (levels[j], reference[static_cast<size_t> (j)], 0.01) << rate << " Hz, band " << j;
        }
    }
}

TEST (BodyResponse, FlatteningLiftsEveryBandToTheMedian)
{
    float levels[bodyBandCount];
    float gains[bodyBandCount];
    // 22 distinct levels, shuffled: sorted they are -30, -29, ..., -9, and the
    // median is the upper middle one, -19.
    for (int j = 0; j < bodyBandCount; ++j)
        levels[j] = -30.0f + static_cast<float> ((j * 7) % bodyBandCount);
    BodyResponse::flatteningGains (levels, gains);
    for (int j = 0; j < bodyBandCount; ++j)
        EXPECT_FLOAT_EQ (gains[j], -19.0f - levels[j]) << "band " << j;
}

TEST (BodyResponse, FlatteningLeavesBandsWithoutEnergyAlone)
{
    // The top two bands lie above Nyquist: no gain for them, and the median is
    // taken over the other 20 (sorted -30 ... -11, upper middle -20).
    float levels[bodyBandCount];
    float gains[bodyBandCount];
    for (int j = 0; j < bodyBandCount; ++j)
        levels[j] = j < 20 ? -11.0f - static_cast<float> (j) : silentBandLevel;
    BodyResponse::flatteningGains (levels, gains);
    for (int j = 0; j < bodyBandCount; ++j)
        EXPECT_FLOAT_EQ (gains[j], j < 20 ? -20.0f - levels[j] : 0.0f) << "band " << j;

    for (float& level : levels)
        level = silentBandLevel;
    BodyResponse::flatteningGains (levels, gains);
    for (float g : gains)
        EXPECT_EQ (g, 0.0f);
}

TEST (BodyResponse, FlatteningFlattensAModeSpectrum)
{
    // A response of irregular modes, measured, flattened and measured again:
    // every band with energy ends within 2 dB of the median. What remains is
    // the shape inside each band, which one gain per band cannot follow.
    for (double rate : { 22050.0, 48000.0 })
    {
        const int length = static_cast<int> (0.4 * rate);
        BodyResponse modes;
        for (int c = 0; c < 4; ++c)
            modes.channel (c).assign (static_cast<size_t> (length), 0.0f);
        const std::vector<float> u = test::testNoise (600, 99);
        for (int k = 0; k < 300; ++k)
        {
            const double f = 150.0 + (11850.0 / 300.0) * (k + 0.5 + 0.45 * u[static_cast<size_t> (2 * k)]);
            const float g = 1.0f + 0.9f * u[static_cast<size_t> (2 * k + 1)];
            const float gains[4] = { g, g, g, g };
            BodyResponse::addMode (length, modes, gains, rate, f, f * pi * 0.03);
        }
        std::vector<float>& x = modes.ll;

        float levels[bodyBandCount], gains[bodyBandCount];
        BodyResponse::measureBandLevels (x, rate, levels);
        BodyResponse::flatteningGains (levels, gains);
        BodyResponse::applyBandCurve (x, gains, false, rate);

        const std::vector<double> after = test::referenceBandLevels (x, rate);
        std::vector<double> heard;
        for (double level : after)
            if (! std::isnan (level))
                heard.push_back (level);
        const double mid = median (heard);
        for (size_t j = 0; j < after.size(); ++j)
        {
            if (std::isnan (after[j]))
                continue;
            EXPECT_NEAR (after[j], mid, 2.0) << rate << " Hz, band " << j;
        }
    }
}

//==============================================================================
// The finished body against the target curve. The flattening levels the modes
// to within about 2 dB per band and the target filter is exact (tests above);
// what moves the finished levels further is added between the two: the 250 Hz
// cavity (a deliberate lift of a few dB in bands 2 to 5) and the direct path,
// a flat spectrum that meets each path's random-signed modes with the phase
// they happen to have. In one path that interference can reach 15 dB in a
// band; over the four paths (the power the two outputs get from both buses)
// it averages out to a few dB. The four-path level must therefore follow the
// curve, after the overall level is taken off, within 4 dB in every band that
// lies below Nyquist. Printed per path for the record.

class BodyLevels : public ::testing::TestWithParam<double>
{
};

TEST_P (BodyLevels, FollowTheTargetCurve)
{
    const double rate = GetParam();
    const BodyResponse& body = test::synthesisedBody (rate);
    const size_t n = test::nextPowerOfTwo (body.ll.size());
    double target[bodyBandCount];
    std::copy (targetCurve, targetCurve + bodyBandCount, target);

    std::vector<double> meanPower (bodyBandCount, 0.0);
    std::vector<std::vector<double>> errors;
    for (int c = 0; c < 4; ++c)
    {
        const std::vector<double> levels = test::referenceBandLevels (body.channel (c), rate);
        std::vector<double> error (bodyBandCount, std::nan (""));
        for (int j = 0; j < bodyBandCount; ++j)
        {
            meanPower[static_cast<size_t> (j)] += std::pow (10.0, levels[static_cast<size_t> (j)] / 10.0) / 4.0;
            error[static_cast<size_t> (j)] = levels[static_cast<size_t> (j)] - expectedBandLevel (target, j, n, rate);
        }
        errors.push_back (error);
    }
    std::vector<double> meanError (bodyBandCount);
    for (int j = 0; j < bodyBandCount; ++j)
        meanError[static_cast<size_t> (j)] = 10.0 * std::log10 (meanPower[static_cast<size_t> (j)]) - expectedBandLevel (target, j, n, rate);
    errors.push_back (meanError);

    std::printf ("  %.0f Hz, level minus target (dB) after removing each row's median, bands 0..21:\n", rate);
    for (size_t row = 0; row < errors.size(); ++row)
    {
        std::vector<double> defined;
        for (double e : errors[row])
            if (! std::isnan (e))
                defined.push_back (e);
        const double offset = median (defined);
        std::printf ("  %-4s (%6.1f)", row < 4 ? channelNames[row] : "mean", offset);
        for (size_t j = 0; j < errors[row].size(); ++j)
        {
            const double e = errors[row][j] - offset;
            if (std::isnan (e))
                std::printf ("     -");
            else
                std::printf (" %5.1f", e);
            if (row == 4 && ! std::isnan (e))
            {
                EXPECT_LE (std::abs (e), 4.0) << "band " << j;
            }
        }
        std::printf ("\n");
    }
}

// 22050 and 11025 Hz are where bands above Nyquist used to be lifted by the
// flattening towards +200 dB, raising the top of the spectrum by about 50 dB.
INSTANTIATE_TEST_SUITE_P (Rates, BodyLevels, ::testing::Values (11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& info) { return std::to_string (static_cast<int> (info.param)); });

TEST (BodyResponse, LowRatesKeepTheBodyAtItsLevel)
{
    // Each path's energy norm stays of order 1 at every rate (0.1 to 2 measured
    // from 8 to 192 kHz); a band above Nyquist lifted towards +200 dB made it
    // 40 to 600 at 11025 and 22050 Hz.
    for (double rate : { 8000.0, 11025.0, 16000.0, 22050.0, 44100.0 })
    {
        const BodyResponse& body = test::synthesisedBody (rate);
        for (int c = 0; c < 4; ++c)
        {
            double energy = 0.0;
            for (float v : body.channel (c))
                energy += static_cast<double> (v) * v;
            EXPECT_LT (std::sqrt (energy), 3.0) << rate << " Hz, " << channelNames[c];
        }
    }
}

// The body's magnitude (dB), smoothed over third octaves from 100 Hz to 16 kHz:
// the mean power per bin of each band, at the resolution of the smallest power
// of two holding the response.
std::vector<double> smoothedMagnitude (const std::vector<float>& response, double sampleRate)
{
    const size_t n = test::nextPowerOfTwo (response.size());
    std::vector<std::complex<double>> x (n);
    std::copy (response.begin(), response.end(), x.begin());
    test::referenceFft (x);

    std::vector<double> levels;
    for (int band = -10; band <= 12; ++band)
    {
        const double centre = 1000.0 * std::pow (2.0, band / 3.0);
        const auto lo = static_cast<size_t> (std::ceil (centre * std::pow (2.0, -1.0 / 6.0) * static_cast<double> (n) / sampleRate));
        const auto hi = static_cast<size_t> (std::floor (centre * std::pow (2.0, 1.0 / 6.0) * static_cast<double> (n) / sampleRate));
        double power = 0.0;
        for (size_t k = lo; k <= hi; ++k)
            power += std::norm (x[k]);
        levels.push_back (10.0 * std::log10 (power / static_cast<double> (hi - lo + 1)));
    }
    return levels;
}

TEST (BodyResponse, SmoothedMagnitudeIsTheSameAtEveryRate)
{
    // The body is the same instrument at every host rate: each path, modes and
    // direct tap together, has within 1 dB the magnitude it has at 48 kHz in
    // every third octave of the audible range, so both its level and the
    // balance of its resonances against the direct tap stay.
    std::vector<double> reference[4];
    for (int c = 0; c < 4; ++c)
        reference[c] = smoothedMagnitude (test::synthesisedBody (48000.0).channel (c), 48000.0);

    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        const BodyResponse& body = test::synthesisedBody (rate);
        double mean = 0.0, worst = 0.0;
        for (int c = 0; c < 4; ++c)
        {
            const std::vector<double> levels = smoothedMagnitude (body.channel (c), rate);
            for (size_t j = 0; j < levels.size(); ++j)
            {
                const double d = levels[j] - reference[c][j];
                mean += d / static_cast<double> (4 * levels.size());
                worst = std::abs (d) > std::abs (worst) ? d : worst;
                EXPECT_NEAR (d, 0.0, 1.0) << rate << " Hz, " << channelNames[c] << ", band " << j;
            }
        }
        std::printf ("  %6.0f Hz against 48 kHz: mean %+.2f dB, widest %+.2f dB\n", rate, mean, worst);
    }
}

} // namespace
} // namespace lyrelle
