#include "engine/AllocationCounter.h"
#include "engine/Decimator.h"
#include "engine/MathConstants.h"
#include "engine/OutputStage.h"

#include "SineMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using lyrelle::BiquadCoefficients;
using lyrelle::OutputStage;
using lyrelle::softClip;

using lyrelle::test::db;
using lyrelle::pi;
using lyrelle::test::sineAmplitude;

namespace
{
// Runs a signal through the shelves (left channel) and returns the output.
std::vector<float> throughShelves (OutputStage& stage, const std::vector<float>& in)
{
    std::vector<float> out;
    out.reserve (in.size());
    for (float x : in)
    {
        float l = x, r = 0.0f;
        stage.applyShelves (l, r);
        out.push_back (l);
    }
    return out;
}

std::vector<float> sine (double hz, double rate, int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) std::sin (2.0 * pi * hz / rate * i);
    return x;
}

const BiquadCoefficients passThrough { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
} // namespace

TEST (OutputStage, NewStagePassesTheSignalAndRemembersNothing)
{
    OutputStage stage;
    EXPECT_EQ (stage.lowShelf, passThrough);
    EXPECT_EQ (stage.highShelf, passThrough);
    for (const auto* s : { &stage.lowLeft, &stage.lowRight, &stage.highLeft, &stage.highRight })
        for (float v : *s)
            EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (stage.reverb, nullptr);
    EXPECT_EQ (stage.sampleRate, 48000.0);
    EXPECT_EQ (stage.lastRoom, -1.0f);
    EXPECT_EQ (stage.lastEqLow, -100.0f);
    EXPECT_EQ (stage.lastEqHigh, -100.0f);

    float l = 0.3f, r = -0.7f;
    stage.applyShelves (l, r);
    EXPECT_EQ (l, 0.3f);
    EXPECT_EQ (r, -0.7f);
}

// Measured response of the shelves: the shelf's own gain at its far end, 0 dB at
// the other end, and half the gain in dB at the corner (150 Hz, 4 kHz).
TEST (OutputStage, ShelvesGiveTheirSetGainsAtDcNyquistAndHalfAtTheCorner)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (float gain : { -12.0f, -5.5f, 3.0f, 12.0f })
            for (bool low : { true, false })
            {
                SCOPED_TRACE (::testing::Message() << "rate " << rate << " gain " << gain << (low ? " low" : " high"));
                OutputStage stage;
                stage.prepare (rate);
                stage.update (low ? gain : 0.0f, low ? 0.0f : gain, 0.4f);

                const int n = (int) rate; // one second settles every pole
                const auto dc = throughShelves (stage, std::vector<float> ((size_t) n, 1.0f));
                stage.clearState();
                std::vector<float> alternating ((size_t) n);
                for (int i = 0; i < n; ++i)
                    alternating[(size_t) i] = (i & 1) ? -1.0f : 1.0f;
                const auto nyquist = throughShelves (stage, alternating);
                stage.clearState();
                const double corner = low ? 150.0 : 4000.0;
                const auto mid = throughShelves (stage, sine (corner, rate, n));

                EXPECT_NEAR (db (dc.back()), low ? gain : 0.0, 0.01);
                EXPECT_NEAR (db (nyquist.back()), low ? 0.0 : gain, 0.01);
                EXPECT_NEAR (db (sineAmplitude (mid, (size_t) n / 2, corner / rate)), gain / 2.0, 0.01);
            }
}

TEST (OutputStage, ZeroDecibelShelvesPassTheSignal)
{
    OutputStage stage;
    stage.prepare (48000.0);
    stage.update (0.0f, 0.0f, 0.4f);
    // Numerator equals denominator: the transfer function is exactly 1.
    for (const auto* c : { &stage.lowShelf, &stage.highShelf })
    {
        EXPECT_EQ ((*c)[0], 1.0f);
        EXPECT_EQ ((*c)[1], (*c)[3]);
        EXPECT_EQ ((*c)[2], (*c)[4]);
    }
    std::vector<float> noise (48000);
    std::uint32_t s = 12345;
    for (auto& v : noise)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        v = (float) (s >> 8) * (1.0f / 16777216.0f) - 0.5f;
    }
    // What is left is the rounding of the running sums, lifted by the 150 Hz poles'
    // low-frequency gain: far below audibility.
    const auto out = throughShelves (stage, noise);
    double worst = 0.0;
    for (size_t n = 0; n < noise.size(); ++n)
        worst = std::fmax (worst, std::fabs ((double) out[n] - noise[n]));
    std::printf ("[          ] 0 dB shelves: largest deviation %.2g over 1 s of noise\n", worst);
    EXPECT_LT (worst, 1e-4); // -80 dB
}

TEST (OutputStage, UpdateRecomputesOnlyWhatMoved)
{
    OutputStage stage;
    stage.prepare (48000.0);
    stage.update (3.0f, -4.0f, 0.5f);
    EXPECT_EQ (stage.lastEqLow, 3.0f);
    EXPECT_EQ (stage.lastEqHigh, -4.0f);
    EXPECT_EQ (stage.lastRoom, 0.5f);

    // Plant marks in everything update could write; whatever it recomputes loses its mark.
    const BiquadCoefficients mark { 9.0f, 9.0f, 9.0f, 9.0f, 9.0f };
    auto plant = [&] {
        stage.lowShelf = mark;
        stage.highShelf = mark;
        stage.reverb->delay.fill (-7.0f);
        stage.reverb->feedback.fill (-7.0f);
        stage.reverb->damping = -7.0f;
    };
    auto reverbMarked = [&] {
        return stage.reverb->delay[3] == -7.0f && stage.reverb->feedback[5] == -7.0f && stage.reverb->damping == -7.0f;
    };

    plant();
    stage.update (3.0f, -4.0f, 0.5f);                   // nothing moved
    stage.update (3.0000005f, -4.0000005f, 0.5000005f); // moved by less than 1e-6
    EXPECT_EQ (stage.lowShelf, mark);
    EXPECT_EQ (stage.highShelf, mark);
    EXPECT_TRUE (reverbMarked());
    EXPECT_EQ (stage.lastEqLow, 3.0f);
    EXPECT_EQ (stage.lastRoom, 0.5f);

    stage.update (3.01f, -4.0f, 0.5f); // only the low shelf
    EXPECT_EQ (stage.lowShelf, OutputStage::designLowShelf (48000.0, 3.01f));
    EXPECT_EQ (stage.highShelf, mark);
    EXPECT_TRUE (reverbMarked());

    plant();
    stage.update (3.01f, 2.0f, 0.5f); // only the high shelf
    EXPECT_EQ (stage.lowShelf, mark);
    EXPECT_EQ (stage.highShelf, OutputStage::designHighShelf (48000.0, 2.0f));
    EXPECT_TRUE (reverbMarked());

    plant();
    stage.update (3.01f, 2.0f, 0.6f); // only the room
    EXPECT_EQ (stage.lowShelf, mark);
    EXPECT_EQ (stage.highShelf, mark);
    EXPECT_FALSE (reverbMarked());
    EXPECT_EQ (stage.lastRoom, 0.6f);

    // A new preparation forgets the last values, so the same settings design everything again.
    stage.prepare (48000.0);
    plant();
    stage.update (3.01f, 2.0f, 0.6f);
    EXPECT_NE (stage.lowShelf, mark);
    EXPECT_NE (stage.highShelf, mark);
    EXPECT_FALSE (reverbMarked());
}

TEST (OutputStage, RoomIsNotRecordedWithoutAReverb)
{
    OutputStage stage;
    stage.update (0.0f, 0.0f, 0.3f);
    EXPECT_EQ (stage.lastRoom, -1.0f);
    EXPECT_EQ (stage.lastEqLow, 0.0f);
    EXPECT_EQ (stage.lowShelf, OutputStage::designLowShelf (48000.0, 0.0));
}

TEST (OutputStage, RoomSetsLineLengthsFromTheLineTimes)
{
    // size = 0.5 + 1.3 room: room 0 spans 15.65 .. 36.55 ms, room 1 spans 56.34 .. 131.58 ms.
    struct Case
    {
        float room;
        double firstMs;
        double lastMs;
    };
    for (const Case c : { Case { 0.0f, 15.65, 36.55 }, Case { 0.4f, 31.926, 74.562 }, Case { 1.0f, 56.34, 131.58 } })
        for (double rate : { 44100.0, 48000.0 })
        {
            OutputStage stage;
            stage.prepare (rate);
            stage.update (0.0f, 0.0f, c.room);
            EXPECT_NEAR (stage.reverb->delay[0] / rate * 1000.0, c.firstMs, 1e-3) << c.room << " at " << rate;
            EXPECT_NEAR (stage.reverb->delay[7] / rate * 1000.0, c.lastMs, 1e-3) << c.room << " at " << rate;
        }
}

struct ClipCase
{
    float in;
    float out;
    float tolerance;
};

TEST (OutputStage, SoftClipTable)
{
    // Exact values where the curve is the identity or where single precision decides the
    // result; elsewhere 0.8 + 0.2 t / (t + 1), t = (|x| - 0.8) / 0.2, in double.
    auto curve = [] (double x) { const double t = (std::fabs (x) - 0.8) / 0.2; return std::copysign (0.8 + 0.2 * t / (t + 1.0), x); };
    for (const ClipCase c : { ClipCase { 0.0f, 0.0f, 0.0f }, ClipCase { 0.5f, 0.5f, 0.0f }, ClipCase { -0.3f, -0.3f, 0.0f },
                              ClipCase { 0.8f, 0.8f, 0.0f }, ClipCase { -0.8f, -0.8f, 0.0f },
                              ClipCase { 1.0f, 0.89999998f, 0.0f }, ClipCase { -1.0f, -0.89999998f, 0.0f },
                              ClipCase { 1.2f, (float) curve (1.2), 2e-7f }, ClipCase { 10.0f, (float) curve (10.0), 2e-7f },
                              ClipCase { -10.0f, (float) curve (-10.0), 2e-7f }, ClipCase { 1.0e8f, 1.0f, 0.0f },
                              ClipCase { -1.0e30f, -1.0f, 0.0f } })
    {
        if (c.tolerance == 0.0f)
            EXPECT_EQ (softClip (c.in), c.out) << c.in;
        else
            EXPECT_NEAR (softClip (c.in), c.out, c.tolerance) << c.in;
    }
    EXPECT_LT (softClip (10.0f), 1.0f);

    // Continuous with slope 1 at 0.8, rising, and never beyond 1.
    EXPECT_NEAR ((softClip (0.8001f) - 0.8f) / 0.0001f, 1.0f, 1e-3f);
    float previous = 0.0f;
    for (double x = 1.0e-3; x < 1.0e12; x *= 1.01)
    {
        const float y = softClip ((float) x);
        EXPECT_LE (y, 1.0f) << x;
        EXPECT_GE (y, previous - 6e-8f) << x; // rising, up to one rounding step near 1
        EXPECT_EQ (softClip ((float) -x), -y) << x;
        previous = y;
    }
}

TEST (OutputStage, ChainAppliesWidthBlockerGainShelvesAndClipInOrder)
{
    OutputStage stage;
    stage.prepare (48000.0);
    stage.update (0.0f, 0.0f, 0.4f);

    // Width 0: mono before the blocker, so both channels come out equal.
    float dc[4] {};
    float l = 0.6f, r = -0.2f;
    stage.processChain (l, r, 0.0f, 1.0f, dc, nullptr, 0.0f);
    EXPECT_EQ (l, r);
    EXPECT_FLOAT_EQ (l, 0.2f);

    // Width 1 leaves the pair; the first sample of a step passes the blocker whole.
    std::memset (dc, 0, sizeof dc);
    l = 0.3f;
    r = -0.1f;
    stage.processChain (l, r, 1.0f, 1.0f, dc, nullptr, 0.0f);
    EXPECT_FLOAT_EQ (l, 0.3f);
    EXPECT_FLOAT_EQ (r, -0.1f);

    // Gain comes before the clip: a unit step times 2 is clipped from 2, not from 1.
    stage.clearState();
    std::memset (dc, 0, sizeof dc);
    l = 1.0f;
    r = 1.0f;
    stage.processChain (l, r, 1.0f, 2.0f, dc, nullptr, 0.0f);
    EXPECT_NEAR (l, 0.8 + 0.2 * 6.0 / 7.0, 1e-6);

    // The blocker removes a constant and keeps audio: after 0.5 s of a DC offset plus a
    // 1 kHz sine, only the sine is left (pole at 0.9995: about 12 Hz).
    stage.clearState();
    std::memset (dc, 0, sizeof dc);
    std::vector<float> out;
    for (int n = 0; n < 48000; ++n)
    {
        const float s = 0.25f * (float) std::sin (2.0 * pi * 1000.0 / 48000.0 * n);
        float a = 0.5f + s, b = 0.5f - s;
        stage.processChain (a, b, 1.0f, 1.0f, dc, nullptr, 0.0f);
        out.push_back (a);
    }
    double mean = 0.0;
    for (size_t n = 24000; n < out.size(); ++n)
        mean += out[n];
    mean /= 24000.0;
    EXPECT_LT (std::fabs (mean), 1e-3);
    EXPECT_NEAR (sineAmplitude (out, 24000, 1000.0 / 48000.0), 0.25, 0.25 * 0.001);
}

TEST (OutputStage, ReverbAtZeroDoesNotRunAndItsTailResumes)
{
    // Two stages alike; both reverbs get an impulse and ring for a while, then one
    // stage runs with the send at 0 before both go on.
    OutputStage paused, reference;
    for (auto* s : { &paused, &reference })
    {
        s->prepare (48000.0);
        s->update (0.0f, 0.0f, 0.5f);
    }
    float wl = 0.0f, wr = 0.0f;
    paused.reverb->process (1.0f, -1.0f, wl, wr);
    reference.reverb->process (1.0f, -1.0f, wl, wr);
    for (int n = 0; n < 300; ++n)
    {
        paused.reverb->process (0.0f, 0.0f, wl, wr);
        reference.reverb->process (0.0f, 0.0f, wl, wr);
    }

    float dc[4] {};
    const auto writeBefore = paused.reverb->lines[0].write;
    for (int n = 0; n < 5000; ++n)
    {
        float l = 0.0f, r = 0.0f;
        paused.processChain (l, r, 1.0f, 1.0f, dc, paused.reverb.get(), 0.0f);
        ASSERT_EQ (l, 0.0f) << n;
        ASSERT_EQ (r, 0.0f) << n;
    }
    EXPECT_EQ (paused.reverb->lines[0].write, writeBefore);

    // Raised again, the old tail continues exactly where it stood (0 dB shelves and a
    // silent blocker leave only the wet part in the output).
    double energy = 0.0;
    for (int n = 0; n < 3000; ++n)
    {
        float l = 0.0f, r = 0.0f;
        paused.processChain (l, r, 1.0f, 1.0f, dc, paused.reverb.get(), 0.3f);
        reference.reverb->process (0.0f, 0.0f, wl, wr);
        ASSERT_EQ (l, 0.3f * wl) << n;
        ASSERT_EQ (r, 0.3f * wr) << n;
        energy += (double) l * l;
    }
    EXPECT_GT (energy, 1e-6);
}

TEST (OutputStage, ClearStateSilencesShelvesAndReverbButKeepsDesigns)
{
    OutputStage stage;
    stage.prepare (48000.0);
    stage.update (6.0f, -6.0f, 0.7f);
    float dc[4] {};
    for (int n = 0; n < 3000; ++n)
    {
        float l = (n % 7) * 0.1f, r = -l;
        stage.processChain (l, r, 1.0f, 1.0f, dc, stage.reverb.get(), 0.5f);
    }
    const auto low = stage.lowShelf;
    const auto high = stage.highShelf;
    const auto delays = stage.reverb->delay;
    const auto feedback = stage.reverb->feedback;
    const auto damping = stage.reverb->damping;
    const auto write = stage.reverb->lines[2].write;

    stage.clearState();
    EXPECT_EQ (stage.lowShelf, low);
    EXPECT_EQ (stage.highShelf, high);
    EXPECT_EQ (stage.reverb->delay, delays);
    EXPECT_EQ (stage.reverb->feedback, feedback);
    EXPECT_EQ (stage.reverb->damping, damping);
    EXPECT_EQ (stage.reverb->lines[2].write, write);

    std::memset (dc, 0, sizeof dc);
    for (int n = 0; n < 20000; ++n)
    {
        float l = 0.0f, r = 0.0f;
        stage.processChain (l, r, 1.0f, 1.0f, dc, stage.reverb.get(), 1.0f);
        ASSERT_EQ (l, 0.0f) << n;
        ASSERT_EQ (r, 0.0f) << n;
    }
}

TEST (OutputStage, NothingAllocatesAfterPreparation)
{
    using lyrelle::test::AllocationScope;
    OutputStage stage;
    lyrelle::Decimator decimator;
    {
        // Positive control: building the reverb allocates, and the counter sees it.
        AllocationScope scope;
        stage.prepare (48000.0);
        EXPECT_GT (scope.allocations(), 0u);
    }

    AllocationScope scope;
    float dc[4] {};
    float sink = 0.0f;
    for (int block = 0; block < 50; ++block)
    {
        stage.update (block * 0.2f - 5.0f, 5.0f - block * 0.2f, block / 50.0f);
        for (int n = 0; n < 32; ++n)
        {
            float l = decimator.process ((float) ((n * 37) % 11) - 5.0f, 0.25f), r = -l;
            stage.processChain (l, r, 0.8f, 0.53f, dc, stage.reverb.get(), 0.2f);
            sink += l + r;
        }
    }
    stage.clearState();
    decimator.clearState();
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_TRUE (std::isfinite (sink));
}
