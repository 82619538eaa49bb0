#include "engine/SantoorEngine.h"

#include "engine/BodyResponse.h"
#include "engine/Random.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

namespace lyrelle
{

SantoorEngine::SantoorEngine()
{
    // Wider vectors only where the processor (and the system) has them; they give the same bits.
    units = vectorUnitsHere();
    setRamps (false);
}

void SantoorEngine::prepare (double sampleRate)
{
    hostRate = sampleRate;
    oversampling = sampleRate < 80000.0 ? 2 : 1;
    internalRate = oversampling * sampleRate;
    // 40 ms: the slowest loop (G2 at A4 = 415 Hz) takes about 11 ms to go round once.
    quietHoldSamples = static_cast<std::int32_t> (std::ceil (0.04 * sampleRate));
    rampSamples = static_cast<std::int32_t> (std::lround (rampSeconds * sampleRate));
    resonanceRampSamples = static_cast<std::int32_t> (std::lround (resonanceRampSeconds * sampleRate));

    {
        BodyResponse body;
        body.synthesise (hostRate);
        leftConvolver.prepare (body.ll, body.lr);
        rightConvolver.prepare (body.rl, body.rr);
    } // the response's buffers are freed here; the convolvers hold their own copies

    output.prepare (hostRate); // a new reverb; the first update then designs shelves and network

    sizeStrings();
    rendered = false;
    retune (params);
    reset(); // every course silent, and the knock voices idle at the new host rate
    touchState();
}

void SantoorEngine::touchState() noexcept
{
    // Everything above went through megabytes of responses and buffers after the engine's own state
    // was last used; a strike right after preparation would meet all of it in main memory. Reading it
    // once brings it back to the caches. The knock's rate-bound constants are worked out here too.
    updateStrikeConstants();
    const auto* bytes = reinterpret_cast<const unsigned char*> (this);
    volatile unsigned char seen = 0;
    for (std::size_t i = 0; i < sizeof (SantoorEngine); i += 64)
        seen = static_cast<unsigned char> (seen + bytes[i]);
}

void SantoorEngine::setParameters (const EngineParams& p)
{
    // Notes and frequencies move with the first five: every course is retuned at once. The other
    // three only reshape the courses' loops.
    const bool tuningChanged = ! (p.a4 == params.a4 && p.sa == params.sa && p.thaat == params.thaat
                                  && p.intonation == params.intonation && p.offNotes == params.offNotes);
    const bool strikeChanged = ! (p.strike == params.strike);
    const bool loopsChanged = ! (p.spread == params.spread && p.decay == params.decay);

    params = p;
    constexpr int lastThaat = parameterFor (&EngineParams::thaat).choiceCount() - 1;
    params.thaat = std::clamp (params.thaat, 0, lastThaat);

    output.update (params.eqLow, params.eqHigh, params.room, rendered);

    if (tuningChanged || ((strikeChanged || loopsChanged) && ! rendered))
    {
        // Once the engine plays, a block may not carry the designs of every course.
        retune (params, rendered);
    }
    else
    {
        if (strikeChanged)
            restrike (params);
        if (loopsChanged)
        {
            designTarget = params;
            redesignPending = true;
        }
    }

    outputGain = std::pow (10.0f, 0.05f * params.volume) * 0.53f;
    setRamps (rendered);
}

void SantoorEngine::setRamps (bool smoothly) noexcept
{
    const std::int32_t samples = smoothly ? rampSamples : 0;
    gainRamp.moveTo (outputGain, samples);
    widthRamp.moveTo (params.width, samples);
    reverbRamp.moveTo (params.reverb, samples);
    resonanceRamp.moveTo (params.resonance, smoothly ? resonanceRampSamples : 0);
}

void SantoorEngine::reset()
{
    releaseSectionPacks();
    for (auto& course : courses)
    {
        course.silence();
        course.holdCount = 0;
        course.peak = 0.0f;
        course.peakPrev = 0.0f;
        course.bridgeForce = 0.0f;
        course.glideRefresh = 1.0e9f; // the next render re-applies the loop tuning
    }

    leftDecimator.clearState();
    rightDecimator.clearState();

    for (auto& note : notes)
        note = NoteState {};

    leftConvolver.reset();
    rightConvolver.reset();

    output.clearState();

    knockRate = hostRate;
    for (auto& voice : knockVoices)
        voice.remaining = 0;

    std::fill (std::begin (dcState), std::end (dcState), 0.0f);

    sustain = 0.0f;
    rollAmount = 0.0f;
    struckDesignsSinceRender = false;

    setRamps (false); // nothing sounds any more that a line could smooth
}

void SantoorEngine::noteOn (int note, float velocity)
{
    const int course = tuning.noteToCourse[note];
    auto& state = notes[note];

    if (! state.held && course >= 0)
        ++courses[course].holdCount;

    state.held = true;
    state.velocity = velocity;
    state.rollCountdown = rollInterval();

    if (course >= 0)
        strike (course, velocity);
}

void SantoorEngine::noteOff (int note)
{
    auto& state = notes[note];
    if (! state.held)
        return;

    state.held = false;

    const int course = tuning.noteToCourse[note];
    if (course >= 0)
        courses[course].holdCount = std::max (0, courses[course].holdCount - 1);
}

void SantoorEngine::allNotesOff()
{
    for (auto& note : notes)
        note.held = false;

    for (auto& course : courses)
        course.holdCount = 0;

    sustain = 0.0f;
}

void SantoorEngine::setSustain (float value)
{
    sustain = std::min (1.0f, value);
}

void SantoorEngine::setRollAmount (float value)
{
    rollAmount = std::min (1.0f, value);
}

int SantoorEngine::rollInterval()
{
    const float u = randomUniform (strikeRng);
    const float r = u + u + -1.0f;

    const double q = hostRate / (static_cast<double> (params.rollSpeed) * (static_cast<double> (rollAmount) * 10.0 + 6.0));
    const double interval = (static_cast<double> (r) * (static_cast<double> (params.variation) * 0.12) + 1.0) * q;

    return std::max (1, static_cast<int> (interval));
}

void SantoorEngine::advanceRolls (int numSamples)
{
    if (! rollsRun())
        return;

    for (int note = 0; note < numNotes; ++note)
    {
        auto& state = notes[note];
        if (! state.held)
            continue;

        state.rollCountdown -= numSamples;
        if (state.rollCountdown > 0)
            continue;

        state.rollCountdown += rollInterval(); // overdue samples carry over

        const int course = tuning.noteToCourse[note];
        if (course < 0)
            continue;

        const float u = randomUniform (strikeRng);
        const float v = ((u + u - 1.0f) * (params.variation * 0.1f) + 1.0f) * (state.velocity * 0.85f);
        strike (course, v);
    }
}

} // namespace lyrelle
