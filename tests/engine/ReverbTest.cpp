#include "engine/MathConstants.h"
#include "engine/OutputStage.h"
#include "engine/Reverb.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using lyrelle::OutputStage;
using lyrelle::Reverb;
using lyrelle::pi;

namespace
{
constexpr double lineMs[8] = { 31.3, 37.9, 41.5, 47.3, 53.1, 59.7, 67.9, 73.1 };

// Allpass y[n] = -g x[n] + x[n - D] + g y[n - D], in double.
std::vector<double> allpass (const std::vector<double>& x, int d, double g)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        y[n] = -g * x[n];
        if (n >= (size_t) d)
            y[n] += x[n - (size_t) d] + g * y[n - (size_t) d];
    }
    return y;
}

// Fractional delay by D with the Catmull-Rom weights of the four neighbours.
std::vector<double> catmullRomDelay (const std::vector<double>& x, double d)
{
    const int i = (int) std::floor (d);
    const double t = d - i;
    const double w[4] = { -0.5 * t + t * t - 0.5 * t * t * t,      // lag i - 1
                          1.0 - 2.5 * t * t + 1.5 * t * t * t,     // lag i
                          0.5 * t + 2.0 * t * t - 1.5 * t * t * t, // lag i + 1
                          -0.5 * t * t + 0.5 * t * t * t };        // lag i + 2
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (int j = 0; j < 4; ++j)
        {
            const long lag = i - 1 + j;
            if ((long) n >= lag)
                y[n] += w[j] * x[n - (size_t) lag];
        }
    return y;
}

std::vector<double> onePole (const std::vector<double>& x, double alpha)
{
    std::vector<double> y (x.size());
    double s = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
        y[n] = s = s + alpha * (x[n] - s);
    return y;
}

std::unique_ptr<OutputStage> stageWithRoom (double rate, float room)
{
    auto stage = std::make_unique<OutputStage>();
    stage->prepare (rate);
    stage->update (0.0f, 0.0f, room);
    return stage;
}

void runSilence (Reverb& r, int n)
{
    float wl, wr;
    for (int i = 0; i < n; ++i)
        r.process (0.0f, 0.0f, wl, wr);
}

bool subnormal (float x) { return std::fpclassify (x) == FP_SUBNORMAL; }
} // namespace

TEST (Reverb, BuffersAreSizedFromTheTimesAndHoldTheLargestRoom)
{
    struct Case
    {
        float rate;
        std::int64_t diffuserDelays[4];
        size_t lineSizes[8];
    };
    const Case cases[] = {
        { 48000.0f, { 228, 172, 254, 140 }, { 3016, 3650, 3996, 4552, 5109, 5743, 6530, 7029 } },
        { 44100.0f, { 210, 158, 234, 129 }, { 2772, 3354, 3672, 4183, 4695, 5277, 6000, 6459 } },
    };
    for (const auto& c : cases)
    {
        const Reverb r (c.rate);
        EXPECT_EQ (r.rate, c.rate);
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ (r.diffusers[(size_t) j].delay, c.diffuserDelays[j]) << c.rate << " diffuser " << j;
            EXPECT_EQ (r.diffusers[(size_t) j].buffer.size(), (size_t) c.diffuserDelays[j] + 6);
            EXPECT_EQ (r.diffusers[(size_t) j].write, 0u);
        }
        ASSERT_EQ (r.lines.size(), 8u);
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_EQ (r.lines[(size_t) k].buffer.size(), c.lineSizes[k]) << c.rate << " line " << k;
            EXPECT_EQ (r.lines[(size_t) k].write, 0u);
            EXPECT_EQ (r.damperState[(size_t) k], 0.0f);
        }
    }

    // At every supported rate the delay of the largest room size (2.0) is read without
    // clamping: the cubic read needs two samples beyond its integer delay.
    for (float rate : { 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f })
    {
        const Reverb r (rate);
        for (int k = 0; k < 8; ++k)
            EXPECT_LE (lineMs[k] * 2.0 * rate / 1000.0, (double) r.lines[(size_t) k].buffer.size() - 3.0) << rate << " line " << k;
    }
}

TEST (Reverb, DiffuserIsAnAllpassAtItsDelayFromAnyWritePosition)
{
    // -g at once, then (1 - g^2) g^(m-1) after m delays, nothing in between.
    const Reverb built (48000.0f);
    for (int j = 0; j < 4; ++j)
    {
        const auto& proto = built.diffusers[(size_t) j];
        const std::uint64_t size = proto.buffer.size();
        const auto d = (std::uint64_t) proto.delay;
        for (std::uint64_t start : { std::uint64_t { 0 }, std::uint64_t { 1 }, d - 1, d, d + 1, size - 2, size - 1 })
        {
            Reverb::Diffuser diffuser = proto;
            diffuser.write = start;
            for (std::uint64_t n = 0; n <= 4 * d; ++n)
            {
                const float y = diffuser.process (n == 0 ? 1.0f : 0.0f);
                double expected = 0.0;
                if (n == 0)
                    expected = -0.6;
                else if (n % d == 0)
                    expected = 0.64 * std::pow (0.6, (double) (n / d) - 1.0);
                ASSERT_NEAR (y, expected, 1e-6) << "diffuser " << j << " start " << start << " sample " << n;
            }
        }
    }
}

TEST (Reverb, CubicReadLandsOnTheRightSamplesWhereverTheWritePositionStands)
{
    // A ramp is reproduced exactly by the cubic read, so reading D back from the newest
    // value v gives v + 1 - D, for every write position including those whose read
    // positions lie behind the start of the buffer. 37 is not a power of two, so a
    // subtraction that wrapped through 2^64 would show.
    constexpr std::uint64_t size = 37;
    for (std::uint64_t start = 0; start < size; ++start)
    {
        Reverb::DelayLine line;
        line.buffer.assign (size, 0.0f);
        line.write = start;
        float newest = 0.0f;
        for (int n = 1; n <= 60; ++n)
        {
            line.buffer[line.write] = newest = (float) n;
            line.write = line.write + 1 == size ? 0 : line.write + 1;
        }
        for (float d = 2.0f; d <= (float) size - 3.0f; d += 0.25f)
            ASSERT_NEAR (line.readCubic (d), newest + 1.0f - d, 2e-5f) << "start " << start << " delay " << d;

        // Out-of-range delays are held to the readable span.
        EXPECT_EQ (line.readCubic (0.5f), line.readCubic (2.0f));
        EXPECT_EQ (line.readCubic (1000.0f), line.readCubic ((float) size - 3.0f));
        EXPECT_EQ (line.readCubic (std::nanf ("")), line.readCubic (2.0f));
    }
}

// The first pass through the network, computed independently in double: the diffuser
// allpasses, then per line its delay (line time x room size, Catmull-Rom weights) and
// the one-pole damping; the wet outputs combine the lines with alternating signs.
// Feedback is removed so each line's contribution stands alone.
struct DelayCase
{
    float room;
    enum Start
    {
        construction,
        lastSlot,
        readWrapsAtArrival,
        afterRunning
    } start;
};

class ReverbImpulse : public ::testing::TestWithParam<DelayCase>
{
};

TEST_P (ReverbImpulse, ComesBackAtTheLineDelays)
{
    const double rate = 48000.0;
    const auto c = GetParam();
    auto stage = stageWithRoom (rate, c.room);
    Reverb& r = *stage->reverb;
    r.feedback.fill (0.0f);

    const double size = 0.5 + 1.3 * c.room;
    double lineDelay[8];
    for (int k = 0; k < 8; ++k)
        lineDelay[k] = lineMs[k] * size * rate / 1000.0;

    switch (c.start)
    {
        case DelayCase::construction: break;
        case DelayCase::lastSlot:
            for (auto& l : r.lines)
                l.write = l.buffer.size() - 1;
            for (auto& d : r.diffusers)
                d.write = d.buffer.size() - 1;
            break;
        case DelayCase::readWrapsAtArrival:
            for (int k = 0; k < 8; ++k)
                r.lines[(size_t) k].write = r.lines[(size_t) k].buffer.size() - (std::uint64_t) std::floor (lineDelay[k]);
            for (auto& d : r.diffusers)
                d.write = d.buffer.size() - (std::uint64_t) d.delay;
            break;
        case DelayCase::afterRunning:
            runSilence (r, 20011); // every line and diffuser has wrapped at least twice
            break;
    }

    const int n = (int) std::ceil (lineDelay[7]) + 400;
    std::vector<double> impulse ((size_t) n, 0.0);
    impulse[0] = 1.0;
    const auto dL = allpass (allpass (impulse, r.diffusers[0].delay, 0.6), r.diffusers[1].delay, 0.6);
    const auto dR = allpass (allpass (impulse, r.diffusers[2].delay, 0.6), r.diffusers[3].delay, 0.6);
    const double alpha = 1.0 - std::exp (-2.0 * pi * 10575.0 / rate);

    std::vector<double> expectL ((size_t) n, 0.0), expectR ((size_t) n, 0.0);
    for (int k = 0; k < 8; ++k)
    {
        const auto s = onePole (catmullRomDelay ((k & 1) ? dR : dL, lineDelay[k]), alpha);
        const double sign = (k / 2) % 2 == 0 ? 0.25 : -0.25; // 0.5 into the line, 0.5 out, alternating
        auto& out = (k & 1) ? expectR : expectL;
        for (int i = 0; i < n; ++i)
            out[(size_t) i] += sign * s[(size_t) i];
    }

    double peak = 0.0, worst = 0.0;
    for (int i = 0; i < n; ++i)
    {
        float wl, wr;
        r.process (i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f, wl, wr);
        worst = std::fmax (worst, std::fmax (std::fabs (wl - expectL[(size_t) i]), std::fabs (wr - expectR[(size_t) i])));
        peak = std::fmax (peak, std::fabs (expectL[(size_t) i]));
    }
    EXPECT_GT (peak, 0.05);
    // Single-precision delays of up to 6300 samples carry up to 2.4e-4 samples of
    // rounding, worth about 6e-5 here; a read one sample off would miss by about 0.05.
    EXPECT_LT (worst, 1.5e-4) << "largest deviation from the first-pass model";
    std::printf ("[          ] room %.1f start %d: peak %.4f, largest deviation %.2g\n", c.room, (int) c.start, peak, worst);
}

INSTANTIATE_TEST_SUITE_P (Rooms, ReverbImpulse,
                          ::testing::Values (DelayCase { 0.0f, DelayCase::construction }, DelayCase { 1.0f, DelayCase::construction },
                                             DelayCase { 0.4f, DelayCase::lastSlot }, DelayCase { 1.0f, DelayCase::lastSlot },
                                             DelayCase { 0.0f, DelayCase::readWrapsAtArrival }, DelayCase { 1.0f, DelayCase::readWrapsAtArrival },
                                             DelayCase { 0.4f, DelayCase::afterRunning }));

TEST (Reverb, HouseholderFeedbackKeepsTheEnergyOfALosslessNetwork)
{
    // With unit gains, no damping and whole-sample delays the lines only pass samples on
    // through an orthogonal matrix, so the energy held in the network stays constant.
    auto stage = stageWithRoom (48000.0, 0.4f);
    Reverb& r = *stage->reverb;
    r.feedback.fill (1.0f);
    r.damping = 1.0f;
    for (auto& d : r.delay)
        d = std::round (d);

    auto energy = [&] {
        double e = 0.0;
        for (int k = 0; k < 8; ++k)
        {
            const auto& line = r.lines[(size_t) k];
            const auto size = line.buffer.size();
            for (std::uint64_t j = 1; j <= (std::uint64_t) r.delay[(size_t) k]; ++j)
            {
                const float v = line.buffer[(line.write + size - j) % size];
                e += (double) v * v;
            }
        }
        return e;
    };

    std::uint32_t s = 777;
    float wl, wr;
    for (int n = 0; n < 1000; ++n)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const float x = (float) (s >> 8) * (1.0f / 16777216.0f) - 0.5f;
        r.process (x, -x, wl, wr);
    }
    runSilence (r, 30000); // the diffusers' own tails have died away (0.6 per pass)
    const double before = energy();
    runSilence (r, 60000);
    const double after = energy();
    EXPECT_GT (before, 1.0);
    EXPECT_NEAR (after / before, 1.0, 1e-3);
}

namespace
{
// Reverberation time from the Schroeder integral of the 500 Hz octave of the wet
// response, fitted from -5 to -35 dB. The damping low-pass barely touches 500 Hz.
double measuredT60 (float room, double rate)
{
    auto stage = stageWithRoom (rate, room);
    const double t60 = 0.8 + 2.7 * room;
    const int n = (int) (rate * (1.5 * t60 + 0.5));

    // Band-pass (constant 0 dB peak) at 500 Hz, Q 1.4, in double.
    const double w0 = 2.0 * pi * 500.0 / rate, alpha = std::sin (w0) / (2.0 * 1.4), a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    std::vector<double> power ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        float wl, wr;
        stage->reverb->process (i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f, wl, wr);
        const double y = b0 * wl + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = wl;
        y2 = y1;
        y1 = y;
        power[(size_t) i] = y * y;
    }
    std::vector<double> edc ((size_t) n);
    double acc = 0.0;
    for (int i = n - 1; i >= 0; --i)
        edc[(size_t) i] = acc += power[(size_t) i];

    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (int i = 0; i < n; ++i)
    {
        const double level = 10.0 * std::log10 (edc[(size_t) i] / edc[0]);
        if (level <= -5.0 && level >= -35.0)
        {
            const double t = i / rate;
            sx += t;
            sy += level;
            sxx += t * t;
            sxy += t * level;
            count += 1;
        }
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}
} // namespace

TEST (Reverb, DecayTimeFollowsTheRoom)
{
    for (double rate : { 48000.0, 44100.0 })
        for (float room : { 0.0f, 0.4f, 1.0f })
        {
            const double expected = 0.8 + 2.7 * room;
            const double measured = measuredT60 (room, rate);
            EXPECT_NEAR (measured, expected, 0.05 * expected) << "room " << room << " at " << rate;
            std::printf ("[          ] room %.1f at %.0f Hz: T60 %.3f s (set %.2f s)\n", room, rate, measured, expected);
        }
}

TEST (Reverb, TailFallsToExactSilenceWithoutDenormals)
{
    for (float room : { 0.0f, 1.0f })
    {
        auto stage = stageWithRoom (48000.0, room);
        Reverb& r = *stage->reverb;
        float wl, wr;
        r.process (1.0f, -0.7f, wl, wr);
        EXPECT_FALSE (r.isSilent());
        int lastSound = 0;
        const int n = 48000 * 30;
        for (int i = 1; i < n; ++i)
        {
            const bool wasSilent = r.isSilent();
            r.process (0.0f, 0.0f, wl, wr);
            if (r.isSilent() && ! wasSilent)
            {
                // Silent means every buffer and damping state is zero, from the first moment on.
                for (const auto& line : r.lines)
                    for (float v : line.buffer)
                        ASSERT_EQ (v, 0.0f) << "room " << room << " sample " << i;
                for (const auto& d : r.diffusers)
                    for (float v : d.buffer)
                        ASSERT_EQ (v, 0.0f) << "room " << room << " sample " << i;
                for (float v : r.damperState)
                    ASSERT_EQ (v, 0.0f) << "room " << room << " sample " << i;
            }
            ASSERT_FALSE (subnormal (wl) || subnormal (wr)) << "room " << room << " sample " << i;
            for (float s : r.damperState)
                ASSERT_FALSE (subnormal (s)) << "room " << room << " sample " << i;
            if (wl != 0.0f || wr != 0.0f)
                lastSound = i;
        }
        EXPECT_LT (lastSound, n - 48000) << "room " << room << ": the tail has ended a second before the end";
        for (const auto& line : r.lines)
            for (float v : line.buffer)
                ASSERT_EQ (v, 0.0f);
        for (const auto& d : r.diffusers)
            for (float v : d.buffer)
                ASSERT_EQ (v, 0.0f);
        EXPECT_TRUE (r.isSilent()) << "room " << room;
        std::printf ("[          ] room %.1f: tail reaches exact silence after %.2f s\n", room, lastSound / 48000.0);
    }
}

// A silent reverb given silence does nothing at all, not even move its write positions: an all-zero
// network sounds the same from anywhere. One whose horizon is out of reach computes every sample;
// both must give the same bits, through silences, a change of room (at once, or gliding through
// the silence and into the new sound) and new sound.
TEST (Reverb, SkippedSilenceGivesTheSameBitsAsComputedSilence)
{
    for (const bool glide : { false, true })
    {
        SCOPED_TRACE (glide ? "room glides" : "room set at once");
        auto skipping = stageWithRoom (44100.0, 0.0f);
        auto computing = stageWithRoom (44100.0, 0.0f);
        computing->reverb->silenceHorizon = std::numeric_limits<std::int64_t>::max();
        EXPECT_TRUE (skipping->reverb->isSilent()) << "a new reverb holds nothing";
        EXPECT_FALSE (computing->reverb->isSilent());

        std::uint32_t state = 777u;
        auto noise = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return static_cast<float> (state >> 8) * (1.0f / 8388608.0f) - 1.0f;
        };
        int skipped = 0;
        auto run = [&] (int samples, bool sound) {
            for (int i = 0; i < samples; ++i)
            {
                const float x = sound ? noise() : 0.0f, y = sound ? noise() : 0.0f;
                skipped += skipping->reverb->isSilent() && ! sound ? 1 : 0;
                float al, ar, bl, br;
                skipping->reverb->process (x, y, al, ar);
                computing->reverb->process (x, y, bl, br);
                ASSERT_EQ (std::memcmp (&al, &bl, sizeof al), 0) << i;
                ASSERT_EQ (std::memcmp (&ar, &br, sizeof ar), 0) << i;
            }
        };
        run (3000, true);
        run (44100 * 8, false);
        EXPECT_GT (skipped, 0) << "the tail never reached exact silence";
        for (auto* stage : { skipping.get(), computing.get() })
            stage->update (0.0f, 0.0f, 0.7f, glide); // new delays while silent
        run (5000, false);
        EXPECT_EQ (skipping->reverb->linesMoving(), glide);
        run (5000, true);
        run (20000, false);
        EXPECT_FALSE (computing->reverb->isSilent());
    }
}

// A gliding room moves every line's read by no more than maxDelaySlew samples per sample, its gain
// along with it, and ends on the new delays and gains exactly; set at once they are there at once.
TEST (Reverb, GlidingLinesMoveSlowlyAndEndOnTheNewValues)
{
    Reverb r (48000.0f);
    std::array<float, 8> shortDelays {}, longDelays {}, shortGains {}, longGains {};
    for (size_t k = 0; k < 8; ++k)
    {
        shortDelays[k] = static_cast<float> (lineMs[k] * 0.5 * 48.0);
        longDelays[k] = static_cast<float> (lineMs[k] * 1.8 * 48.0);
        shortGains[k] = 0.7f - 0.01f * static_cast<float> (k);
        longGains[k] = 0.9f - 0.01f * static_cast<float> (k);
    }
    r.setLines (shortDelays, shortGains, false);
    EXPECT_FALSE (r.linesMoving());
    EXPECT_EQ (r.delay, shortDelays);
    EXPECT_EQ (r.feedback, shortGains);

    r.setLines (longDelays, longGains, true);
    // The longest line moves 1.3 x 73.1 ms: 4561.4 samples at 48 kHz, at 0.05 samples per sample.
    const int expectedSamples = static_cast<int> (std::ceil ((longDelays[7] - shortDelays[7]) / Reverb::maxDelaySlew));
    EXPECT_NEAR (expectedSamples, 4561.44 / 0.05, 2.0);
    int samples = 0;
    float wl, wr;
    while (r.linesMoving() && samples < 200000)
    {
        const auto before = r.delay;
        r.process (samples < 1000 ? 0.1f : 0.0f, 0.0f, wl, wr);
        ++samples;
        for (size_t k = 0; k < 8; ++k)
        {
            // The slew, give or take the rounding of delays of a few thousand samples.
            ASSERT_LE (std::fabs (r.delay[k] - before[k]), Reverb::maxDelaySlew + 1.0e-3f) << "line " << k;
            ASSERT_GE (r.delay[k], shortDelays[k]);
            ASSERT_LE (r.delay[k], longDelays[k]);
            ASSERT_GE (r.feedback[k], shortGains[k] - 1.0e-6f);
            ASSERT_LE (r.feedback[k], longGains[k] + 1.0e-6f);
        }
    }
    EXPECT_EQ (samples, expectedSamples);
    EXPECT_EQ (r.delay, longDelays);
    EXPECT_EQ (r.feedback, longGains);
}
