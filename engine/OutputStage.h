#pragma once

#include "engine/Reverb.h"

#include <array>
#include <cmath>
#include <memory>

namespace lyrelle
{

// Biquad coefficients b0, b1, b2, a1, a2 (a0 normalised to 1) and the
// direct-form-I state x1, x2, y1, y2 of one channel.
using BiquadCoefficients = std::array<float, 5>;
using BiquadState = std::array<float, 4>;

inline float processBiquad (const BiquadCoefficients& c, BiquadState& s, float x) noexcept
{
    const float y = c[0] * x + c[1] * s[0] + c[2] * s[1] - c[3] * s[2] - c[4] * s[3];
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
}

// Mid/side width: 1 leaves the pair as it is, 0 makes it mono.
inline void applyWidth (float& left, float& right, float width) noexcept
{
    const float mid = (left + right) * 0.5f;
    const float side = (left - right) * 0.5f * width;
    left = mid + side;
    right = mid - side;
}

// One-pole DC blocker; state holds the previous input and the previous output.
inline float blockDc (float x, float* state) noexcept
{
    const float y = x - state[0] + 0.9995f * state[1];
    state[0] = x;
    state[1] = y;
    return y;
}

// Passes |x| <= 0.8 unchanged and bends everything above towards 1 with a
// continuous slope, never beyond 1.
inline float softClip (float x) noexcept
{
    const float magnitude = std::fabs (x);
    if (magnitude <= 0.8f)
        return x;
    const float k = 1.0f - 0.8f;
    const float t = (magnitude - 0.8f) / k;
    const float y = 0.8f + k * t / (t + 1.0f);
    return x < 0.0f ? -y : y;
}

// Shelving EQ and the owned reverb of the engine's output, kept in step with
// the parameter snapshot by update().
class OutputStage
{
public:
    OutputStage() = default;
    ~OutputStage();

    OutputStage (const OutputStage&) = delete;
    OutputStage& operator= (const OutputStage&) = delete;

    // Preparation for a host rate: builds a fresh reverb (destroying any
    // previous one) and forgets the last settings so the next update designs
    // everything.
    void prepare (double hostRate);

    // Redesigns only what moved by more than 1e-6 since the last design. A new room glides the
    // reverb's lines to their new delays when asked to (Reverb::setLines), else sets them at once.
    void update (float eqLowDb, float eqHighDb, float room, bool glideRoom = false) noexcept;

    // Clears signal state only: shelf states, and the reverb's buffers and
    // damping states. Designs, write positions, delays and gains stay.
    void clearState() noexcept;

    // Low shelf then high shelf on both channels.
    void applyShelves (float& left, float& right) noexcept
    {
        left = processBiquad (highShelf, highLeft, processBiquad (lowShelf, lowLeft, left));
        right = processBiquad (highShelf, highRight, processBiquad (lowShelf, lowRight, right));
    }

    // Adds amount times the reverb's wet pair. At amount 0 (or without a
    // reverb) the reverb does not run at all and keeps its contents.
    void addReverb (float& left, float& right, float amount) noexcept
    {
        if (amount > 0.0f && reverb != nullptr)
        {
            float wetLeft = 0.0f, wetRight = 0.0f;
            reverb->process (left, right, wetLeft, wetRight);
            left = left + amount * wetLeft;
            right = right + amount * wetRight;
        }
    }

    // The whole per-sample output chain on the body's stereo pair: width, DC
    // blocker (dcState: x1, y1 of the left channel, then of the right), gain,
    // low shelf, high shelf, the wet pair of `wet` times reverbAmount (skipped
    // when wet is null or reverbAmount is not above 0) and soft clip.
    void processChain (float& left, float& right, float width, float gain, float* dcState,
                       Reverb* wet, float reverbAmount) noexcept
    {
        applyWidth (left, right, width);
        left = blockDc (left, dcState);
        right = blockDc (right, dcState + 2);
        left *= gain;
        right *= gain;
        applyShelves (left, right);
        if (reverbAmount > 0.0f && wet != nullptr)
        {
            float wetLeft = 0.0f, wetRight = 0.0f;
            wet->process (left, right, wetLeft, wetRight);
            left = left + reverbAmount * wetLeft;
            right = right + reverbAmount * wetRight;
        }
        left = softClip (left);
        right = softClip (right);
    }

    // Shelf designs (double precision, rounded to single) for a given rate.
    static BiquadCoefficients designLowShelf (double sampleRate, double gainDb) noexcept;
    static BiquadCoefficients designHighShelf (double sampleRate, double gainDb) noexcept;

    BiquadCoefficients lowShelf { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    BiquadState lowLeft {}, lowRight {};
    BiquadCoefficients highShelf { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    BiquadState highLeft {}, highRight {};
    std::unique_ptr<Reverb> reverb;
    double sampleRate = 48000.0;
    float lastRoom = -1.0f;
    float lastEqLow = -100.0f;
    float lastEqHigh = -100.0f;
};

} // namespace lyrelle
