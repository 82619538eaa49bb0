#pragma once

#include <cmath>
#include <string>

// The instrument's tuning as its documentation writes it, typed in by hand: which degrees above Sa
// each thaat gives a course, and the just ratios as fractions. Never taken from the engine's own
// tables (engine/Tuning.cpp), so that a wrong row or ratio there cannot agree with itself here.
namespace lyrelle::test::tuningReference
{

struct Thaat
{
    const char* name;
    const char* degrees; // degrees 0 to 11 above Sa: '1' gets a course, '0' does not
};

// In the order of the "thaat" parameter's choices.
inline constexpr Thaat thaats[11] = {
    { "Bilawal", "101011010101" },  { "Kalyan", "101010110101" }, { "Khamaj", "101011010110" },
    { "Bhairav", "110011011001" },  { "Poorvi", "110010111001" }, { "Marwa", "110010110101" },
    { "Kafi", "101101010110" },     { "Asavari", "101101011010" }, { "Bhairavi", "110101011010" },
    { "Todi", "110100111001" },     { "Chromatic", "111111111111" },
};

struct Fraction
{
    int numerator, denominator;
};

// Just intonation: the ratio of each degree to the Sa at or below it.
inline constexpr Fraction justRatios[12] = { { 1, 1 }, { 16, 15 }, { 9, 8 },   { 6, 5 }, { 5, 4 },  { 4, 3 },
                                             { 45, 32 }, { 3, 2 }, { 8, 5 }, { 5, 3 }, { 9, 5 }, { 15, 8 } };

constexpr int lowestNote = 43;  // G2
constexpr int highestNote = 86; // D6

inline int degreeOf (int note, int sa) { return ((note - sa) % 12 + 12) % 12; }

inline bool hasCourse (int thaat, int sa, int note)
{
    return note >= lowestNote && note <= highestNote && thaats[thaat].degrees[degreeOf (note, sa)] == '1';
}

// The fundamental of the note's course: equal temperament from A4, or in just intonation the
// equal-tempered Sa at or below the note times the ratio of its degree.
inline double frequencyOf (int note, int sa, bool just, double a4)
{
    if (! just)
        return a4 * std::pow (2.0, (note - 69) / 12.0);
    const int degree = degreeOf (note, sa);
    const Fraction ratio = justRatios[degree];
    return a4 * std::pow (2.0, (note - degree - 69) / 12.0) * ratio.numerator / ratio.denominator;
}

} // namespace lyrelle::test::tuningReference
