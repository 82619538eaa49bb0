/*
 * Builds a tuning from a tonic pitch class, a scale row and a reference pitch for A4. Each note in
 * the course range whose degree above the tonic is in the chosen row becomes a course, numbered in
 * rising pitch, with an equal-tempered or just frequency. A 128-entry MIDI table then maps each
 * note to its own course. With snapping, a note outside the scale maps to the nearest course;
 * without it, that note maps to -1.
 */
#include "engine/Tuning.h"

#include <array>
#include <cmath>

namespace lyrelle
{

// Rows are chosen by thaat, columns by degree above sa; a 1 keeps that degree as a course. The
// last row keeps all twelve degrees.
const std::uint8_t thaatMasks[11][12] = {
    { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 }, // Bilawal
    { 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1 }, // Kalyan
    { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0 }, // Khamaj
    { 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1 }, // Bhairav
    { 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1 }, // Poorvi
    { 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1 }, // Marwa
    { 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0 }, // Kafi
    { 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0 }, // Asavari
    { 1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0 }, // Bhairavi
    { 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1 }, // Todi
    { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // Chromatic
};

// Multipliers per degree, applied to the equal-tempered pitch of the tonic at or below the note.
const double justRatios[12] = {
    1.0,
    16.0 / 15.0,
    9.0 / 8.0,
    6.0 / 5.0,
    5.0 / 4.0,
    4.0 / 3.0,
    45.0 / 32.0,
    3.0 / 2.0,
    8.0 / 5.0,
    5.0 / 3.0,
    9.0 / 5.0,
    15.0 / 8.0,
};

namespace
{
int positiveModulo12 (int value)
{
    // C++ keeps the sign of the dividend, so -5 % 12 gives -5, which this turns into 7.
    const int r = value % 12;
    return r < 0 ? r + 12 : r;
}

// 2^(m / 12) for the whole semitones m that a course can lie from A4, worked out once, at the first
// tuning (the engine's preparation): a tuning knob dragged retunes every course at every block. The
// same std::pow, so the same bits.
double semitonePower (int m)
{
    // The -11 covers the just case, which asks for note - degree, up to eleven semitones below the
    // lowest course note.
    constexpr int lowest = lowestCourseNote - 11 - 69, count = highestCourseNote - 69 - lowest + 1;
    static const auto powers = [] {
        std::array<double, count> table {};
        for (int i = 0; i < count; ++i)
            table[static_cast<std::size_t> (i)] = std::pow (2.0, (lowest + i) / 12.0);
        return table;
    }();
    // Exponents outside the table still get the same std::pow value, only without the cache.
    return m >= lowest && m < lowest + count ? powers[static_cast<std::size_t> (m - lowest)] : std::pow (2.0, m / 12.0);
}
} // namespace

Tuning computeTuning (int sa, int thaat, bool just, bool snap, double a4)
{
    Tuning tuning {};
    const int s = positiveModulo12 (sa);
    // A thaat outside 0..10 falls back to the first row.
    const int row = (thaat >= 0 && thaat <= 10) ? thaat : 0;

    int own[maxCourses];

    for (int i = 0; i < maxCourses; ++i)
    {
        const int note = lowestCourseNote + i;
        const int degree = positiveModulo12 (note - s);
        own[i] = -1;

        if (thaatMasks[row][degree] == 0)
            continue;

        const int k = tuning.courseCount++;
        own[i] = k;
        tuning.slots[k].midiNote = note;

        // With sa 60, note 62 has degree 2, giving 2^(-9/12) * a4 * 9/8. At a4 = 440 that is about
        // 261.63 * 1.125, or about 294.33.
        if (just)
            tuning.slots[k].frequency = semitonePower (note - degree - 69) * a4 * justRatios[degree];
        else
            tuning.slots[k].frequency = semitonePower (note - 69) * a4;
    }

    for (int n = 0; n < 128; ++n)
    {
        tuning.noteToCourse[n] = -1;

        if (n < lowestCourseNote || n > highestCourseNote)
            continue;

        if (own[n - lowestCourseNote] >= 0)
        {
            tuning.noteToCourse[n] = own[n - lowestCourseNote];
            continue;
        }

        if (! snap)
            continue;

        // Distances grow one at a time and the lower neighbour is checked first, so a tie goes to
        // the lower course.
        for (int d = 1; d <= 11; ++d)
        {
            if (n - d >= lowestCourseNote && own[n - d - lowestCourseNote] >= 0)
            {
                tuning.noteToCourse[n] = own[n - d - lowestCourseNote];
                break;
            }
            if (n + d <= highestCourseNote && own[n + d - lowestCourseNote] >= 0)
            {
                tuning.noteToCourse[n] = own[n + d - lowestCourseNote];
                break;
            }
        }
    }

    return tuning;
}

} // namespace lyrelle
