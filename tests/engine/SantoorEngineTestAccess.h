#pragma once

#include "engine/SantoorEngine.h"

#include <limits>
#include <memory>

namespace lyrelle
{

// The one friend of SantoorEngine in the tests: reaches private state and members
// so bookkeeping can be checked directly. Every test program shares this definition.
struct SantoorEngineTestAccess
{
    static SantoorEngine::Course& course (SantoorEngine& e, int k) { return e.courses[k]; }
    static SantoorEngine::NoteState& note (SantoorEngine& e, int n) { return e.notes[n]; }
    static SantoorEngine::KnockVoice& knockVoice (SantoorEngine& e, int v) { return e.knockVoices[v]; }
    static std::uint32_t& strikeRng (SantoorEngine& e) { return e.strikeRng; }
    static std::uint32_t& knockRng (SantoorEngine& e) { return e.knockRng; }
    static int& strikeCount (SantoorEngine& e) { return e.strikeCount; }
    static float& bridgeCoupling (SantoorEngine& e) { return e.bridgeCoupling; }
    static EngineParams& params (SantoorEngine& e) { return e.params; }
    static Tuning& tuning (SantoorEngine& e) { return e.tuning; }
    static SantoorEngine::StringsPass& stringsPass (SantoorEngine& e) { return e.stringsPass; }
    static lyrelle::VectorUnits& units (SantoorEngine& e) { return e.units; }

    // Puts every silence horizon out of reach: the engine then computes every sample, at rest or not.
    static void neverRest (SantoorEngine& e)
    {
        e.leftConvolver.silenceHorizon = e.rightConvolver.silenceHorizon = std::numeric_limits<std::int64_t>::max();
        e.leftDecimator.silenceHorizon = e.rightDecimator.silenceHorizon = 1 << 30;
        if (e.output.reverb != nullptr)
            e.output.reverb->silenceHorizon = std::numeric_limits<std::int64_t>::max();
    }

    static int rollInterval (SantoorEngine& e) { return e.rollInterval(); }
    static void retune (SantoorEngine& e, const EngineParams& p) { e.retune (p); }
    // What setParameters did before decay and spread were redesigned at render time: the snapshot
    // taken and every course designed for it at once.
    static void retuneAtOnce (SantoorEngine& e, const EngineParams& p)
    {
        e.params = p;
        e.retune (p);
    }
    static bool redesignPending (const SantoorEngine& e) { return e.redesignPending; }
    static void strike (SantoorEngine& e, int course, float velocity) { e.strike (course, velocity); }
    using MalletStep = SantoorEngine::MalletStep;
    static MalletStep beginMallet (SantoorEngine& e, SantoorEngine::Course& course, float incoming)
    {
        return e.beginMallet (course, incoming);
    }
    static double finishMallet (SantoorEngine& e, SantoorEngine::Course& course, const MalletStep& step, double force)
    {
        return e.finishMallet (course, step, force);
    }
    // Between render calls the section packs may hold the loops' bridge-end filter state;
    // this gives it back to the loops, where a test can read it.
    static void syncLoops (SantoorEngine& e) { e.releaseSectionPacks(); }
    static void tickKnockVoices (SantoorEngine& e, float& l, float& r) { e.tickKnockVoices (l, r); }
    // The voice's resonator as its first sample will have it.
    static SantoorEngine::KnockVoice resonatorOf (SantoorEngine::KnockVoice voice)
    {
        if (voice.resonatorPending)
            SantoorEngine::designKnockResonator (voice);
        return voice;
    }
    static double solveContactForce (double delta0, double compliance, double stiffness, double exponent, double previous)
    {
        return SantoorEngine::solveContactForce (delta0, compliance, stiffness, exponent, previous);
    }
    static void solveContactForces (const double* delta0, const double* compliance, const double* stiffness,
                                    const double* previous, double* force, int count, lyrelle::VectorUnits units)
    {
        SantoorEngine::solveContactForces (delta0, compliance, stiffness, previous, force, count, units);
    }

    // A retune marks every course in use for a loop refresh; clearing the marks first shows whether one ran.
    static bool retunes (SantoorEngine& e, const EngineParams& p)
    {
        for (auto& c : e.courses)
            c.glideRefresh = 0.0f;
        e.setParameters (p);
        for (auto& c : e.courses)
            if (c.glideRefresh != 0.0f)
                return true;
        return false;
    }
};

namespace test
{
// A fresh engine, prepared at `rate` and given one snapshot, as the processor leaves it.
inline std::unique_ptr<SantoorEngine> preparedEngine (double rate, const EngineParams& p = {})
{
    auto engine = std::make_unique<SantoorEngine>();
    engine->prepare (rate);
    engine->setParameters (p);
    return engine;
}
} // namespace test

} // namespace lyrelle
