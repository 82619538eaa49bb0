#pragma once

// The engine benchmark's scripts, which the engine tests play too where they count the work one costs.
// MIDI-like events in seconds, so one script plays the same music at every rate.

#include "engine/EngineParams.h"
#include "engine/Tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lyrelle::bench
{

using lyrelle::EngineParams;

// Scripts draw from their own xorshift so that they are the same on every
// platform and standard library.
class ScriptRandom
{
public:
    explicit ScriptRandom (std::uint32_t seed) : state (seed != 0 ? seed : 1u) {}

    double uniform()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double> (state >> 8) * (1.0 / 16777216.0);
    }

    int range (int lo, int hi) // inclusive
    {
        return lo + std::min (hi - lo, static_cast<int> (uniform() * (hi - lo + 1)));
    }

private:
    std::uint32_t state;
};

enum : std::uint8_t
{
    noteOffStatus = 0x80,
    noteOnStatus = 0x90,
    controllerStatus = 0xB0
};

struct TimedEvent
{
    double time = 0.0;
    std::uint8_t status = 0, data1 = 0, data2 = 0;
};

struct SampleEvent
{
    std::int64_t position = 0; // host samples; relative to the block when handed to the driver
    std::uint8_t status = 0, data1 = 0, data2 = 0;
};

enum class Kind
{
    silent,
    idle,
    played,
    stress,
    sweep
};

struct Script
{
    Kind kind = Kind::played;
    std::string name;
    std::string description;
    EngineParams params;            // the snapshot of every block (the sweep moves two knobs)
    std::vector<TimedEvent> events; // sorted by time
    double seconds = 0.0;           // measured length
};

inline const char* kindName (Kind k)
{
    switch (k)
    {
        case Kind::silent: return "silent";
        case Kind::idle: return "idle";
        case Kind::played: return "played";
        case Kind::stress: return "stress";
        case Kind::sweep: return "sweep";
    }
    return "?";
}

inline void addNote (std::vector<TimedEvent>& events, double on, double off, int note, int velocity)
{
    events.push_back ({ on, noteOnStatus, static_cast<std::uint8_t> (note), static_cast<std::uint8_t> (velocity) });
    events.push_back ({ off, noteOffStatus, static_cast<std::uint8_t> (note), 0 });
}

inline void addController (std::vector<TimedEvent>& events, double time, int number, int value)
{
    events.push_back ({ time, controllerStatus, static_cast<std::uint8_t> (number), static_cast<std::uint8_t> (value) });
}

inline void sortEvents (std::vector<TimedEvent>& events)
{
    std::stable_sort (events.begin(), events.end(),
                      [] (const TimedEvent& a, const TimedEvent& b) { return a.time < b.time; });
}

// A script of the kind, named after it, with nothing in it yet.
inline Script emptyScript (Kind kind, double seconds, std::string description = {})
{
    Script s;
    s.kind = kind;
    s.name = kindName (kind);
    s.description = std::move (description);
    s.seconds = seconds;
    return s;
}

// Prepared and given its snapshot, then nothing at all: what the engine costs at rest.
inline Script makeSilent (double seconds)
{
    return emptyScript (Kind::silent, seconds, "prepared, nothing played");
}

// One note, released after 0.3 s; measured only once the engine has rung out.
inline Script makeIdle (double seconds)
{
    Script s = emptyScript (Kind::idle, seconds,
                            "one note (60, velocity 100, held 0.3 s), rung out unmeasured until no course is active, then silence");
    addNote (s.events, 0.0, 0.3, 60, 100);
    return s;
}

// The default preset played at about five notes a second: a random walk over
// the scale's courses, one onset in seven a three-note chord, the sustain
// pedal down three times and two mod-wheel rolls on held dyads. Every time is
// a fraction of the length, so a shortened script keeps all of its parts.
inline Script makePlayed (double seconds, Kind kind)
{
    Script s = emptyScript (kind, seconds);

    const auto tuning = lyrelle::computeTuning (s.params.sa, s.params.thaat, s.params.intonation == 0,
                                                s.params.offNotes == 0, s.params.a4);
    std::vector<int> scale;
    for (int k = 0; k < tuning.courseCount; ++k)
        scale.push_back (tuning.slots[k].midiNote);
    const int top = static_cast<int> (scale.size()) - 1;

    ScriptRandom rng (0x5A170C01u);
    auto& ev = s.events;
    const double d = seconds;

    const double pedal[3][2] = { { 0.10, 0.25 }, { 0.50, 0.60 }, { 0.80, 0.90 } };
    for (const auto& p : pedal)
    {
        addController (ev, p[0] * d, 64, 127);
        addController (ev, p[1] * d, 64, 0);
    }

    const double rollLength = std::clamp (0.05 * d, 0.5, 3.0);
    const double rollStart[2] = { 0.35 * d, 0.70 * d };
    const int rollPeak[2] = { 90, 127 };
    const int rollRoot[2] = { top / 2, top / 2 + 3 };
    for (int r = 0; r < 2; ++r)
    {
        const double t0 = rollStart[r];
        const double t1 = t0 + rollLength;
        addNote (ev, t0, t1, scale[static_cast<std::size_t> (rollRoot[r])], 96);
        addNote (ev, t0, t1, scale[static_cast<std::size_t> (std::min (top, rollRoot[r] + 2))], 88);
        for (int step = 1; step <= 5; ++step) // the wheel comes up over a quarter second ...
            addController (ev, t0 + 0.05 * step, 1, rollPeak[r] * step / 5);
        for (int step = 1; step <= 4; ++step) // ... and goes back down at the end
            addController (ev, t1 - 0.2 + 0.05 * step, 1, rollPeak[r] * (4 - step) / 4);
    }

    int index = top / 2;
    double t = 0.05;
    while (t < d - 0.3)
    {
        bool inRoll = false;
        for (double start : rollStart)
        {
            if (t >= start - 0.1 && t < start + rollLength + 0.1)
            {
                t = start + rollLength + 0.1;
                inRoll = true;
            }
        }
        if (inRoll)
            continue;

        index += rng.range (-3, 3);
        if (index < 0)
            index = -index;
        if (index > top)
            index = 2 * top - index;

        const bool chord = rng.uniform() < 0.15;
        const int velocity = rng.range (45, 120);
        const double length = 0.08 + 0.5 * rng.uniform();
        const double off = std::min (t + length, d - 0.05);

        addNote (ev, t, off, scale[static_cast<std::size_t> (index)], velocity);
        if (chord)
        {
            for (int step : { 2, 4 })
            {
                const int other = std::min (top, index + step);
                if (other != index)
                    addNote (ev, t, off, scale[static_cast<std::size_t> (other)], std::max (1, velocity - 10));
            }
        }
        t += 0.26 * (0.5 + rng.uniform()); // 1.3 notes per onset on average: about five notes a second
    }

    sortEvents (ev);

    int notes = 0;
    for (const auto& e : ev)
        notes += e.status == noteOnStatus ? 1 : 0;

    char text[256];
    std::snprintf (text, sizeof text, "default preset, %d notes in %.1f s (%.1f per second), chords, sustain pedal, two mod-wheel rolls of %.1f s",
                   notes, d, notes / d, rollLength);
    s.description = text;
    if (kind == Kind::sweep)
        s.description = std::string ("the played script while decay and spread move every block (a retune per block); ") + text;
    return s;
}

// Chromatic, full resonance, longest decay; all 44 courses struck together
// at the start of every second and released half a second later.
inline Script makeStress (double seconds)
{
    Script s = emptyScript (Kind::stress, seconds,
                            "thaat Chromatic, resonance 1, decay 2: all 44 courses struck at once every second, released after 0.5 s");
    s.params.thaat = 10;
    s.params.resonance = 1.0f;
    s.params.decay = 2.0f;

    ScriptRandom rng (0x0B5E55EDu);
    const int rounds = std::max (1, static_cast<int> (std::ceil (seconds - 1.0e-9)));
    for (int k = 0; k < rounds; ++k)
        for (int note = lyrelle::lowestCourseNote; note <= lyrelle::highestCourseNote; ++note)
            addNote (s.events, k, k + 0.5, note, rng.range (70, 110));
    sortEvents (s.events);
    return s;
}

// Decay and spread follow triangles so that both differ from block to block
// and every block retunes.
inline EngineParams sweepParams (const EngineParams& base, double time)
{
    auto triangle = [] (double x) // period 1, 0 -> 1 -> 0
    {
        const double f = x - std::floor (x);
        return f < 0.5 ? 2.0 * f : 2.0 - 2.0 * f;
    };
    EngineParams p = base;
    p.decay = static_cast<float> (0.5 + 1.0 * triangle (time / 4.0));
    p.spread = static_cast<float> (0.5 + 1.0 * triangle (time / 6.0 + 0.25));
    return p;
}

inline EngineParams paramsAt (const Script& s, double time)
{
    return s.kind == Kind::sweep ? sweepParams (s.params, time) : s.params;
}

inline std::vector<SampleEvent> eventsAtRate (const Script& s, double rate)
{
    std::vector<SampleEvent> out;
    out.reserve (s.events.size());
    for (const auto& e : s.events)
        out.push_back ({ static_cast<std::int64_t> (std::llround (e.time * rate)), e.status, e.data1, e.data2 });
    return out;
}

} // namespace lyrelle::bench
