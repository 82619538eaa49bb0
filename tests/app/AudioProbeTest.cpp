#include "AudioProbe.h"

#include "engine/MathConstants.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

constexpr double rate = 48000.0;
constexpr double middleC = 261.626;
constexpr std::size_t lead = 28800; // 0.6 s of silence before the strike

double centsFrom (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

// A struck string: slightly stretched partials, the higher ones dying faster.
double stringAt (double t)
{
    double sum = 0.0;
    for (int k = 1; k <= 12; ++k)
    {
        const double f = middleC * k * std::sqrt (1.0 + 1.0e-4 * k * k);
        sum += 0.3 / k * std::exp (-t * (0.8 + 0.4 * k)) * std::sin (lyrelle::twoPi * f * t + 0.7 * k);
    }
    return sum;
}

// How a recorder loses a period of a ringing note.
enum class Loss
{
    paused,   // zeros, then the string carries on where it stopped (its period came late)
    replaced, // zeros where the string's samples were
    jumped,   // no zeros: the string's samples cut out, so it jumps ahead
};

using Losses = std::vector<std::pair<std::size_t, std::size_t>>; // {after the strike, samples}

// A recording of one strike, with these periods lost.
std::vector<float> recordStrike (const Losses& losses, Loss kind)
{
    const std::size_t length = lead + static_cast<std::size_t> (1.6 * rate);
    std::vector<float> interleaved (2 * length, 0.0f);
    std::size_t t = 0; // the string's own time
    for (std::size_t i = lead; i < length; ++i)
    {
        for (const auto& [at, count] : losses)
        {
            if (i - lead != at)
                continue;
            if (kind != Loss::jumped)
                i += count; // leaves zeros
            if (kind != Loss::paused)
                t += count;
        }
        if (i >= length)
            break;
        const auto x = static_cast<float> (stringAt (static_cast<double> (t++) / rate));
        interleaved[2 * i] = interleaved[2 * i + 1] = x;
    }
    return interleaved;
}

// The span the end-to-end probe measures a note over.
AudioProbe::Span noteWindow() { return { lead + 7200, lead + 7200 + 48000 }; }

} // namespace

TEST (AudioProbe, FindsNoDropoutInAWholeRecording)
{
    const AudioProbe probe (recordStrike ({}, Loss::paused), rate);
    const auto onsets = probe.findOnsets();
    ASSERT_EQ (onsets.size(), 1u);
    EXPECT_NEAR (static_cast<double> (onsets[0]), static_cast<double> (lead), 1.0);
    EXPECT_TRUE (probe.findDropouts (onsets[0]).empty());
    EXPECT_NEAR (centsFrom (probe.strongestNear (noteWindow(), middleC), middleC), 0.0, 0.5);
}

// Lost periods in the middle of the window the pitch is measured over: measured over
// the whole window the note reads out of tune; over the longest clean stretch, in tune.
TEST (AudioProbe, MeasuresPastLostPeriods)
{
    const Losses losses { { 9600, 256 }, { 19200, 256 }, { 26000, 140 }, { 31000, 256 }, { 38000, 256 } };
    for (const auto kind : { Loss::paused, Loss::replaced, Loss::jumped })
    {
        SCOPED_TRACE (static_cast<int> (kind));
        const AudioProbe probe (recordStrike (losses, kind), rate);
        const auto onsets = probe.findOnsets();
        ASSERT_EQ (onsets.size(), 1u);

        const auto dropouts = probe.findDropouts (onsets[0]);
        ASSERT_EQ (dropouts.size(), losses.size());
        for (std::size_t k = 0; k < losses.size(); ++k)
            EXPECT_NEAR (static_cast<double> (dropouts[k].begin), static_cast<double> (lead + losses[k].first), 2.0);

        // Zeros alone, with no jump in phase, do not move the peak: only a jump does.
        if (kind != Loss::replaced)
        {
            EXPECT_GT (std::abs (centsFrom (probe.strongestNear (noteWindow(), middleC), middleC)), 5.0);
        }
        const auto clean = AudioProbe::longestClean (noteWindow(), dropouts);
        EXPECT_GT (clean.length(), static_cast<std::size_t> (0.2 * rate));
        EXPECT_NEAR (centsFrom (probe.strongestNear (clean, middleC), middleC), 0.0, 1.0);
    }
}

TEST (AudioProbe, LongestCleanStretch)
{
    using Span = AudioProbe::Span;
    struct Case
    {
        const char* name;
        std::vector<Span> dropouts;
        Span expected;
    };
    const Case cases[] {
        { "no dropout", {}, { 100, 1100 } },
        { "one in the middle, longer part after", { { 300, 310 } }, { 310, 1100 } },
        { "one in the middle, longer part before", { { 800, 900 } }, { 100, 800 } },
        { "outside the window", { { 0, 50 }, { 1200, 1300 } }, { 100, 1100 } },
        { "across the window's start", { { 50, 400 } }, { 400, 1100 } },
        { "across the window's end", { { 1000, 1200 } }, { 100, 1000 } },
        { "between two", { { 200, 210 }, { 900, 905 } }, { 210, 900 } },
        { "covering it all", { { 0, 2000 } }, { 100, 100 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto got = AudioProbe::longestClean ({ 100, 1100 }, c.dropouts);
        EXPECT_EQ (got.begin, c.expected.begin);
        EXPECT_EQ (got.end, c.expected.end);
    }
}
