#pragma once

#include <cstdint>

namespace lyrelle
{

constexpr int lowestCourseNote = 43;  // G2
constexpr int highestCourseNote = 86; // D6
constexpr int maxCourses = highestCourseNote - lowestCourseNote + 1;

// Which notes get a string course, the courses' fundamentals, and which course
// each MIDI note plays. A plain value: every field is zero until filled.
struct Tuning
{
    struct Slot
    {
        int midiNote = 0;
        double frequency = 0.0;
    };

    Slot slots[maxCourses] {};
    int courseCount = 0;
    int noteToCourse[128] {};
};

// Rows: thaat index (10 is "Chromatic"); columns: semitones above Sa.
extern const std::uint8_t thaatMasks[11][12];

// Just ratios of the twelve degrees above Sa.
extern const double justRatios[12];

// Pure and allocation-free, so the audio thread and the editor may both call it.
// sa is reduced modulo 12 (never negative); a thaat outside 0..10 means row 0.
// snap: an off-raga note in the course range plays the nearest course (lower wins
// a tie); otherwise it plays nothing.
Tuning computeTuning (int sa, int thaat, bool just, bool snap, double a4);

} // namespace lyrelle
