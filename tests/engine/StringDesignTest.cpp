#include "engine/DesignTables.h"
#include "engine/MathConstants.h"
#include "engine/SantoorEngine.h"
#include "engine/StringDesign.h"
#include "PartialProbe.h"
#include "SantoorEngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using lyrelle::DispersionSections;
using lyrelle::StringDesign;
using lyrelle::designStringLoop;
using Access = lyrelle::SantoorEngineTestAccess;
using lyrelle::twoPi;

namespace
{
double loopGain (const StringDesign& d, double w)
{
    const std::complex<double> z = std::polar (1.0, -w);
    return std::abs (static_cast<double> (d.lossB0) / (1.0 + static_cast<double> (d.lossA1) * z));
}

double lawFrequency (double f, double B, int n)
{
    return n * f * std::sqrt (1.0 + B * n * n);
}

// Every course in use at equal temperament, A4 440: course k is slot k.
std::unique_ptr<lyrelle::SantoorEngine> chromaticEngine (double hostRate)
{
    auto engine = std::make_unique<lyrelle::SantoorEngine>();
    engine->prepare (hostRate);
    lyrelle::EngineParams p;
    p.thaat = 10;
    p.intonation = 1;
    engine->setParameters (p);
    return engine;
}

// A designed string loop on its own, excited once at its bridge end (which
// reaches every mode of the loop alike), recorded where it arrives at the bridge.
std::vector<float> ringLoop (lyrelle::Waveguide loop, int samples)
{
    loop.clear();
    std::vector<float> out (static_cast<std::size_t> (samples));
    for (int t = 0; t < samples; ++t)
    {
        const float atBridge = loop.lineC.output();
        out[static_cast<std::size_t> (t)] = atBridge;
        loop.tick (0.0f, atBridge + (t == 0 ? 1.0f : 0.0f), 1.0f);
    }
    return out;
}

int partialsInBand (int slot)
{
    float top = 0.0f;
    for (int k = 0; k < lyrelle::dispersionSectionCount[slot]; ++k)
        top = std::max (top, lyrelle::dispersionRatio[slot][k]);
    const double B = lyrelle::stringInharmonicity[slot];
    int n = 1;
    while ((n + 1) * std::sqrt (1.0 + B * (n + 1) * (n + 1)) <= top)
        ++n;
    return n;
}
} // namespace

TEST (StringDesign, WorkedExampleWithoutSections)
{
    StringDesign d;
    designStringLoop (d, DispersionSections {}, 440.0, 0.0, 0.9, 2.0, 96000.0);

    EXPECT_EQ (d.intDelay, 217);
    EXPECT_NEAR (d.apDelay, 1.11, 0.01);
    EXPECT_NEAR (d.apCoef, -0.05, 0.005);
    EXPECT_NEAR (d.apCoef, (1.0f - d.apDelay) / (1.0f + d.apDelay), 1e-6);
    EXPECT_FLOAT_EQ (d.period, static_cast<float> (96000.0 / 440.0));
    EXPECT_NEAR (d.lossA1, -0.07, 0.005);
    EXPECT_NEAR (d.lossB0, 0.93, 0.005);
    EXPECT_DOUBLE_EQ (d.fundamental, 440.0);
    EXPECT_EQ (d.sections.count, 0);

    // Loop gain per period at 1 kHz: the 0.9 per second decay.
    EXPECT_NEAR (loopGain (d, twoPi * 1000.0 / 96000.0), std::exp (-0.9 / 440.0), 1e-6);
}

TEST (StringDesign, LossFilterAtTheShortestDecay)
{
    // decay 0.25: 3.6 and 8 per second, a 1 kHz string.
    StringDesign d;
    designStringLoop (d, DispersionSections {}, 1000.0, 0.0, 3.6, 8.0, 96000.0);
    EXPECT_NEAR (loopGain (d, twoPi * 1000.0 / 96000.0), std::exp (-3.6 / 1000.0), 1e-6);
    // ... and the loss 4 kHz is given relative to 1 kHz.
    EXPECT_NEAR (loopGain (d, twoPi * 4000.0 / 96000.0) / loopGain (d, twoPi * 1000.0 / 96000.0),
                 std::exp (-(8.0 - 3.6) / 1000.0), 1e-6);
    EXPECT_LE (loopGain (d, 0.0), std::exp (-0.05 / 1000.0) * (1.0 + 1e-7));
}

TEST (StringDesign, InvariantsOverFrequencyRateAndDispersion)
{
    for (double fs : { 80000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (int slot = 0; slot < lyrelle::designSlotCount; slot += 3)
            for (double octave = -1.2; octave <= 1.2; octave += 0.4)
            {
                const double f = 440.0 * std::pow (2.0, (slot - 26) / 12.0 + octave);
                for (double decay : { 0.25, 1.0, 2.0 })
                {
                    StringDesign d;
                    designStringLoop (d, lyrelle::dispersionPoles (slot, f, fs), f, lyrelle::stringInharmonicity[slot],
                                      0.9 / decay, 2.0 / decay, fs);
                    ASSERT_GE (d.intDelay, 4);
                    ASSERT_GE (d.apDelay, 0.3f);
                    ASSERT_LE (d.apDelay, 1.7f);
                    ASSERT_GE (d.lossA1, -0.999f);
                    ASSERT_LE (d.lossA1, 0.0f);
                    ASSERT_LE (loopGain (d, 0.0), std::exp (-0.05 / f) * (1.0 + 1e-6));
                    ASSERT_LT (loopGain (d, twoPi * 1000.0 / fs), 1.0);

                    // The loaded loop's four lines carry exactly the integer delay.
                    lyrelle::Waveguide loop;
                    loop.prepare (static_cast<int> (fs / f) + 16);
                    for (double pos : { 0.034, 0.085, 0.2, 0.26 })
                    {
                        loop.strikePos = pos;
                        loop.splitTaps (d.intDelay);
                        ASSERT_EQ (loop.lineA.delay + loop.lineB.delay + loop.lineC.delay + loop.lineD.delay, d.intDelay)
                            << f << " " << fs << " " << pos;
                    }
                }
            }
}

TEST (StringDesign, RefusesSectionsThatWouldNeverDecay)
{
    // A bandwidth of 3.5e-10 string frequencies puts the poles on the unit
    // circle in single precision.
    const float ratios[] = { 3.0f, 135.614f, 9.0f };
    const float bandwidths[] = { 8.0f, 3.492e-10f, 9.0f };
    const double f = 493.88, fs = 96000.0;
    const DispersionSections poles = lyrelle::dispersionPoles (3, ratios, bandwidths, f, fs);
    ASSERT_EQ (poles.radius[1], 1.0f);

    StringDesign withBad;
    designStringLoop (withBad, poles, f, 2.5e-4, 0.9, 2.0, fs);
    ASSERT_EQ (withBad.sections.count, 2);
    EXPECT_EQ (withBad.sections.radius[0], poles.radius[0]);
    EXPECT_EQ (withBad.sections.angle[1], poles.angle[2]);

    // Leaving it out changes nothing in the tuning: it had no phase.
    DispersionSections good;
    good.count = 2;
    good.radius[0] = poles.radius[0];
    good.angle[0] = poles.angle[0];
    good.radius[1] = poles.radius[2];
    good.angle[1] = poles.angle[2];
    StringDesign reference;
    designStringLoop (reference, good, f, 2.5e-4, 0.9, 2.0, fs);
    EXPECT_EQ (withBad.intDelay, reference.intDelay);
    EXPECT_EQ (withBad.apDelay, reference.apDelay);

    // Poles outside the circle, and undefined ones, are refused as well.
    DispersionSections wild = poles;
    wild.radius[0] = 1.5f;
    wild.radius[2] = std::nanf ("");
    StringDesign none;
    designStringLoop (none, wild, f, 2.5e-4, 0.9, 2.0, fs);
    EXPECT_EQ (none.sections.count, 0);
}

TEST (DesignTables, ReferenceRowsAndInstrumentData)
{
    const float ratio0[] = { 1.02066f, 3.0752f, 5.16894f, 7.32371f, 9.55624f, 11.8823f, 14.3208f, 16.8962f,
                             19.6418f, 22.5996f, 25.8304f, 29.4225f, 33.507f, 38.3059f, 44.2512f, 52.4306f };
    const float band0[] = { 4.87001f, 4.83648f, 4.78057f, 4.72352f, 4.68617f, 4.68249f, 4.72084f, 4.80809f,
                            4.95178f, 5.16471f, 5.46013f, 5.87276f, 6.46169f, 7.34124f, 8.79064f, 11.7501f };
    const float ratio17[] = { 1.12545f, 3.4139f, 5.80142f, 8.32839f, 11.0326f, 13.968f, 17.2177f, 20.9152f, 25.2996f, 30.9613f };
    const float band17[] = { 7.98946f, 7.95484f, 7.94471f, 8.02754f, 8.2541f, 8.67012f, 9.34017f, 10.3779f, 11.9995f, 14.6427f };
    const float ratio24[] = { 1.84135f, 10.3765f, 16.1567f, 5.78352f };
    const float band24[] = { 9.9879f, 10.1158f, 11.5072f, 9.84259f };
    const float ratio43[] = { 8.4074f, 2.58194f };
    const float band43[] = { 21.3619f, 21.7836f };

    const struct
    {
        int slot, count;
        const float* ratio;
        const float* band;
    } rows[] = { { 0, 16, ratio0, band0 }, { 17, 10, ratio17, band17 }, { 24, 4, ratio24, band24 }, { 43, 2, ratio43, band43 } };
    for (const auto& row : rows)
    {
        ASSERT_EQ (lyrelle::dispersionSectionCount[row.slot], row.count);
        for (int k = 0; k < row.count; ++k)
        {
            EXPECT_EQ (lyrelle::dispersionRatio[row.slot][k], row.ratio[k]) << row.slot << " " << k;
            EXPECT_EQ (lyrelle::dispersionBandwidth[row.slot][k], row.band[k]) << row.slot << " " << k;
        }
    }

    const struct
    {
        int slot;
        double B;
        int count;
    } samples[] = { { 0, 0.00023993, 16 }, { 8, 0.00016146, 16 }, { 9, 0.00015366, 14 }, { 16, 0.00010866, 7 }, { 17, 0.0003505, 10 }, { 22, 0.00030147, 5 }, { 23, 0.00029252, 6 }, { 29, 0.00024414, 4 }, { 30, 0.00023689, 2 }, { 41, 0.00017005, 2 }, { 43, 0.0001601, 2 } };
    for (const auto& s : samples)
    {
        EXPECT_EQ (lyrelle::stringInharmonicity[s.slot], s.B) << s.slot;
        EXPECT_EQ (lyrelle::dispersionSectionCount[s.slot], s.count) << s.slot;
    }
}

TEST (DesignTables, EverySectionDecaysAtEveryRateAndPitch)
{
    for (int slot = 0; slot < lyrelle::designSlotCount; ++slot)
    {
        const int count = lyrelle::dispersionSectionCount[slot];
        ASSERT_GE (count, 0);
        ASSERT_LE (count, 16);
        for (int k = count; k < 16; ++k)
        {
            EXPECT_EQ (lyrelle::dispersionRatio[slot][k], 0.0f);
            EXPECT_EQ (lyrelle::dispersionBandwidth[slot][k], 0.0f);
        }

        // From the lowest pitch the slot can take (A4 415, just intonation's
        // flattest degree, string 0 flattened) to the highest, at every rate.
        const double nominal = 440.0 * std::pow (2.0, (slot - 26) / 12.0);
        for (double f : { nominal * 0.93, nominal, nominal * 1.08 })
            for (double fs : { 80000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
            {
                const DispersionSections poles = lyrelle::dispersionPoles (slot, f, fs);
                ASSERT_EQ (poles.count, count);
                for (int k = 0; k < count; ++k)
                {
                    // Time constant of the section's own ringing below 10000 samples.
                    EXPECT_LT (poles.radius[k], 0.9999f) << slot << " " << k << " " << f << " " << fs;
                    EXPECT_GT (poles.angle[k], 0.0f);
                    EXPECT_LT (poles.angle[k], 3.1f) << slot << " " << k << " " << f << " " << fs;
                }
            }
    }
}

TEST (StringLoop, EveryCourseRingsAtItsStiffStringFundamental)
{
    for (double hostRate : { 44100.0, 48000.0 })
    {
        auto engine = chromaticEngine (hostRate);
        const double fs = engine->getInternalRate();
        for (int k = 0; k < lyrelle::designSlotCount; ++k)
        {
            const auto& course = Access::course (*engine, k);
            const double f = 440.0 * std::pow (2.0, (k - 26) / 12.0);
            ASSERT_NEAR (course.frequency, f, 1e-9 * f);
            const double expected = f * std::sqrt (1.0 + lyrelle::stringInharmonicity[k]);

            const lyrelle::test::PartialProbe probe (ringLoop (course.strings[1], 1 << 15), fs);
            EXPECT_NEAR (lyrelle::test::centsBetween (probe.peak (expected, 5.0), expected), 0.0, 0.5)
                << "course " << k << " at " << fs;
        }
    }
}

TEST (StringLoop, PartialsFollowTheStiffStringAcrossTheFittedBand)
{
    // The fit keeps every partial up to the highest section frequency within
    // half a cent of n f sqrt(1 + B n^2) at the model's computed response;
    // measured from the ringing loop, allow a cent.
    for (double hostRate : { 44100.0, 48000.0 })
    {
        auto engine = chromaticEngine (hostRate);
        const double fs = engine->getInternalRate();
        for (int slot : { 0, 4, 9, 13, 16, 17, 20, 24, 27, 30, 36, 43 })
        {
            const auto& course = Access::course (*engine, slot);
            const double f = course.frequency;
            const double B = lyrelle::stringInharmonicity[slot];
            const int band = partialsInBand (slot);
            ASSERT_GE (band, 7) << slot;

            const lyrelle::test::PartialProbe probe (ringLoop (course.strings[1], 1 << 16), fs);
            double top = 0.0;
            for (int n = 1; n <= band; n += (n < 8 || n + 3 > band) ? 1 : 3)
            {
                const double law = lawFrequency (f, B, n);
                const double measured = probe.peak (law, 4.0);
                EXPECT_NEAR (lyrelle::test::centsBetween (measured, law), 0.0, 1.0)
                    << "slot " << slot << " partial " << n << " at " << fs;
                top = measured;
            }

            // The top partial is well above the harmonic series of the
            // fundamental: the loop really is stretched.
            const double harmonic = band * f * std::sqrt (1.0 + B);
            EXPECT_GT (lyrelle::test::centsBetween (top, harmonic), 5.0) << slot;
        }
    }
}

TEST (StringDesign, LoopsDesignedSideBySideAreTheSameBitsAsOneByOne)
{
    // Searches that run in neighbouring lanes, in a group's spare lanes and in a second group must
    // not see each other: every design equals the one made alone, field for field and bit for bit.
    struct Case
    {
        int slot;
        double frequency;
        double lossLow;
        double lossHigh;
    };
    const Case cases[] { { 0, 98.0, 0.9, 2.0 }, { 43, 1174.7, 3.6, 8.0 }, { 20, 311.1, 0.1, 0.1 }, { 7, 146.8, 0.5, 9.0 }, { 30, 554.4, 2.0, 1.0 }, { 12, 196.0, 0.02, 0.3 }, { 38, 880.0, 6.0, 12.0 }, { 3, 116.5, 1.3, 1.31 }, { 25, 415.3, 0.9, 2.0 }, { 41, 1046.5, 0.7, 5.5 }, { 16, 246.9, 4.0, 4.5 } };
    constexpr int caseCount = static_cast<int> (sizeof (cases) / sizeof (cases[0]));

    for (const double fs : { 44100.0, 96000.0, 192000.0 })
    {
        DispersionSections poles[caseCount];
        StringDesign together[caseCount];
        lyrelle::LoopRequest requests[caseCount];
        for (int i = 0; i < caseCount; ++i)
        {
            poles[i] = lyrelle::dispersionPoles (cases[i].slot, cases[i].frequency, fs);
            requests[i] = { &together[i], &poles[i], cases[i].frequency, lyrelle::stringInharmonicity[cases[i].slot],
                            cases[i].lossLow, cases[i].lossHigh };
        }

        for (int count = 1; count <= caseCount; ++count)
        {
            SCOPED_TRACE (testing::Message() << fs << " Hz, " << count << " side by side");
            for (auto& d : together)
                d = StringDesign {};
            lyrelle::designStringLoops (requests, count, fs);
            for (int i = 0; i < count; ++i)
            {
                StringDesign alone;
                designStringLoop (alone, poles[i], cases[i].frequency, lyrelle::stringInharmonicity[cases[i].slot],
                                  cases[i].lossLow, cases[i].lossHigh, fs);
                EXPECT_EQ (std::memcmp (&alone.fundamental, &together[i].fundamental, sizeof (double)), 0) << i;
                EXPECT_EQ (alone.intDelay, together[i].intDelay) << i;
                for (const auto field : { &StringDesign::apCoef, &StringDesign::apDelay, &StringDesign::period,
                                          &StringDesign::lossB0, &StringDesign::lossA1 })
                    EXPECT_EQ (std::memcmp (&(alone.*field), &(together[i].*field), sizeof (float)), 0) << i;
                EXPECT_EQ (std::memcmp (&alone.sections, &together[i].sections, sizeof (DispersionSections)), 0) << i;
            }
        }
    }
}

namespace
{
// The loss filter's search as plain bisection, one step after another, every step computing the
// gain ratio: what searchLossPoles must give, bit for bit.
double bisectLossPole (double wanted, double fs)
{
    const double cosW1 = std::cos (twoPi * std::min (0.2 * fs, 1000.0) / fs);
    const double cosW2 = std::cos (twoPi * std::min (0.45 * fs, 4000.0) / fs);
    double lo = -0.999, hi = 0.0;
    for (int step = 0; step < 50; ++step)
    {
        const double t = (lo + hi) * 0.5;
        if (std::sqrt (1.0 + 2.0 * t * cosW1 + t * t) / std::sqrt (1.0 + 2.0 * t * cosW2 + t * t) > wanted)
            hi = t;
        else
            lo = t;
    }
    return (lo + hi) * 0.5;
}
} // namespace

TEST (StringDesign, LossPoleSearchIsPlainBisectionBitForBit)
{
    // The search skips the ratio at steps far from the root it works out in closed form; the bracket
    // must still end where plain bisection ends it. Ratios from every string and back segment the
    // engine designs (a loss difference of 1.1 to 44 per second over 40 Hz to 5 kHz) and far beyond,
    // a dense sweep near 1 where the pole is near 0, ratios whose root lies outside the bracket, and
    // ratios that have no root.
    std::vector<double> wanted { 1.0, 0.0, -1.0, 2.0, 1.0 - 1e-16, 1e-300, std::nan (""),
                                 std::numeric_limits<double>::infinity() };
    for (int i = 0; i <= 4000; ++i)
        wanted.push_back (std::exp (-std::pow (10.0, -9.0 + 11.0 * i / 4000.0))); // exp(-1e-9) .. exp(-100)
    std::uint32_t state = 12345u;
    for (int i = 0; i < 4000; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double f = 40.0 * std::pow (125.0, (state >> 8) * (1.0 / 16777216.0));
        state = state * 1664525u + 1013904223u;
        const double lossDifference = 1.1 + 43.0 * (state >> 8) * (1.0 / 16777216.0);
        wanted.push_back (std::exp (-lossDifference / f));
    }

    for (const double fs : { 44100.0, 88200.0, 96000.0, 192000.0, 384000.0 })
    {
        std::vector<double> poles (wanted.size());
        lyrelle::searchLossPoles (wanted.data(), poles.data(), static_cast<int> (wanted.size()), fs);
        int differing = 0;
        for (std::size_t i = 0; i < wanted.size(); ++i)
        {
            const double expected = bisectLossPole (wanted[i], fs);
            if (std::memcmp (&expected, &poles[i], sizeof expected) != 0 && ++differing <= 5)
                ADD_FAILURE() << fs << " Hz, wanted " << wanted[i] << ": " << poles[i] << " instead of " << expected;
        }
        EXPECT_EQ (differing, 0) << fs << " Hz";
    }
}

namespace
{
struct QuickCase
{
    DispersionSections poles;
    double frequency;
    double inharmonicity;
    double lossLow, lossHigh;
    double fs;
};

// Every slot's strings from the lowest pitch they can take to the highest, at five rates, with the
// engine's losses and some far outside them; and pole sets that turn the phase several times round.
std::vector<QuickCase> quickCases()
{
    std::vector<QuickCase> cases;
    const double losses[][2] { { 0.9, 2.0 }, { 18.0, 40.0 }, { 0.02, 0.3 }, { 2.0, 1.0 }, { 0.5, 0.5 } };
    for (int slot = 0; slot < lyrelle::designSlotCount; ++slot)
    {
        const double nominal = 440.0 * std::pow (2.0, (slot - 26) / 12.0);
        for (double f : { nominal * 0.93, nominal * 0.999, nominal, nominal * 1.0003, nominal * 1.08 })
            for (double fs : { 80000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
            {
                const auto& loss = losses[(slot + static_cast<int> (fs / 1000.0)) % 5];
                cases.push_back ({ lyrelle::dispersionPoles (slot, f, fs), f, lyrelle::stringInharmonicity[slot], loss[0],
                                   loss[1], fs });
            }
    }
    // Poles close to the unit circle, some below the fundamental and some above: each section below
    // turns the phase by up to a half turn, so the product of many goes round several times.
    for (int n = 0; n < 60; ++n)
    {
        const double f = 50.0 + 97.0 * n, fs = n % 2 == 0 ? 96000.0 : 192000.0;
        const double w = twoPi * f * std::sqrt (1.0 + 1e-4) / fs;
        DispersionSections wild;
        wild.count = 16;
        for (int k = 0; k < 16; ++k)
        {
            wild.radius[k] = 0.9f + 0.0999f * static_cast<float> ((k * 7 + n) % 16) / 15.0f;
            const double share = 0.05 + 0.1 * ((k * 5 + n * 3) % 16);
            wild.angle[k] = static_cast<float> (std::min (3.1, w * share));
        }
        cases.push_back ({ wild, f, 1e-4, 0.9, 2.0, fs });
    }
    return cases;
}
} // namespace

TEST (StringDesign, AQuickDesignIsTheFullDesignButForRounding)
{
    // A course struck while it waits for its design is designed the quick way: its sections' phase
    // from one angle and its loss filter's pole in closed form. The loop it loads must be the one the
    // full design gives: the same taps and filter coefficients, the phase within rounding.
    int casesTurningRound = 0, differingCoefficients = 0;
    const std::vector<QuickCase> cases = quickCases();
    for (const QuickCase& c : cases)
    {
        StringDesign full, quick;
        const lyrelle::LoopRequest requests[] { { &full, &c.poles, c.frequency, c.inharmonicity, c.lossLow, c.lossHigh },
                                                { &quick, &c.poles, c.frequency, c.inharmonicity, c.lossLow, c.lossHigh, false,
                                                  true } };
        lyrelle::designStringLoops (&requests[0], 1, c.fs);
        lyrelle::designStringLoops (&requests[1], 1, c.fs);
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz at " << c.fs << ", " << c.poles.count << " sections");

        // The phase sets the loop's delay (phase / w samples): the two may differ there by a tenth of
        // the last bit of the float allpass delay (about 1e-7 samples) at most.
        const double w = twoPi * full.fundamental / c.fs;
        EXPECT_LE (std::abs (quick.sectionPhase - full.sectionPhase) / w, 1e-8);
        // The sections' angles without their pure delay: past a half turn the product's own angle has
        // wrapped, and the quick way must have counted every turn.
        casesTurningRound += std::abs (full.sectionPhase + 2.0 * w * full.sections.count) > 2.0 * twoPi ? 1 : 0;

        EXPECT_EQ (quick.fundamental, full.fundamental);
        EXPECT_EQ (quick.intDelay, full.intDelay);
        EXPECT_EQ (std::memcmp (&quick.sections, &full.sections, sizeof (DispersionSections)), 0);
        EXPECT_EQ (std::memcmp (quick.sectionA1, full.sectionA1, sizeof full.sectionA1), 0);
        for (const auto field : { &StringDesign::apCoef, &StringDesign::apDelay, &StringDesign::period,
                                  &StringDesign::lossB0, &StringDesign::lossA1 })
        {
            // The last bit may differ where the rounding of the two ways falls either side of a float.
            EXPECT_LE (std::abs (quick.*field - full.*field), std::abs (full.*field) * 1.2e-7f);
            differingCoefficients += quick.*field != full.*field ? 1 : 0;
        }
    }
    EXPECT_GT (casesTurningRound, 0) << "some pole set turns the phase more than a whole turn";
    std::printf ("[          ] %d of %zu x 5 float coefficients differ in the last bit\n", differingCoefficients,
                 cases.size());
}
