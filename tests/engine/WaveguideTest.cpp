#include "engine/Waveguide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using lyrelle::Waveguide;

namespace
{
struct Lengths
{
    int far, near;
};

Lengths lengthsOf (const Waveguide& loop)
{
    return { static_cast<int> (loop.lineA.buffer.size()), static_cast<int> (loop.lineC.buffer.size()) };
}

// A loop with transparent bridge-end filters: the allpass with c = 0 is a
// one-sample delay, no sections, lossless.
Waveguide plainLoop (int maxPeriod, int loopDelay, double strikePos)
{
    Waveguide loop;
    loop.prepare (maxPeriod);
    loop.strikePos = strikePos;
    loop.splitTaps (loopDelay);
    return loop;
}
} // namespace

TEST (Waveguide, PrepareSizesPowerOfTwoLinesForThePeriod)
{
    // maxPeriod -> lines A/B, lines C/D: the course 0 and course 43 strings
    // and back segments at 96000 Hz.
    const struct
    {
        int period;
        Lengths expected;
    } cases[] = { { 2114, { 512, 2048 } }, { 976, { 256, 512 } }, { 191, { 64, 128 } }, { 102, { 32, 64 } } };

    for (const auto& c : cases)
    {
        Waveguide loop;
        loop.prepare (c.period);
        const Lengths got = lengthsOf (loop);
        EXPECT_EQ (got.far, c.expected.far) << c.period;
        EXPECT_EQ (got.near, c.expected.near) << c.period;
        for (const Waveguide::Line* line : { &loop.lineA, &loop.lineB, &loop.lineC, &loop.lineD })
        {
            EXPECT_EQ (line->mask, static_cast<int> (line->buffer.size()) - 1);
            for (float v : line->buffer)
                ASSERT_EQ (v, 0.0f);
        }
        EXPECT_EQ (loop.lineB.buffer.size(), loop.lineA.buffer.size());
        EXPECT_EQ (loop.lineD.buffer.size(), loop.lineC.buffer.size());
    }

    // Any period: powers of two, large enough for the longest split of it.
    for (int period = 4; period < 5000; period += 37)
    {
        Waveguide loop;
        loop.prepare (period);
        const Lengths got = lengthsOf (loop);
        EXPECT_EQ (got.far & (got.far - 1), 0);
        EXPECT_EQ (got.near & (got.near - 1), 0);
        EXPECT_GE (got.far, 3 * period / 20 + 6);
        EXPECT_GE (got.near, period / 2 + 6);
    }
}

TEST (Waveguide, SplitTapsAtTheStrikePoint)
{
    Waveguide loop = plainLoop (2114, 217, 0.085);
    EXPECT_EQ (loop.lineA.delay, 9);
    EXPECT_EQ (loop.lineB.delay, 9);
    EXPECT_EQ (loop.lineC.delay, 99);
    EXPECT_EQ (loop.lineD.delay, 100);

    // Unclamped, the four delays always add up to the loop delay, and the far
    // segment's two-way delay is the strike fraction of it.
    for (int n = 4; n < 1500; n += 7)
        for (double pos = 0.02; pos <= 0.26; pos += 0.03)
        {
            loop.strikePos = pos;
            loop.splitTaps (n);
            ASSERT_EQ (loop.lineA.delay + loop.lineB.delay + loop.lineC.delay + loop.lineD.delay, n)
                << n << " " << pos;
            ASSERT_EQ (loop.lineA.delay, loop.lineB.delay);
            if (n * pos >= 1.0)
                ASSERT_LE (std::abs (2 * loop.lineA.delay - n * pos), 1.0) << n << " " << pos;
            else
                ASSERT_EQ (loop.lineA.delay, 1);
        }
}

TEST (Waveguide, SplitTapsRoundsTheFarSegmentHalvesAwayFromZero)
{
    // The far delay is lround(n x strikePos / 2): exact halves go up, the doubles either side of a
    // half go their own way.
    Waveguide loop;
    loop.prepare (20000);
    const double quarter = 0.25;
    for (double pos : { quarter, std::nextafter (quarter, 0.0), std::nextafter (quarter, 1.0), 0.125, 0.1, 0.085, 0.0625 })
        for (int n = 4; n < 3000; ++n)
        {
            loop.strikePos = pos;
            loop.splitTaps (n);
            const long far = std::max (1L, std::lround (n * pos * 0.5));
            ASSERT_EQ (loop.lineA.delay, std::min<long> (loop.lineA.mask, far)) << n << " " << pos;
        }
    loop.strikePos = 0.25;
    loop.splitTaps (12); // 1.5
    EXPECT_EQ (loop.lineA.delay, 2);
    loop.splitTaps (20); // 2.5
    EXPECT_EQ (loop.lineA.delay, 3);
}

TEST (Waveguide, SplitTapsNeverReachesPastABuffer)
{
    Waveguide loop;
    loop.prepare (100); // lines of 32 and 64
    for (double pos : { 0.0, 0.085, 0.5, 1.0, 3.0 })
        for (int n : { 0, 1, 4, 100, 1000, 100000 })
        {
            loop.strikePos = pos;
            loop.splitTaps (n);
            for (const Waveguide::Line* line : { &loop.lineA, &loop.lineB, &loop.lineC, &loop.lineD })
            {
                EXPECT_GE (line->delay, 1) << pos << " " << n;
                EXPECT_LE (line->delay, line->mask) << pos << " " << n;
            }
        }
}

TEST (Waveguide, AnImpulseCirclesTheLoopWithBothReflections)
{
    // Strike-point impulse with transparent filters: the direct wave reaches
    // the bridge after lineC's delay, the wave sent the other way after the
    // far segment too, inverted once by the far end; every further arrival
    // comes one trip (all four lines plus the allpass's sample) later, with
    // the two inversions cancelling.
    const int n = 217;
    Waveguide loop = plainLoop (2114, n, 0.085);
    const int a = loop.lineA.delay, b = loop.lineB.delay, c = loop.lineC.delay;
    const int trip = n + 1;

    std::vector<float> arrivals (3 * trip + 10, 0.0f);
    for (std::size_t t = 0; t < arrivals.size(); ++t)
    {
        const float atBridge = loop.lineC.output();
        arrivals[t] = atBridge;
        loop.tick (t == 0 ? 1.0f : 0.0f, atBridge, 1.0f);
    }

    std::vector<float> expected (arrivals.size(), 0.0f);
    for (int k = 0; k < 3; ++k)
    {
        if (c + k * trip < static_cast<int> (expected.size()))
            expected[static_cast<std::size_t> (c + k * trip)] += 1.0f;
        if (a + b + c + k * trip < static_cast<int> (expected.size()))
            expected[static_cast<std::size_t> (a + b + c + k * trip)] -= 1.0f;
    }
    for (std::size_t t = 0; t < arrivals.size(); ++t)
        ASSERT_EQ (arrivals[t], expected[t]) << "sample " << t;
}

TEST (Waveguide, DamperScalesEveryBridgeReflection)
{
    Waveguide loop = plainLoop (2114, 217, 0.085);
    const int c = loop.lineC.delay;
    float second = 0.0f;
    for (int t = 0; t <= c + 218; ++t)
    {
        const float atBridge = loop.lineC.output();
        if (t == c + 218)
            second = atBridge;
        loop.tick (t == 0 ? 1.0f : 0.0f, atBridge, 0.5f);
    }
    EXPECT_EQ (second, 0.5f);
}

TEST (Waveguide, SectionsRunAsSecondOrderAllpasses)
{
    // Loop with one section and the loss filter: the filter chain must be the
    // difference equation of (a2 + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2)
    // followed by b0 / (1 + a1 z^-1). Fed straight into bridgeIn with the
    // rest of the loop silent, lineD receives its impulse response, negated.
    Waveguide loop = plainLoop (2114, 217, 0.085);
    loop.apCoef = 0.25f;
    loop.sectionCount = 1;
    loop.sections[0].a1 = -1.6f;
    loop.sections[0].a2 = 0.81f;
    loop.lossB0 = 0.9f;
    loop.lossA1 = -0.05f;

    // Reference in double from the transfer functions.
    const int length = 40;
    std::vector<double> ap (length), sec (length), loss (length);
    for (int t = 0; t < length; ++t)
    {
        const double x = t == 0 ? 1.0 : 0.0;
        const double xPrev = t == 1 ? 1.0 : 0.0;
        ap[t] = 0.25 * x + xPrev - 0.25 * (t > 0 ? ap[t - 1] : 0.0);
    }
    for (int t = 0; t < length; ++t)
    {
        auto in = [&] (int i) { return i >= 0 ? ap[i] : 0.0; };
        auto out = [&] (int i) { return i >= 0 ? sec[i] : 0.0; };
        sec[t] = 0.81 * in (t) -1.6 * in (t - 1) + in (t - 2) + 1.6 * out (t - 1) - 0.81 * out (t - 2);
    }
    for (int t = 0; t < length; ++t)
        loss[t] = 0.9 * sec[t] + 0.05 * (t > 0 ? loss[t - 1] : 0.0);

    const int d = loop.lineD.delay;
    std::vector<float> written;
    for (int t = 0; t < length + d; ++t)
    {
        if (t >= d)
            written.push_back (loop.lineD.output());
        loop.tick (0.0f, t == 0 ? 1.0f : 0.0f, 1.0f);
    }
    for (int t = 0; t < length; ++t)
        EXPECT_NEAR (written[t], -loss[t], 1e-5) << t;
}

TEST (Waveguide, ClearSilencesButKeepsTheTuning)
{
    Waveguide loop = plainLoop (2114, 217, 0.085);
    loop.apCoef = -0.05f;
    loop.sectionCount = 2;
    loop.sections[0].a1 = -1.9f;
    loop.sections[0].a2 = 0.95f;
    loop.lossB0 = 0.93f;
    loop.lossA1 = -0.07f;
    for (int t = 0; t < 500; ++t)
        loop.tick (t < 3 ? 1.0f : 0.0f, loop.lineC.output(), 1.0f);

    const Waveguide before = loop;
    loop.clear();

    for (const Waveguide::Line* line : { &loop.lineA, &loop.lineB, &loop.lineC, &loop.lineD })
        for (float v : line->buffer)
            ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (loop.apX1, 0.0f);
    EXPECT_EQ (loop.apY1, 0.0f);
    EXPECT_EQ (loop.lossY1, 0.0f);
    for (const auto& s : loop.sections)
    {
        EXPECT_EQ (s.x1, 0.0f);
        EXPECT_EQ (s.x2, 0.0f);
        EXPECT_EQ (s.y1, 0.0f);
        EXPECT_EQ (s.y2, 0.0f);
    }

    EXPECT_EQ (loop.lineA.write, before.lineA.write);
    EXPECT_EQ (loop.lineD.write, before.lineD.write);
    EXPECT_EQ (loop.lineC.delay, before.lineC.delay);
    EXPECT_EQ (loop.lineC.buffer.size(), before.lineC.buffer.size());
    EXPECT_EQ (loop.apCoef, -0.05f);
    EXPECT_EQ (loop.sectionCount, 2);
    EXPECT_EQ (loop.sections[0].a1, -1.9f);
    EXPECT_EQ (loop.lossB0, 0.93f);

    // Silent input stays silent.
    for (int t = 0; t < 1000; ++t)
    {
        ASSERT_EQ (loop.lineC.output(), 0.0f);
        loop.tick (0.0f, loop.lineC.output(), 1.0f);
    }
}
