#include "engine/SantoorEngine.h"

#include "engine/Reverb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace lyrelle
{

void SantoorEngine::render (float* left, float* right, int numSamples)
{
    rendered = true;
    if (redesignPending)
        advanceRedesign (numSamples, ! struckDesignsSinceRender);
    struckDesignsSinceRender = false;

    resonanceRamp.advance (numSamples); // the resonance of this call
    updateDampers();
    wakeSympatheticCourses();
    updateBridgeCoupling();
    advanceGlides (numSamples);

    const float backDrive = 0.4f * resonanceRamp.current();
    const bool ramping = outputRampsMoving();
    float width = widthRamp.current();
    float gain = gainRamp.current();
    float reverbAmount = reverbRamp.current();
    Reverb* const reverb = output.reverb.get();

    // Strike noise, body and output chain of one output sample whose string buses are l and r.
    auto finishSample = [&] (float l, float r, int i) {
        tickKnockVoices (l, r);

        float ll, lr, rl, rr;
        leftConvolver.processSample (l, ll, lr);
        rightConvolver.processSample (r, rl, rr);
        l = ll + rl;
        r = lr + rr;

        if (ramping)
        {
            width = widthRamp.next();
            gain = gainRamp.next();
            reverbAmount = reverbRamp.next();
        }
        output.processChain (l, r, width, gain, dcState, reverbAmount > 0.0f ? reverb : nullptr, reverbAmount);

        left[i] = l;
        right[i] = r;
    };

    if (stringsAtRest())
    {
        // No course runs and the decimators hold only zeros: the string buses are +0 at every
        // sample, without ticking a course or running a decimator.
        if (isAtRest())
            renderAtRest (left, right, numSamples);
        else
            for (int i = 0; i < numSamples; ++i)
                finishSample (0.0f, 0.0f, i);
    }
    else
    {
        // The strings run ahead over a stretch of the call; nothing after them feeds back into them.
        // Their taps are set for the whole call (the glide moves them only between calls), and so is
        // the longest chunk that the packed tick may run at once.
        updateChunkLimit();
        const int stretch = maxChunk / oversampling;
        for (int start = 0; start < numSamples; start += stretch)
        {
            const int samples = std::min (stretch, numSamples - start);
            const int internal = samples * oversampling;
            std::fill (packedTick.chunkLeft, packedTick.chunkLeft + internal, 0.0f);
            std::fill (packedTick.chunkRight, packedTick.chunkRight + internal, 0.0f);
            stringsPass (*this, packedTick.chunkLeft, packedTick.chunkRight, internal, backDrive);

            if (oversampling == 2)
            {
                float l[maxChunk / 2];
                float r[maxChunk / 2];
                leftDecimator.processBlock (packedTick.chunkLeft, l, samples);
                rightDecimator.processBlock (packedTick.chunkRight, r, samples);
                for (int i = 0; i < samples; ++i)
                    finishSample (l[i], r[i], start + i);
            }
            else
            {
                for (int i = 0; i < samples; ++i)
                    finishSample (packedTick.chunkLeft[i], packedTick.chunkRight[i], start + i);
            }
        }
    }

    detectQuietCourses (numSamples);
}

// Hand damping: released courses are pulled down unless the pedal is at least half down.
void SantoorEngine::updateDampers() noexcept
{
    const int courseCount = tuning.courseCount;
    if (params.damping > 0.0f && sustain < 0.5f)
    {
        const float tau = 0.08f + 3.0f * (1.0f - params.damping);
        for (int k = 0; k < courseCount; ++k)
        {
            auto& course = courses[k];
            if (course.holdCount != 0 || course.contactCountdown > 0)
                course.damperTarget = 1.0f;
            else
                course.damperTarget = static_cast<float> (std::exp (-6.91 / (course.frequency * static_cast<double> (tau))));
        }
    }
    else
    {
        for (int k = 0; k < courseCount; ++k)
            courses[k].damperTarget = 1.0f;
    }
}

// Sympathetic strings: one struck course wakes every other course of the tuning. A course still
// waiting for its designs after a retune joins them once the schedule has designed it.
void SantoorEngine::wakeSympatheticCourses() noexcept
{
    const int courseCount = tuning.courseCount;
    bool anyStruck = false;
    for (int k = 0; k < courseCount; ++k)
        anyStruck = anyStruck || (courses[k].active && courses[k].struck);

    if (anyStruck && resonanceRamp.current() > 0.0f)
    {
        for (int k = 0; k < courseCount; ++k)
        {
            auto& course = courses[k];
            if (! course.active && ! course.awaitingDesign)
            {
                releaseSectionPacks(); // one more loop to run
                course.active = true;
                course.struck = false;
                course.quietCalls = 0;
                course.quietSamples = 0;
            }
        }
    }
}

// Total impedance on the bridge sets how strongly the common bridge motion couples.
void SantoorEngine::updateBridgeCoupling() noexcept
{
    const int courseCount = tuning.courseCount;
    double bridgeImpedance = 0.0;
    for (int k = 0; k < courseCount; ++k)
    {
        const auto& course = courses[k];
        if (course.active)
            bridgeImpedance += (course.struck ? 3.0 : 1.0) * course.impedance;
    }
    const double a = static_cast<double> (0.006f * resonanceRamp.current());
    bridgeCoupling = static_cast<float> (2.0 * a / (bridgeImpedance * a + 1.0));
}

// Pitch glide after a strike: decays with an 80 ms time constant of output time.
void SantoorEngine::advanceGlides (int numSamples) noexcept
{
    const int courseCount = tuning.courseCount;
    const float gd = static_cast<float> (std::exp (-numSamples / (0.08 * hostRate)));
    for (int k = 0; k < courseCount; ++k)
    {
        auto& course = courses[k];
        if (! course.active || ! (course.glide > 0.01f || course.glideRefresh != 0.0f))
            continue;

        course.glide = course.struck ? course.glide * gd : 0.0f;
        const double ge = course.glide > 0.01f ? static_cast<double> (course.glide) : 0.0;
        const double s = 1.0 - std::pow (2.0, -ge / 1200.0);

        auto retuneLoop = [s] (Waveguide& loop, const StringDesign& design) {
            const double delay = design.intDelay + static_cast<double> (design.apDelay) - static_cast<double> (design.period) * s;
            const int n = std::max (4, static_cast<int> (std::floor (delay - 0.5)));
            const double d = std::clamp (delay - n, 0.3, 1.7);
            loop.splitTaps (n);
            loop.apCoef = static_cast<float> ((1.0 - d) / (1.0 + d));
        };

        for (int i = 0; i < 3; ++i)
            retuneLoop (course.strings[i], course.designs[i]);
        retuneLoop (course.back, course.backDesign);
        retuneLoop (course.fourth, course.fourthDesign);
        if (packedTick.packsHeld)
        {
            const Waveguide* const packed[4] { &course.strings[0], &course.strings[1], &course.strings[2], &course.fourth };
            for (int i = 0; i < 4; ++i)
                if (const int slot = course.sectionSlot[i]; slot >= 0)
                    packedTick.sectionPacks[slot >> 2].apCoef[slot & 3] = packed[i]->apCoef;
        }

        course.glideRefresh = 0.0f;
    }
}

void SantoorEngine::detectQuietCourses (int numSamples)
{
    // Quiet detection counts output time, not calls: after a strike the bridge stays silent until
    // the wave has come round the loop, and many short slices can fit into that gap.
    for (int k = 0; k < tuning.courseCount; ++k)
    {
        auto& course = courses[k];
        if (course.active && course.contactCountdown <= 0 && course.peak < 1.0e-6f)
        {
            ++course.quietCalls;
            course.quietSamples += numSamples;
            if (course.quietSamples >= quietHoldSamples)
            {
                releaseSectionPacks(); // one loop fewer, and its filters are cleared
                course.active = false;
                course.struck = false;
                course.bridgeForce = 0.0f;
                course.clearLoops();
            }
        }
        course.peakPrev = course.peak;
        course.peak = 0.0f;
    }
}

bool SantoorEngine::stringsAtRest() const noexcept
{
    for (int k = 0; k < tuning.courseCount; ++k)
        if (courses[k].active)
            return false;
    return oversampling == 1 || (leftDecimator.isSilent() && rightDecimator.isSilent());
}

bool SantoorEngine::isAtRest() const noexcept
{
    // A moving gain, width or mix is left to the samples computed one by one.
    if (! stringsAtRest() || outputRampsMoving())
        return false;
    for (const auto& voice : knockVoices)
        if (voice.remaining > 0)
            return false;
    if (! (leftConvolver.isSilent() && rightConvolver.isSilent()))
        return false;
    const Reverb* reverb = output.reverb.get();
    if (reverbRamp.current() > 0.0f && reverb != nullptr && ! reverb->isSilent())
        return false;
    for (float x : dcState)
        if (x != 0.0f)
            return false;
    for (const auto* state : { &output.lowLeft, &output.lowRight, &output.highLeft, &output.highRight })
        for (float x : *state)
            if (x != 0.0f)
                return false;
    return true;
}

void SantoorEngine::renderAtRest (float* left, float* right, int numSamples)
{
    // No string or strike noise sounds and the decimators and convolvers hold only zeros, so the
    // buses and the body give +0 at every sample, without being run; the convolvers only move
    // their positions on. The output chain still runs on the zero pair. When its first sample
    // leaves every filter state as it found it, every later sample would too, and gives the same.
    const float reverbAmount = reverbRamp.current();
    Reverb* const reverb = reverbAmount > 0.0f ? output.reverb.get() : nullptr;
    leftConvolver.skipSilence (numSamples);
    rightConvolver.skipSilence (numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const std::array<float, 4> dcBefore { dcState[0], dcState[1], dcState[2], dcState[3] };
        const std::array<BiquadState, 4> shelvesBefore { output.lowLeft, output.lowRight, output.highLeft, output.highRight };
        float l = 0.0f, r = 0.0f;
        output.processChain (l, r, widthRamp.current(), gainRamp.current(), dcState, reverb, reverbAmount);
        left[i] = l;
        right[i] = r;

        const std::array<BiquadState, 4> shelvesAfter { output.lowLeft, output.lowRight, output.highLeft, output.highRight };
        if (std::memcmp (dcBefore.data(), dcState, sizeof dcState) == 0
            && std::memcmp (shelvesBefore.data(), shelvesAfter.data(), sizeof shelvesAfter) == 0
            && (reverb == nullptr || (reverb->isSilent() && ! reverb->linesMoving())))
        {
            std::fill (left + i + 1, left + numSamples, l);
            std::fill (right + i + 1, right + numSamples, r);
            return;
        }
    }
}

} // namespace lyrelle
