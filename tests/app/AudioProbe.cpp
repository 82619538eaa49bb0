// Measures a recording of the application's output for its end-to-end tests:
//
//   AudioProbe FILE RATE F1 [F2 ...]
//
// FILE holds interleaved stereo 32-bit floats (sox -t raw -e floating-point -b 32).
// The recording must hold exactly one struck note per expected frequency, in order,
// each sounding at its frequency within the tolerance, and be silent before the
// first note. Prints what it measured; exits 0 when everything holds, 1 otherwise.
#include "engine/MathConstants.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace
{

using lyrelle::twoPi;

constexpr double toleranceCents = 5.0;  // the just and equal-tempered thirds and sixths differ by 12 to 16
constexpr double searchCents = 150.0;   // neighbouring notes of a passage lie 200 cents or more away
constexpr double silenceLimit = 1.0e-5; // -100 dBFS
constexpr int frame = 256;

double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

// Power of the Hann-windowed signal at one frequency.
double powerAt (const std::vector<double>& windowed, double frequency, double rate)
{
    const double w = twoPi * frequency / rate;
    const std::complex<double> z (std::cos (w), -std::sin (w));
    std::complex<double> acc = 0.0;
    for (double x : windowed)
        acc = acc * z + x;
    return std::norm (acc);
}

// The strongest frequency within searchCents of the expected one.
double strongestNear (const std::vector<float>& mono, std::size_t from, std::size_t to, double expected, double rate)
{
    std::vector<double> windowed (to - from);
    const double n = static_cast<double> (windowed.size());
    for (std::size_t i = 0; i < windowed.size(); ++i)
        windowed[i] = mono[from + i] * (0.5 - 0.5 * std::cos (twoPi * (static_cast<double> (i) + 0.5) / n));

    double best = expected, bestPower = -1.0;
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

// Frames whose level jumps well above the frames just before them.
std::vector<std::size_t> findOnsets (const std::vector<float>& mono, double rate)
{
    std::vector<double> level;
    for (std::size_t start = 0; start + frame <= mono.size(); start += frame)
    {
        double sum = 0.0;
        for (int i = 0; i < frame; ++i)
            sum += static_cast<double> (mono[start + i]) * mono[start + i];
        level.push_back (std::sqrt (sum / frame));
    }

    std::vector<std::size_t> onsets;
    const auto refractory = static_cast<std::size_t> (0.25 * rate / frame);
    // The look back spans a dropped audio period or two (an xrun of a loaded machine), so a
    // gap in a ringing note is not taken for a new one.
    const std::size_t lookBack = 16;
    for (std::size_t i = lookBack; i < level.size(); ++i)
    {
        const double before = *std::max_element (level.begin() + static_cast<long> (i - lookBack), level.begin() + static_cast<long> (i));
        const bool rises = level[i] > 1.0e-3 && level[i] > 3.0 * before;
        if (rises && (onsets.empty() || i - onsets.back() / frame > refractory))
        {
            // The first sample of the frame that is above the silence limit.
            std::size_t sample = (i - 1) * frame;
            while (sample < (i + 1) * frame && std::abs (mono[sample]) <= silenceLimit)
                ++sample;
            onsets.push_back (sample);
        }
    }
    return onsets;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: AudioProbe FILE RATE F1 [F2 ...]\n");
        return 2;
    }
    const double rate = std::atof (argv[2]);
    std::vector<double> expected;
    for (int i = 3; i < argc; ++i)
        expected.push_back (std::atof (argv[i]));

    std::ifstream file (argv[1], std::ios::binary);
    std::vector<float> interleaved;
    float pair[2];
    while (file.read (reinterpret_cast<char*> (pair), sizeof pair))
        interleaved.insert (interleaved.end(), pair, pair + 2);

    std::vector<float> mono (interleaved.size() / 2);
    bool finite = true;
    for (std::size_t i = 0; i < mono.size(); ++i)
    {
        mono[i] = 0.5f * (interleaved[2 * i] + interleaved[2 * i + 1]);
        finite = finite && std::isfinite (interleaved[2 * i]) && std::isfinite (interleaved[2 * i + 1]);
    }
    std::printf ("%.2f s recorded\n", static_cast<double> (mono.size()) / rate);

    bool ok = finite;
    if (! finite)
        std::printf ("FAIL: the recording holds a value that is not finite\n");

    const auto onsets = findOnsets (mono, rate);
    std::printf ("%zu notes found, %zu expected\n", onsets.size(), expected.size());
    if (onsets.size() != expected.size() || onsets.empty())
    {
        for (auto onset : onsets)
            std::printf ("  onset at %.3f s\n", static_cast<double> (onset) / rate);
        std::printf ("FAIL: the number of notes differs\n");
        return 1;
    }

    // Before the first note: at least half a second of recording, all of it silent.
    const std::size_t quietEnd = onsets.front();
    float loudest = 0.0f;
    for (std::size_t i = 0; i < quietEnd; ++i)
        loudest = std::max (loudest, std::abs (mono[i]));
    std::printf ("before the first note (%.3f s): peak %.3g\n", static_cast<double> (quietEnd) / rate, loudest);
    if (static_cast<double> (quietEnd) < 0.5 * rate || loudest > silenceLimit)
    {
        std::printf ("FAIL: not silent for half a second before the first note\n");
        ok = false;
    }

    for (std::size_t k = 0; k < onsets.size(); ++k)
    {
        // Past the strike's pitch glide, and before the next note.
        const auto from = onsets[k] + static_cast<std::size_t> (0.15 * rate);
        const auto limit = k + 1 < onsets.size() ? onsets[k + 1] : mono.size();
        const auto to = std::min (limit, from + static_cast<std::size_t> (1.0 * rate));
        if (to <= from + static_cast<std::size_t> (0.2 * rate))
        {
            std::printf ("FAIL: note %zu is too short to measure\n", k + 1);
            ok = false;
            continue;
        }
        const double measured = strongestNear (mono, from, to, expected[k], rate);
        const double error = cents (measured, expected[k]);
        const bool inTune = std::abs (error) <= toleranceCents;
        std::printf ("note %zu at %.3f s: %.2f Hz, expected %.2f Hz, %+.2f cents%s\n", k + 1,
                     static_cast<double> (onsets[k]) / rate, measured, expected[k], error, inTune ? "" : "  FAIL");
        ok = ok && inTune;
    }
    return ok ? 0 : 1;
}
