#include "engine/BodyResponse.h"

#include "engine/Fft.h"
#include "engine/MathConstants.h"
#include "engine/Random.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace lyrelle
{

namespace
{
constexpr std::uint32_t bodySeed = 94859277u;
constexpr int minimumLength = 4096;
// The rate the body was voiced at; every other rate reproduces its response.
constexpr double bodyReferenceRate = 48000.0;
// The response lasts this long and fades out over its last fifth.
constexpr double responseSeconds = 0.4;
constexpr double fadeShare = 0.2;
constexpr double fadeStart = 1.0 - fadeShare;

// The body's modes: one in each of modeCount equal slots between the lowest and the highest
// frequency, placed at random within the middle 90 % of its slot.
constexpr int modeCount = 700;
constexpr double lowestModeHz = 150.0;
constexpr double highestModeHz = 12000.0;
constexpr double modeSlotJitter = 0.45;
// A mode's loss factor (its decay rate is pi f times this) rises with frequency.
constexpr double modeLossAtZeroHz = 0.025;
constexpr double modeLossPer10kHz = 0.02;
// How unevenly a mode drives the two sides: its weights lean from 1 and 0.15 to 0.15 and 1.
constexpr float sideLean = 0.85f;

// The air cavity's single mode.
constexpr double cavityHz = 250.0;
constexpr double cavityLoss = 0.125;
constexpr double cavityDecayRate = cavityHz * pi * cavityLoss;

// The modes' energy, counted at the reference rate, is brought to this level; the cavity then
// adds its mode at a fixed share of that gain, and the sum meets the direct tap in this mix.
constexpr double modesLevel = 0.7;
constexpr float cavityShare = 1.2f;
constexpr float bodyMix = 0.6f;
constexpr float directMix = 0.4f;

// A mode is cut where its envelope e^(-sigma t) has fallen by e^-8.983, about 78 dB.
constexpr double modeCutNepers = 8.983;

// A band's bins lie within this ratio either side of its centre.
constexpr double bandHalfWidth = 1.12;

std::vector<std::complex<float>> widen (const std::vector<float>& channel, int n)
{
    std::vector<std::complex<float>> data (static_cast<size_t> (n));
    for (size_t i = 0; i < channel.size(); ++i)
        data[i] = { channel[i], 0.0f };
    return data;
}

float symmetric (float u)
{
    return u + u + (-1.0f);
}

float signOf (float u)
{
    return symmetric (u) < 0.0f ? -1.0f : 1.0f;
}
} // namespace

std::vector<float>& BodyResponse::channel (int index)
{
    switch (index)
    {
        case 0: return ll;
        case 1: return lr;
        case 2: return rl;
        default: return rr;
    }
}

const std::vector<float>& BodyResponse::channel (int index) const
{
    return const_cast<BodyResponse*> (this)->channel (index);
}

int BodyResponse::transformSize (int minimum)
{
    int n = 1;
    while (n < minimum)
        n *= 2;
    return n;
}

void BodyResponse::synthesise (double sampleRate)
{
    const int length = static_cast<int> (std::floor (responseSeconds * sampleRate));
    BodyResponse& modes = *this;
    BodyResponse cavity;
    for (int c = 0; c < 4; ++c)
    {
        modes.channel (c).assign (static_cast<size_t> (length), 0.0f);
        cavity.channel (c).assign (static_cast<size_t> (length), 0.0f);
    }

    // One random mode per slot, each with its own left/right weighting on the
    // input and on the output side.
    std::uint32_t rng = bodySeed;
    for (int k = 0; k < modeCount; ++k)
    {
        const float u1 = randomUniform (rng);
        const float u2 = randomUniform (rng);
        const float u3 = randomUniform (rng);
        const float u4 = randomUniform (rng);
        const float u5 = randomUniform (rng);
        const float u6 = randomUniform (rng);

        const double slot = k + 0.5 + modeSlotJitter * symmetric (u1);
        const double frequency = lowestModeHz + (highestModeHz - lowestModeHz) * slot / modeCount;
        const double decayRate = frequency * pi * (modeLossAtZeroHz + frequency * modeLossPer10kHz / 10000.0);

        const float m0 = 1.0f - sideLean * u2;
        const float m1 = 0.15f + sideLean * u2;
        const float aL = signOf (u3) * m0;
        const float aR = signOf (u4) * m1;
        const float bL = signOf (u5) * m0;
        const float bR = signOf (u6) * m1;
        const float gains[4] = { aL * bL, aL * bR, aR * bL, aR * bR };

        addMode (length, modes, gains, sampleRate, frequency, decayRate);
    }

    addMode (length, cavity, cavityGains, sampleRate, cavityHz, cavityDecayRate);

    // Raised-cosine fade, so the cut at the end is silent.
    for (int i = static_cast<int> (std::floor (fadeStart * length)); i < length; ++i)
    {
        const float w = static_cast<float> (0.5 * (1.0 + std::cos (pi * (i - fadeStart * length) / (fadeShare * length))));
        for (int c = 0; c < 4; ++c)
        {
            modes.channel (c)[static_cast<size_t> (i)] *= w;
            cavity.channel (c)[static_cast<size_t> (i)] *= w;
        }
    }

    for (int c = 0; c < 4; ++c)
    {
        std::vector<float>& x = modes.channel (c);
        const std::vector<float>& cav = cavity.channel (c);

        // Each mode is already scaled per sample (its amplitude 2 sigma / rate), so
        // its spectrum is the same at every rate while its sum of squares falls
        // as the rate rises. The energy is therefore counted in samples of the
        // reference rate, which keeps the body's level, and its balance against
        // the direct tap, what it is at that rate.
        double energy = 0.0;
        for (float v : x)
            energy += static_cast<double> (v) * static_cast<double> (v);
        energy *= sampleRate / bodyReferenceRate;
        const float g = static_cast<float> (modesLevel / std::sqrt (std::max (energy, 1e-12)));
        for (float& v : x)
            v *= g;
        const float cavityWeight = g * cavityShare;

        float levels[bodyBandCount];
        float gains[bodyBandCount];
        measureBandLevels (x, sampleRate, levels);
        flatteningGains (levels, gains);
        applyBandCurve (x, gains, false, sampleRate);

        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (cav[i] * cavityWeight + x[i]) * bodyMix;

        if (! x.empty())
            x[0] += directMix * directGains[c];

        if (x.size() < static_cast<size_t> (minimumLength))
            x.resize (static_cast<size_t> (minimumLength), 0.0f);

        applyBandCurve (x, nullptr, true, sampleRate);
    }
}

void BodyResponse::addMode (int maxLength, BodyResponse& response, const float gains[4],
                            double sampleRate, double frequency, double decayRate)
{
    const double omega = 2.0 * pi * frequency / sampleRate;
    const double r = std::exp (-decayRate / sampleRate);
    const double amplitude = 2.0 * decayRate / sampleRate;
    const double cut = std::floor (modeCutNepers * sampleRate / decayRate);
    const int count = cut < static_cast<double> (maxLength) ? static_cast<int> (cut) : maxLength;
    if (count <= 0)
        return;

    float* out[4];
    for (int c = 0; c < 4; ++c)
    {
        std::vector<float>& ch = response.channel (c);
        if (ch.size() < static_cast<size_t> (count))
            ch.resize (static_cast<size_t> (count), 0.0f);
        out[c] = ch.data();
    }

    // The mode is the same decaying sinusoid in time at every rate: sampled,
    // e^(-sigma t) sin(2 pi f t + phase) with the phase of one sample of the
    // reference rate, which is r^n sin((n + 1) omega) at that rate. Its start
    // is a step, and a sampled step adds half its first sample to the spectrum
    // as a flat term that shrinks with the sample period; weighting the first
    // sample by (1 + rate / reference) / 2 keeps the reference rate's term. So
    // the modes meet the direct tap with the same phase and level at any rate.
    const double phase = 2.0 * pi * frequency / bodyReferenceRate;
    const double onsetWeight = 0.5 * (1.0 + sampleRate / bodyReferenceRate);

    // s(n) = r^n sin(n omega + phase) by the two-term recursion.
    const double feedback = 2.0 * r * std::cos (omega);
    const double rr = r * r;
    double previous = std::sin (phase - omega) / r;
    double current = std::sin (phase);
    for (int n = 0; n < count; ++n)
    {
        const float v = static_cast<float> (amplitude * current * (n == 0 ? onsetWeight : 1.0));
        for (int c = 0; c < 4; ++c)
            out[c][n] += gains[c] * v;
        const double next = feedback * current - rr * previous;
        previous = current;
        current = next;
    }
}

void BodyResponse::measureBandLevels (const std::vector<float>& channel, double sampleRate,
                                      float levels[bodyBandCount])
{
    const int n = transformSize (static_cast<int> (channel.size()));
    Fft fft;
    fft.prepare (n);
    std::vector<std::complex<float>> spectrum = widen (channel, n);
    fft.forward (spectrum.data());

    for (int j = 0; j < bodyBandCount; ++j)
    {
        const double centre = bandCentres[j];
        const int lo = std::max (1, static_cast<int> (std::floor (centre / bandHalfWidth * n / sampleRate)));
        const int hi = std::min (static_cast<int> (std::floor (centre * bandHalfWidth * n / sampleRate)), n / 2 - 1);

        double power = 0.0;
        int bins = 0;
        for (int k = lo; k <= hi; ++k, ++bins)
        {
            const std::complex<float> x = spectrum[static_cast<size_t> (k)];
            power += static_cast<double> (x.real() * x.real() + x.imag() * x.imag());
        }

        // At host rates up to about 22.9 kHz the top bands lie above Nyquist and
        // have no bins at all.
        levels[j] = power > 0.0 ? static_cast<float> (10.0 * std::log10 (power / std::max (bins, 1) + 1e-20))
                                : silentBandLevel;
    }
}

void BodyResponse::flatteningGains (const float levels[bodyBandCount], float gains[bodyBandCount])
{
    // A band without energy (above Nyquist at low host rates) is left out: lifting
    // it to the median would mean +200 dB, and through the interpolated curve
    // that would raise the top of the audible spectrum by tens of dB.
    float sorted[bodyBandCount];
    int heard = 0;
    for (int j = 0; j < bodyBandCount; ++j)
        if (levels[j] > silentBandLevel)
            sorted[heard++] = levels[j];

    // The upper of the two middle values when the count is even.
    std::sort (sorted, sorted + heard);
    const float median = heard > 0 ? sorted[heard / 2] : 0.0f;

    for (int j = 0; j < bodyBandCount; ++j)
        gains[j] = levels[j] > silentBandLevel ? median - levels[j] : 0.0f;
}

void BodyResponse::applyBandCurve (std::vector<float>& channel, const float* bandGains,
                                   bool addTarget, double sampleRate)
{
    const int length = static_cast<int> (channel.size());
    if (length == 0)
        return;

    const int n = transformSize (2 * length);
    Fft fft;
    fft.prepare (n);

    float a[bodyBandCount];
    for (int j = 0; j < bodyBandCount; ++j)
        a[j] = (addTarget ? targetCurve[j] : 0.0f) + (bandGains != nullptr ? bandGains[j] : 0.0f);

    // Log magnitude, linear in dB over log frequency between band centres and
    // flat beyond the outer ones.
    std::vector<std::complex<float>> cepstrum (static_cast<size_t> (n));
    const double ln10Over20 = std::log (10.0) / 20.0;
    for (int k = 0; k <= n / 2; ++k)
    {
        const double f = std::max (k * sampleRate / n, 1.0);
        double dB;
        if (f >= bandCentres[bodyBandCount - 1])
            dB = a[bodyBandCount - 1];
        else if (f <= bandCentres[0])
            dB = a[0];
        else
        {
            int b = 0;
            while (! (f <= bandCentres[b + 1]))
                ++b;
            const float span = std::log (bandCentres[b + 1] / bandCentres[b]);
            dB = a[b] + (std::log (f / bandCentres[b]) / span) * (a[b + 1] - a[b]);
        }
        const float logMagnitude = static_cast<float> (dB * ln10Over20);
        cepstrum[static_cast<size_t> (k)] = { logMagnitude, 0.0f };
        if (k > 0 && k < n / 2)
            cepstrum[static_cast<size_t> (n - k)] = { logMagnitude, 0.0f };
    }

    // Folding the real cepstrum onto positive quefrencies gives the minimum-phase
    // filter with that magnitude.
    fft.inverse (cepstrum.data());
    if (n >= 4)
    {
        for (int k = 1; k < n / 2; ++k)
        {
            cepstrum[static_cast<size_t> (k)] *= 2.0f;
            cepstrum[static_cast<size_t> (n - k)] = {};
        }
    }
    fft.forward (cepstrum.data());

    std::vector<std::complex<float>> x = widen (channel, n);
    fft.forward (x.data());
    for (int k = 0; k < n; ++k)
    {
        const std::complex<float> m = cepstrum[static_cast<size_t> (k)];
        const float magnitude = std::exp (m.real());
        const float re = magnitude * std::cos (m.imag());
        const float im = magnitude * std::sin (m.imag());
        const std::complex<float> v = x[static_cast<size_t> (k)];
        x[static_cast<size_t> (k)] = { re * v.real() - im * v.imag(), re * v.imag() + im * v.real() };
    }
    fft.inverse (x.data());

    for (int i = 0; i < length; ++i)
        channel[static_cast<size_t> (i)] = x[static_cast<size_t> (i)].real();
}

} // namespace lyrelle
