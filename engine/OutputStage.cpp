/*
 * Designs the output stage's two shelving biquads and keeps them, and the owned reverb's delay
 * network, in step with the EQ and room settings. prepare builds a reverb for the host rate and
 * resets the last-seen settings, so the next update redesigns every part whose setting differs
 * from them by more than 1e-6; later updates redesign only what moved. Shelf designs are worked in
 * double precision from shared terms, then divided through by a0 and rounded to float.
 */
#include "engine/OutputStage.h"

#include "engine/MathConstants.h"

#include <cmath>

namespace lyrelle
{

namespace
{
// The shelves' corner frequencies.
constexpr double lowCornerHz = 150.0;
constexpr double highCornerHz = 4000.0;

// Dividing by a0 lets processBiquad leave a0 out; the order b0, b1, b2, a1, a2 matches
// BiquadCoefficients.
BiquadCoefficients normalise (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    return { static_cast<float> (b0 / a0), static_cast<float> (b1 / a0), static_cast<float> (b2 / a0),
             static_cast<float> (a1 / a0), static_cast<float> (a2 / a0) };
}

// What both shelves (slope 1) are built from: the amplitude A, the corner's cosine c and the
// term beta = 2 sqrt(A) alpha.
struct ShelfTerms
{
    double A, c, beta;
};

ShelfTerms shelfTerms (double w0, double gainDb) noexcept
{
    // A is the square root of the linear gain: 6 dB gives A = 10^0.15 ≈ 1.41. At 0 dB, A = 1, and
    // both designs give numerator equal to denominator, so the shelf passes the signal unchanged.
    const double A = std::pow (10.0, gainDb / 40.0);
    // With slope 1 the square-root factor is sqrt(2) whatever A is, so alpha depends on the corner
    // alone.
    const double alpha = std::sin (w0) * 0.5 * std::sqrt (2.0);
    return { A, std::cos (w0), 2.0 * std::sqrt (A) * alpha };
}
} // namespace

OutputStage::~OutputStage()
{
    // Clear the owner first so nothing can reach a reverb being destroyed.
    reverb.reset();
}

BiquadCoefficients OutputStage::designLowShelf (double rate, double gainDb) noexcept
{
    // At 48 kHz, w0 = 2 pi 150 / 48000 ≈ 0.0196 rad.
    const auto [A, c, beta] = shelfTerms (twoPi * lowCornerHz / rate, gainDb);

    return normalise (A * ((A + 1.0) - (A - 1.0) * c + beta),
                      2.0 * A * ((A - 1.0) - (A + 1.0) * c),
                      A * ((A + 1.0) - (A - 1.0) * c - beta),
                      (A + 1.0) + (A - 1.0) * c + beta,
                      -2.0 * ((A - 1.0) + (A + 1.0) * c),
                      (A + 1.0) + (A - 1.0) * c - beta);
}

BiquadCoefficients OutputStage::designHighShelf (double rate, double gainDb) noexcept
{
    const auto [A, c, beta] = shelfTerms (twoPi * highCornerHz / rate, gainDb);

    return normalise (A * ((A + 1.0) + (A - 1.0) * c + beta),
                      -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                      A * ((A + 1.0) + (A - 1.0) * c - beta),
                      (A + 1.0) - (A - 1.0) * c + beta,
                      2.0 * ((A - 1.0) - (A + 1.0) * c),
                      (A + 1.0) - (A - 1.0) * c - beta);
}

void OutputStage::prepare (double hostRate)
{
    sampleRate = hostRate;
    reverb = std::make_unique<Reverb> (static_cast<float> (hostRate));
    lastRoom = -1.0f;
    lastEqLow = -100.0f;
    lastEqHigh = -100.0f;
}

void OutputStage::update (float eqLowDb, float eqHighDb, float room, bool glideRoom) noexcept
{
    if (std::fabs (eqLowDb - lastEqLow) > 1.0e-6f)
    {
        lowShelf = designLowShelf (sampleRate, eqLowDb);
        lastEqLow = eqLowDb;
    }

    if (std::fabs (eqHighDb - lastEqHigh) > 1.0e-6f)
    {
        highShelf = designHighShelf (sampleRate, eqHighDb);
        lastEqHigh = eqHighDb;
    }

    // Without a reverb, lastRoom is left alone, so the first update after prepare still designs
    // the network.
    if (std::fabs (room - lastRoom) > 1.0e-6f && reverb != nullptr)
    {
        const float t60 = std::fmax (0.8f + 2.7f * room, 0.1f);
        // Example: room 0.5 gives t60 = 2.15 s and size 1.15. The cap of 2 matches the reverb's
        // buffers, which hold twice each line's base time.
        const float size = std::fmin (std::fmax (0.5f + 1.3f * room, 0.3f), 2.0f);
        const float rate = reverb->rate;
        const float ms = 0.001f * rate;

        // Every line loses 60 dB in t60 seconds, whatever its length.
        std::array<float, Reverb::numLines> delays, gains;
        for (int k = 0; k < Reverb::numLines; ++k)
        {
            const float d = (lineTimesMs[k] * size) * ms;
            delays[(size_t) k] = d;
            gains[(size_t) k] = std::pow (10.0f, -3.0f * d / (t60 * rate));
        }
        reverb->setLines (delays, gains, glideRoom);
        // The damping coefficient depends only on the reverb's rate, not on the room.
        reverb->damping = 1.0f - std::exp (-66444.6875f / rate);
        lastRoom = room;
    }
}

void OutputStage::clearState() noexcept
{
    lowLeft.fill (0.0f);
    lowRight.fill (0.0f);
    highLeft.fill (0.0f);
    highRight.fill (0.0f);
    if (reverb != nullptr)
        reverb->clear();
}

} // namespace lyrelle
