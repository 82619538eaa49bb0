/*
 * Turns an interleaved stereo recording into a mono sum plus a per-sample flag for both channels
 * being exactly zero, and runs every measurement on those. Onsets come from sharp rises in the RMS
 * level of 256-sample frames. Dropouts are long exact-zero runs and steep curvature jumps, sorted
 * by start and merged into spans. longestClean picks the widest gap between those spans inside a
 * window, and it relies on that sorting. strongestNear scans a Hann-windowed span for the
 * frequency with the most power within a cent range of an expected pitch.
 */
#include "AudioProbe.h"

#include "engine/MathConstants.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{

using lyrelle::twoPi;

// Onset analysis frame in samples; it also scales the refractory gap and bounds where an onset's
// first sample is searched for.
constexpr std::size_t frame = 256;

// Power of the Hann-windowed signal at one frequency.
double powerAt (const std::vector<double>& windowed, double frequency, double rate)
{
    // Evaluates the spectrum by Horner's rule: acc ends as the sum of x[k]·z^(N-1-k), whose
    // magnitude equals the DTFT magnitude at w, so norm gives the squared magnitude.
    const double w = twoPi * frequency / rate;
    const std::complex<double> z (std::cos (w), -std::sin (w));
    std::complex<double> acc = 0.0;
    for (double x : windowed)
        acc = acc * z + x;
    return std::norm (acc);
}

} // namespace

// Halving the size drops an odd trailing float; a sample counts as silent only when both channels
// are exactly zero.
AudioProbe::AudioProbe (const std::vector<float>& interleaved, double sampleRate)
    : monoSamples (interleaved.size() / 2), bothSilent (interleaved.size() / 2), rate (sampleRate)
{
    for (std::size_t i = 0; i < monoSamples.size(); ++i)
    {
        const float left = interleaved[2 * i], right = interleaved[2 * i + 1];
        monoSamples[i] = 0.5f * (left + right);
        bothSilent[i] = left == 0.0f && right == 0.0f;
        // Once any sample in either channel is NaN or infinite, finite stays false.
        finite = finite && std::isfinite (left) && std::isfinite (right);
    }
}

std::vector<std::size_t> AudioProbe::findOnsets() const
{
    const auto& mono = monoSamples;
    std::vector<double> level;
    for (std::size_t start = 0; start + frame <= mono.size(); start += frame)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < frame; ++i)
            sum += static_cast<double> (mono[start + i]) * mono[start + i];
        level.push_back (std::sqrt (sum / frame));
    }

    std::vector<std::size_t> onsets;
    // Minimum gap between onsets, in frames: at 48000 Hz, 0.25·48000/256 = 46.875, truncated to
    // 46.
    const auto refractory = static_cast<std::size_t> (0.25 * rate / frame);
    // The look back spans a dropped audio period or two (an xrun of a loaded machine), so a
    // gap in a ringing note is not taken for a new one.
    const std::size_t lookBack = 16;
    for (std::size_t i = lookBack; i < level.size(); ++i)
    {
        const double before = *std::max_element (level.begin() + static_cast<long> (i - lookBack), level.begin() + static_cast<long> (i));
        // A frame starts a note only when it is above an absolute floor and more than three times
        // the loudest of the 16 frames before it.
        const bool rises = level[i] > 1.0e-3 && level[i] > 3.0 * before;
        // onsets.back() is a sample index, so dividing it by frame gives the frame to compare with
        // i.
        if (rises && (onsets.empty() || i - onsets.back() / frame > refractory))
        {
            // The first sample of the frame that is above the silence limit.
            std::size_t sample = (i - 1) * frame;
            // The search begins one frame before the one whose level jumped and ends with frame i;
            // if no sample passes the limit, the onset lands just past frame i.
            while (sample < (i + 1) * frame && std::abs (mono[sample]) <= silenceLimit)
                ++sample;
            onsets.push_back (sample);
        }
    }
    return onsets;
}

std::vector<AudioProbe::Span> AudioProbe::findDropouts (std::size_t from) const
{
    auto dropouts = findSilentRuns (from);
    const auto jumps = findJumps (from);
    dropouts.insert (dropouts.end(), jumps.begin(), jumps.end());
    std::sort (dropouts.begin(), dropouts.end(), [] (const Span& a, const Span& b) { return a.begin < b.begin; });

    // A lost period's edge is both a silent run and a jump: one dropout.
    std::vector<Span> merged;
    for (const auto& dropout : dropouts)
    {
        // Using <= merges touching spans as well as overlapping ones, e.g. {100,108} and {108,109}
        // become {100,109}.
        if (! merged.empty() && dropout.begin <= merged.back().end)
            merged.back().end = std::max (merged.back().end, dropout.end);
        else
            merged.push_back (dropout);
    }
    return merged;
}

std::vector<AudioProbe::Span> AudioProbe::findSilentRuns (std::size_t from) const
{
    std::vector<Span> dropouts;
    std::size_t i = from;
    while (i < bothSilent.size())
    {
        if (! bothSilent[i])
        {
            ++i;
            continue;
        }
        Span run { i, i };
        while (run.end < bothSilent.size() && bothSilent[run.end])
            ++run.end;
        // Zero runs shorter than 8 samples are not reported.
        if (run.length() >= shortestDropout)
            dropouts.push_back (run);
        i = run.end;
    }
    return dropouts;
}

// A ringing string bends smoothly: the second difference at a sample stays within a
// small factor of the largest one a period before and after it. A lost or half-written
// period breaks that at its edge.
std::vector<AudioProbe::Span> AudioProbe::findJumps (std::size_t from) const
{
    const auto& x = monoSamples;
    const std::size_t n = x.size();
    std::vector<float> bend (n, 0.0f);
    // Starting at 1 keeps x[i - 1] in range; bend stays 0 before from and at both ends.
    for (std::size_t i = std::max<std::size_t> (from, 1); i + 1 < n; ++i)
        bend[i] = std::abs (x[i + 1] - 2.0f * x[i] + x[i - 1]);

    constexpr std::size_t reach = 256, near = 4;
    std::vector<Span> jumps;
    // Only samples with a full 256-sample reach on both sides are tested, so nothing within 256
    // samples of from or of the end is reported.
    for (std::size_t i = from + reach; i + reach < n; ++i)
    {
        // Both reference windows leave out the 4 samples on each side of i, so the bends next to a
        // jump do not raise the level it is compared against.
        const float before = *std::max_element (bend.begin() + static_cast<long> (i - reach), bend.begin() + static_cast<long> (i - near));
        const float after = *std::max_element (bend.begin() + static_cast<long> (i + near + 1), bend.begin() + static_cast<long> (i + reach));
        if (bend[i] > silenceLimit && bend[i] > steepestBend * std::max (before, after))
            jumps.push_back ({ i, i + 1 });
    }
    return jumps;
}

// Expects dropouts sorted by begin, as findDropouts returns them, and measures each gap from one
// dropout's end to the next one's start; ties keep the earlier gap. Example: within {100,1100}
// with a dropout {300,310} gives {100,300}, then {310,1100}, which wins. A dropout covering the
// whole window leaves the empty span at within.begin.
AudioProbe::Span AudioProbe::longestClean (Span within, const std::vector<Span>& dropouts)
{
    Span best { within.begin, within.begin };
    std::size_t start = within.begin;
    const auto consider = [&] (std::size_t end)
    {
        if (end > start && end - start > best.length())
            best = { start, end };
    };
    for (const auto& dropout : dropouts)
    {
        if (dropout.end <= within.begin || dropout.begin >= within.end)
            continue;
        consider (std::max (within.begin, dropout.begin));
        start = std::min (within.end, dropout.end);
    }
    consider (within.end);
    return best;
}

double AudioProbe::strongestNear (Span span, double expected) const
{
    // Weights taken at sample centres i + 0.5 make the window symmetric about the span's middle.
    std::vector<double> windowed (span.length());
    const double n = static_cast<double> (windowed.size());
    for (std::size_t i = 0; i < windowed.size(); ++i)
        windowed[i] = monoSamples[span.begin + i] * (0.5 - 0.5 * std::cos (twoPi * (static_cast<double> (i) + 0.5) / n));

    double best = expected, bestPower = -1.0;
    // Quarter-cent steps over ±150 cents test 1201 frequencies; a tie keeps the lower one.
    for (double c = -searchCents; c <= searchCents; c += 0.25)
    {
        const double f = expected * std::pow (2.0, c / 1200.0);
        const double p = powerAt (windowed, f, rate);
        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }
    return best;
}
