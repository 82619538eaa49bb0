/*
 * Runs a stereo reverb. Each channel passes through two allpass diffusers in series and feeds
 * alternate lines of an eight-line feedback delay network. Each sample, process advances any glide
 * of the line delays and gains. It then reads every line with a cubic interpolated tap, smooths
 * the reads with one-pole damping and mixes them through a Householder feedback step before
 * writing back. The constructor sizes every buffer from the rate and sets a default network that
 * setLines later replaces. zeroSamples counts all-zero samples up to silenceHorizon, so process
 * can skip all work once the network holds only zeros.
 */
#include "engine/Reverb.h"

#include <algorithm>
#include <cmath>

namespace lyrelle
{

namespace
{
// Wraps to 0 at size, so write stays within [0, size).
inline std::uint64_t advance (std::uint64_t position, std::uint64_t size) noexcept
{
    return position + 1 == size ? 0 : position + 1;
}

inline float flushTiny (float x) noexcept
{
    // Keeps the decaying feedback out of denormals and lets a fading tail reach exact zeros, which
    // the silence count needs.
    return std::fabs (x) < 1.0e-15f ? 0.0f : x;
}
} // namespace

float Reverb::DelayLine::readCubic (float delaySamples) const noexcept
{
    const std::uint64_t size = buffer.size();
    // The negated test also sends a NaN delay to the shortest read rather than
    // into an undefined float-to-integer conversion.
    const float d = ! (delaySamples >= 2.0f) ? 2.0f : std::min (delaySamples, static_cast<float> (size) - 3.0f);
    // After the clamp to [2, size - 3], taps i - 1 to i + 2 stay behind the newest sample and
    // within ringIndexBack's limit. Example: d = 10.25 gives i = 10, t = 0.25, reading 9 to 12
    // samples back.
    const auto i = static_cast<std::uint64_t> (d);
    const float t = d - static_cast<float> (i);

    const float* data = buffer.data();
    const float a = data[ringIndexBack (write, i - 1, size)];
    const float b = data[ringIndexBack (write, i, size)];
    const float c = data[ringIndexBack (write, i + 1, size)];
    const float e = data[ringIndexBack (write, i + 2, size)];

    // At t = 0 this returns b exactly, and at t = 1 it returns c.
    return b + t * (0.5f * (c - a) + t * ((a - 2.5f * b + 2.0f * c - 0.5f * e) + t * (0.5f * (e - a) + 1.5f * (b - c))));
}

float Reverb::Diffuser::process (float in, float& written) noexcept
{
    const std::uint64_t size = buffer.size();
    // Read before writing, so v is the sample `delay` steps behind the slot about to be written.
    const float v = buffer[ringIndexBack (write, static_cast<std::uint64_t> (delay), size)];
    const float x = in + 0.6f * v;
    written = flushTiny (x);
    buffer[write] = written;
    write = advance (write, size);
    // An allpass with coefficient 0.6: x = in + 0.6 v goes into the buffer, and v - 0.6 x comes
    // out.
    return v - 0.6f * x;
}

Reverb::Reverb (float sampleRate)
{
    rate = sampleRate;

    for (int j = 0; j < numDiffusers; ++j)
    {
        auto& diffuser = diffusers[(size_t) j];
        // At 48 kHz the first diffuser gets floor(228.96) = 228 samples and a 234-sample buffer.
        diffuser.delay = static_cast<std::int64_t> (std::floor ((diffuserTimesMs[j] * rate) * 0.001f));
        diffuser.buffer.assign ((size_t) (std::max<std::int64_t> (diffuser.delay, 2) + 6), 0.0f);
        diffuser.write = 0;
    }

    const float ms = 0.001f * rate;
    lines.resize (numLines);
    for (int k = 0; k < numLines; ++k)
    {
        // Room enough for the longest delay the largest room size asks for.
        const float bufferTimeMs = 2.0f * lineTimesMs[k];
        const auto n = static_cast<std::int64_t> (std::floor (bufferTimeMs * ms)) + 8;
        lines[(size_t) k].buffer.assign ((size_t) (std::max<std::int64_t> (n, 4) + 4), 0.0f);
        lines[(size_t) k].write = 0;
    }

    // A plain two-second network until the first room update replaces it.
    for (int k = 0; k < numLines; ++k)
    {
        delay[(size_t) k] = lineTimesMs[k] * ms;
        // The default gains lose 60 dB in two seconds, the same rule OutputStage::update uses with
        // t60.
        feedback[(size_t) k] = std::pow (10.0f, -3.0f * delay[(size_t) k] / (2.0f * rate));
    }
    damping = 1.0f - std::exp (-61261.06f / rate);
    damperState.fill (0.0f);

    for (const auto& line : lines)
        silenceHorizon = std::max (silenceHorizon, static_cast<std::int64_t> (line.buffer.size()));
    for (const auto& diffuser : diffusers)
        silenceHorizon = std::max (silenceHorizon, static_cast<std::int64_t> (diffuser.buffer.size()));
    zeroSamples = silenceHorizon;
}

void Reverb::setLines (const std::array<float, numLines>& delays, const std::array<float, numLines>& gains, bool glide) noexcept
{
    if (! glide)
    {
        delay = delays;
        feedback = gains;
        // Clearing moving also stops any glide still running.
        moving = false;
        return;
    }
    for (std::size_t k = 0; k < numLines; ++k)
    {
        // The duration is set by the slew limit: a 100-sample move takes 2000 samples. The floor
        // of 1 keeps moveTo from jumping, and the gain shares the delay's duration.
        const auto samples = static_cast<std::int32_t> (std::ceil (std::fabs (delays[k] - delay[k]) / maxDelaySlew));
        // Restarting both ramps from the current values lets an interrupted glide continue from
        // where it stands.
        delayRamps[k].jumpTo (delay[k]);
        feedbackRamps[k].jumpTo (feedback[k]);
        delayRamps[k].moveTo (delays[k], std::max (samples, 1));
        feedbackRamps[k].moveTo (gains[k], std::max (samples, 1));
    }
    moving = true;
}

void Reverb::glideLines() noexcept
{
    bool any = false;
    for (std::size_t k = 0; k < numLines; ++k)
    {
        // One sample of glide per call; when all ramps finish, delay and feedback hold the targets
        // exactly.
        delay[k] = delayRamps[k].next();
        feedback[k] = feedbackRamps[k].next();
        any = any || delayRamps[k].isMoving() || feedbackRamps[k].isMoving();
    }
    moving = any;
}

void Reverb::process (float inLeft, float inRight, float& wetLeft, float& wetRight) noexcept
{
    if (moving)
        glideLines(); // in silence too, so that a silence skipped gives the same delays as one computed

    // Skipped only when the input is zero and the network is already silent, so the skip cannot
    // change what is heard.
    if (inLeft == 0.0f && inRight == 0.0f && isSilent())
    {
        wetLeft = 0.0f;
        wetRight = 0.0f;
        return;
    }

    float written[numDiffusers];
    // Left goes through diffusers 0 then 1, right through 2 then 3.
    const float dL = diffusers[1].process (diffusers[0].process (inLeft, written[0]), written[1]);
    const float dR = diffusers[3].process (diffusers[2].process (inRight, written[2]), written[3]);
    bool quiet = written[0] == 0.0f && written[1] == 0.0f && written[2] == 0.0f && written[3] == 0.0f;

    // Read every line before any is written, so the feedback mixes one instant.
    float s[numLines];
    for (int k = 0; k < numLines; ++k)
    {
        const float r = lines[(size_t) k].readCubic (delay[(size_t) k]);
        const float state = damperState[(size_t) k];
        // One-pole lowpass on each read; damping 1 would pass r straight through.
        s[k] = flushTiny (state + damping * (r - state));
        damperState[(size_t) k] = s[k];
        quiet = quiet && s[k] == 0.0f;
    }

    float sum = 0.0f;
    for (int k = 0; k < numLines; ++k)
        sum += feedback[(size_t) k] * s[k];
    // Subtracting 2/8 of the weighted sum from each line applies I - (2/N) 11^T with N = 8. This
    // matrix is orthogonal, so the feedback gains alone set the decay.
    const float h = -0.25f * sum;

    for (int k = 0; k < numLines; ++k)
    {
        auto& line = lines[(size_t) k];
        // Even lines take the left diffusion, odd lines the right.
        const float in = (k & 1) == 0 ? dL : dR;
        const float value = (feedback[(size_t) k] * s[k] + h) + 0.5f * in;
        line.buffer[line.write] = value;
        line.write = advance (line.write, line.buffer.size());
        quiet = quiet && value == 0.0f;
    }

    wetLeft = 0.5f * (s[0] - s[2] + s[4] - s[6]);
    wetRight = 0.5f * (s[1] - s[3] + s[5] - s[7]);

    // Any nonzero write or damping state restarts the count. The cap keeps it from growing without
    // bound.
    zeroSamples = quiet ? std::min (zeroSamples + 1, silenceHorizon) : 0;
}

void Reverb::clear() noexcept
{
    for (auto& line : lines)
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
    for (auto& diffuser : diffusers)
        std::fill (diffuser.buffer.begin(), diffuser.buffer.end(), 0.0f);
    damperState.fill (0.0f);
    // Everything is zero now, so the reverb counts as silent at once.
    zeroSamples = silenceHorizon;
}

} // namespace lyrelle
