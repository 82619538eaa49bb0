#pragma once

namespace lyrelle
{

// The plain (not normalised) values of the instrument's 21 parameters, taken once
// per audio block. Every field starts at its parameter's default.
struct EngineParams
{
    float a4 = 440.0f;
    float tone = 0.0f;
    float resonance = 0.15f;
    float decay = 1.0f;
    float reverb = 0.2f;
    float room = 0.4f;
    float spread = 1.0f;
    float variation = 0.7f;
    float strike = 0.085f;
    float rollSpeed = 1.0f;
    float damping = 0.0f;
    float stroke = 0.4f;
    float velCurve = 0.0f;
    float volume = 0.0f;
    float width = 0.8f;
    float eqLow = 0.0f;
    float eqHigh = 0.0f;

    int sa = 0;          // tonic pitch class, 0 = C
    int thaat = 0;       // scale row, 10 = all twelve notes
    int intonation = 0;  // 0 Just, 1 Equal
    int offNotes = 0;    // 0 Snap, 1 Mute
};

} // namespace lyrelle
