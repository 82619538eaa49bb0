#pragma once

#include "engine/ParameterRamp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lyrelle
{

inline constexpr float diffuserTimesMs[4] = { 4.77f, 3.59f, 5.31f, 2.93f };
inline constexpr float lineTimesMs[8] = { 31.3f, 37.9f, 41.5f, 47.3f, 53.1f, 59.7f, 67.9f, 73.1f };

// Four allpass diffusers feeding an eight-line feedback delay network with
// cubic interpolated reads, one-pole damping and Householder feedback.
class Reverb
{
public:
    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;

    struct DelayLine
    {
        // The line's signal `delay` samples back, Catmull-Rom interpolated.
        float readCubic (float delay) const noexcept;

        std::vector<float> buffer;
        std::uint64_t write = 0; // next write; write - 1 (modulo the size) holds the newest sample
    };

    struct Diffuser
    {
        float process (float in) noexcept
        {
            float written;
            return process (in, written);
        }
        // The same, also giving the value written into the buffer.
        float process (float in, float& written) noexcept;

        std::vector<float> buffer;
        std::uint64_t write = 0;
        std::int64_t delay = 0;
    };

    // Sizes every buffer for the longest delay the room setting can ask for.
    explicit Reverb (float rate);

    void process (float inLeft, float inRight, float& wetLeft, float& wetRight) noexcept;

    // New delays and gains for the lines: at once, or, with glide, each line's read moving to its
    // new delay at no more than maxDelaySlew samples per sample, its gain along with it. A read that
    // jumps to another place in its line is a step in the output, heard as a click; a moving read
    // only shifts the tail's pitch a little while it moves. Once there, the values are the new ones.
    void setLines (const std::array<float, numLines>& delays, const std::array<float, numLines>& gains, bool glide) noexcept;
    bool linesMoving() const noexcept { return moving; }
    static constexpr float maxDelaySlew = 0.05f;

    // Silences the reverb: zero-fills every line and diffuser buffer and the
    // damping states. Write positions, delays, gains and damping stay.
    void clear() noexcept;

    // True once every buffer and damping state holds only zeros: each has been
    // written nothing but zeros for longer than its length. With a zero input
    // pair the wet pair is then zero (+0), and process does nothing else: an
    // all-zero network sounds the same from any write position.
    bool isSilent() const noexcept { return zeroSamples >= silenceHorizon; }

    std::vector<DelayLine> lines;
    std::array<float, numLines> damperState {};
    std::array<float, numLines> feedback {};
    std::array<float, numLines> delay {};
    float damping = 0.0f;
    std::array<Diffuser, numDiffusers> diffusers;
    float rate = 48000.0f;

    // Samples in a row in which everything written and every damping state was
    // zero, counted up to the longest buffer's length (the horizon).
    std::int64_t zeroSamples = 0;
    std::int64_t silenceHorizon = 0;

private:
    void glideLines() noexcept;

    std::array<ParameterRamp, numLines> delayRamps, feedbackRamps;
    bool moving = false;
};

// (position - steps) modulo size for a position already inside [0, size) and
// steps no larger than size. Written so the unsigned subtraction never wraps
// through 2^64, which would land on the wrong sample for sizes that are not
// powers of two.
inline std::uint64_t ringIndexBack (std::uint64_t position, std::uint64_t steps, std::uint64_t size) noexcept
{
    return position >= steps ? position - steps : position + (size - steps);
}

} // namespace lyrelle
