#pragma once

// Measures a recording of the application's output for its end-to-end tests: where
// its struck notes begin, where the recording dropped audio, and the pitch of a note.
#include <cstddef>
#include <vector>

class AudioProbe
{
public:
    struct Span
    {
        std::size_t begin = 0, end = 0;
        std::size_t length() const { return end - begin; }
    };

    // Interleaved stereo samples at the given rate.
    AudioProbe (const std::vector<float>& interleaved, double rate);

    const std::vector<float>& mono() const { return monoSamples; }
    bool allFinite() const { return finite; }

    // Frames whose level jumps well above the frames just before them.
    std::vector<std::size_t> findOnsets() const;

    // Where the recording lost audio from `from` on, as a loaded machine's audio server
    // loses periods: stretches where both channels hold exact zeros for longer than a
    // ringing note ever does, and single jumps far steeper than the samples around them.
    // A pitch measured across one is smeared by the jump in phase.
    std::vector<Span> findDropouts (std::size_t from) const;

    // The longest stretch of `within` that no dropout cuts.
    static Span longestClean (Span within, const std::vector<Span>& dropouts);

    // The strongest frequency within `searchCents` of the expected one, over `span`.
    double strongestNear (Span span, double expected) const;

    static constexpr double searchCents = 150.0;   // neighbouring notes of a passage lie 200 cents or more away
    static constexpr double silenceLimit = 1.0e-5; // -100 dBFS
    static constexpr std::size_t shortestDropout = 8;
    static constexpr double steepestBend = 4.0; // a jump's bend over the steepest around it

private:
    std::vector<Span> findSilentRuns (std::size_t from) const;
    std::vector<Span> findJumps (std::size_t from) const;

    std::vector<float> monoSamples;
    std::vector<bool> bothSilent;
    double rate;
    bool finite = true;
};
