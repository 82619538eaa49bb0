// Checks a recording of the application's output for its end-to-end tests:
//
//   audio_probe FILE RATE F1 [F2 ...]
//
// FILE holds interleaved stereo 32-bit floats (sox -t raw -e floating-point -b 32).
// The recording must hold exactly one struck note per expected frequency, in order,
// each sounding at its frequency within the tolerance, and be silent before the
// first note. Prints what it measured; exits 0 when everything holds, 1 otherwise.
#include "AudioProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace
{

constexpr double toleranceCents = 5.0; // the just and equal-tempered thirds and sixths differ by 12 to 16

double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

double seconds (std::size_t sample, double rate) { return static_cast<double> (sample) / rate; }

std::vector<float> readInterleaved (const char* path)
{
    std::ifstream file (path, std::ios::binary);
    std::vector<float> interleaved;
    float pair[2];
    while (file.read (reinterpret_cast<char*> (pair), sizeof pair))
        interleaved.insert (interleaved.end(), pair, pair + 2);
    return interleaved;
}

// Before the first note: at least half a second of recording, all of it silent.
bool silentBefore (const AudioProbe& probe, std::size_t firstOnset, double rate)
{
    float loudest = 0.0f;
    for (std::size_t i = 0; i < firstOnset; ++i)
        loudest = std::max (loudest, std::abs (probe.mono()[i]));
    std::printf ("before the first note (%.3f s): peak %.3g\n", seconds (firstOnset, rate), loudest);
    const bool silent = static_cast<double> (firstOnset) >= 0.5 * rate && loudest <= AudioProbe::silenceLimit;
    if (! silent)
        std::printf ("FAIL: not silent for half a second before the first note\n");
    return silent;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: audio_probe FILE RATE F1 [F2 ...]\n");
        return 2;
    }
    const double rate = std::atof (argv[2]);
    std::vector<double> expected;
    for (int i = 3; i < argc; ++i)
        expected.push_back (std::atof (argv[i]));

    const AudioProbe probe (readInterleaved (argv[1]), rate);
    std::printf ("%.2f s recorded\n", seconds (probe.mono().size(), rate));

    bool ok = probe.allFinite();
    if (! ok)
        std::printf ("FAIL: the recording holds a value that is not finite\n");

    const auto onsets = probe.findOnsets();
    std::printf ("%zu notes found, %zu expected\n", onsets.size(), expected.size());
    if (onsets.size() != expected.size() || onsets.empty())
    {
        for (auto onset : onsets)
            std::printf ("  onset at %.3f s\n", seconds (onset, rate));
        std::printf ("FAIL: the number of notes differs\n");
        return 1;
    }
    ok = silentBefore (probe, onsets.front(), rate) && ok;

    const auto dropouts = probe.findDropouts (onsets.front());
    for (const auto& dropout : dropouts)
        std::printf ("  the recording dropped %zu samples at %.3f s\n", dropout.length(), seconds (dropout.begin, rate));

    for (std::size_t k = 0; k < onsets.size(); ++k)
    {
        // Past the strike's pitch glide, and before the next note.
        const auto from = onsets[k] + static_cast<std::size_t> (0.15 * rate);
        const auto limit = k + 1 < onsets.size() ? onsets[k + 1] : probe.mono().size();
        const auto span = AudioProbe::longestClean ({ from, std::min (limit, from + static_cast<std::size_t> (1.0 * rate)) }, dropouts);
        if (span.length() <= static_cast<std::size_t> (0.2 * rate))
        {
            std::printf ("FAIL: note %zu is too short to measure, or the recording lost too much of it\n", k + 1);
            ok = false;
            continue;
        }
        const double measured = probe.strongestNear (span, expected[k]);
        const double error = cents (measured, expected[k]);
        const bool inTune = std::abs (error) <= toleranceCents;
        std::printf ("note %zu at %.3f s: %.2f Hz over %.3f s, expected %.2f Hz, %+.2f cents%s\n", k + 1,
                     seconds (onsets[k], rate), measured, seconds (span.length(), rate), expected[k], error, inTune ? "" : "  FAIL");
        ok = ok && inTune;
    }
    return ok ? 0 : 1;
}
