/*
 * Checks computeTuning against independent references and then checks the engine against a written
 * table. computeTuning takes Sa, thaat, just-or-equal intonation, snap-or-mute and A4, and returns
 * up to 44 course slots with a MIDI-note-to-course map. Seven-note thaats (rows 0 to 9) and
 * Chromatic (10) are tested for course counts, just and equal frequencies, snapping and muting,
 * out-of-range arguments and zeroed unused slots. The last test drives SantoorEngine through
 * setParameters and compares both its tuning and its courses with the reference table.
 */
#include "engine/SantoorEngine.h"
#include "engine/Tuning.h"
#include "support/TuningReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using lyrelle::computeTuning;
using lyrelle::Tuning;

namespace
{
// Concert pitch shared by every case that does not vary A4.
constexpr double a440 = 440.0;

// MIDI 69 is A4, so note 45 gives 440 * 2^(-24/12) = 110 exactly, and note 57 gives 220.
double equalTempered (int note, double a4 = a440) { return a4 * std::pow (2.0, (note - 69) / 12.0); }

// Linear search over the used slots only, kept apart from noteToCourse so the map can be checked
// against it; -1 when the note has no course.
int courseOfNote (const Tuning& t, int note)
{
    for (int k = 0; k < t.courseCount; ++k)
        if (t.slots[k].midiNote == note)
            return k;
    return -1;
}
} // namespace

// Thaats 0 to 9 are the seven-note rows; thaat 10 is Chromatic, where every note of 43..86 (44
// notes) gets a course whatever Sa is.
TEST (Tuning, CourseCountsFollowTheScale)
{
    // Seven-note thaats give 25 to 27 courses over 43..86 depending on Sa; Chromatic gives all 44.
    for (int thaat = 0; thaat < 10; ++thaat)
        for (int sa = 0; sa < 12; ++sa)
        {
            const auto t = computeTuning (sa, thaat, true, true, a440);
            EXPECT_GE (t.courseCount, 25) << thaat << " " << sa;
            EXPECT_LE (t.courseCount, 27) << thaat << " " << sa;
        }
    for (int sa = 0; sa < 12; ++sa)
        EXPECT_EQ (computeTuning (sa, 10, true, true, a440).courseCount, 44);
}

TEST (Tuning, PartialEdgeCases)
{
    struct Case
    {
        const char* what;
        int sa, thaat;
        bool just;
        int note;
        double expectedHz;
        double tolerance;
    };

    // C2 is MIDI 36, 33 semitones below A4, taken equal-tempered; the just cases measure their
    // ratios from it.
    const double c2 = a440 * std::pow (2.0, -33.0 / 12.0);
    const std::vector<Case> cases {
        { "Bilawal just: G2 is a fifth over C2", 0, 0, true, 43, c2 * 1.5, 1e-9 },
        { "Bilawal just: A2 is 5/3 over C2", 0, 0, true, 45, c2 * 5.0 / 3.0, 1e-9 },
        { "Bilawal just: C3 is the octave", 0, 0, true, 48, c2 * 2.0, 1e-9 },
        { "Bilawal equal: G2", 0, 0, false, 43, equalTempered (43), 1e-9 },
        { "Bilawal equal: A2 is exactly 110", 0, 0, false, 45, 110.0, 0.0 },
        { "Bilawal equal: A4 is exactly 440", 0, 0, false, 69, 440.0, 0.0 },
        { "Sa A just: A4 is Sa", 9, 0, true, 69, 440.0, 0.0 },
        { "Sa A just: E5 is exactly 660", 9, 0, true, 76, 660.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto t = computeTuning (c.sa, c.thaat, c.just, true, a440);
        const int k = courseOfNote (t, c.note);
        ASSERT_GE (k, 0) << c.what;
        EXPECT_NEAR (t.slots[k].frequency, c.expectedHz, c.tolerance) << c.what;
    }

    // The Part's rounded figures for the first eight courses of Sa C, Bilawal, just.
    const auto t = computeTuning (0, 0, true, true, a440);
    // Bilawal on C keeps 26 of the 44 notes in 43..86.
    ASSERT_EQ (t.courseCount, 26);
    const int notes[8] = { 43, 45, 47, 48, 50, 52, 53, 55 };
    // Each hz entry is rounded, so a 0.4% tolerance is allowed; G2 is 65.41 * 1.5, about 98.1.
    const double hz[8] = { 98.1, 109, 123, 131, 147, 164, 174, 196 };
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (t.slots[k].midiNote, notes[k]);
        EXPECT_NEAR (t.slots[k].frequency, hz[k], hz[k] * 0.004) << k;
    }
}

TEST (Tuning, JustFrequenciesUseTheSaAtOrBelowEachNote)
{
    // Chromatic on Sa D: every note's frequency is the just ratio of its degree over the D at or below it.
    const auto t = computeTuning (2, 10, true, true, a440);
    for (int k = 0; k < t.courseCount; ++k)
    {
        const int note = t.slots[k].midiNote;
        // Semitones above D, kept non-negative by the double modulo; for note 43 (G2) this gives
        // 5, so its Sa is note 38 (D2).
        const int degree = ((note - 2) % 12 + 12) % 12;
        // The Sa below each note is equal-tempered from A4, so the just ratio multiplies a
        // tempered anchor.
        const double sa = equalTempered (note - degree);
        EXPECT_DOUBLE_EQ (t.slots[k].frequency, sa * lyrelle::justRatios[degree]) << note;
    }
    // Unequal steps: C#-D (15/16 below D...) differs from D-D# (16/15).
    const double step1 = t.slots[courseOfNote (t, 63)].frequency / t.slots[courseOfNote (t, 62)].frequency;
    const double step2 = t.slots[courseOfNote (t, 64)].frequency / t.slots[courseOfNote (t, 63)].frequency;
    EXPECT_GT (std::abs (step1 - step2), 1e-3);
}

TEST (Tuning, ChromaticMapsEveryNoteToItsOwnCourse)
{
    for (int sa : { 0, 5, 11 })
    {
        const auto t = computeTuning (sa, 10, false, true, a440);
        // Slots 0..43 hold notes 43..86 for any Sa, and each note maps to its own index.
        for (int k = 0; k < 44; ++k)
            EXPECT_EQ (t.slots[k].midiNote, 43 + k);
        for (int n = 43; n <= 86; ++n)
            EXPECT_EQ (t.noteToCourse[n], n - 43);
    }
}

TEST (Tuning, NoteMapModes)
{
    struct Case
    {
        const char* what;
        int sa, thaat;
        bool snap;
        int note;
        int expectedCourseNote; // -1: plays nothing
    };
    // Bhairav (3) on C has no D (50) but has E (52), so D# (51) goes up one. With Sa C# (1),
    // Bilawal has no G2 (43) or D6 (86), and the nearest courses inside 43..86 are 44 and 85.
    const std::vector<Case> cases {
        { "own course", 0, 0, true, 48, 48 },
        { "snap tie goes to the lower course", 0, 0, true, 49, 48 },
        { "snap tie at F#: the lower F wins", 0, 0, true, 54, 53 },
        { "snap to a nearer upper course (Bhairav D#)", 0, 3, true, 51, 52 },
        { "mute leaves an off-raga note silent", 0, 0, false, 49, -1 },
        { "mute keeps own courses", 0, 0, false, 50, 50 },
        { "bottom edge snaps upward, never below 43", 1, 0, true, 43, 44 },
        { "top edge snaps downward, never above 86", 1, 0, true, 86, 85 },
        { "below the range plays nothing, snap", 0, 0, true, 42, -1 },
        { "above the range plays nothing, snap", 0, 0, true, 87, -1 },
        { "note 0 plays nothing", 0, 10, true, 0, -1 },
        { "note 127 plays nothing", 0, 10, true, 127, -1 },
    };

    for (const auto& c : cases)
    {
        // Intonation is held at just because these cases look only at which course a note reaches.
        const auto t = computeTuning (c.sa, c.thaat, true, c.snap, a440);
        const int course = t.noteToCourse[c.note];
        if (c.expectedCourseNote < 0)
            EXPECT_EQ (course, -1) << c.what;
        else
        {
            ASSERT_GE (course, 0) << c.what;
            EXPECT_EQ (t.slots[course].midiNote, c.expectedCourseNote) << c.what;
        }
    }
}

// Rebuilds the whole map by its own rule: own course, else (when snapping) the nearest course
// inside 43..86, with the lower one tried first at each distance so ties go down.
TEST (Tuning, SnapAlwaysFindsTheNearestCourseWithTheLowerOneWinning)
{
    // Independent check of the whole map for every thaat, Sa and mode.
    for (int thaat = 0; thaat <= 10; ++thaat)
        for (int sa = 0; sa < 12; ++sa)
            for (bool snap : { false, true })
            {
                // Equal intonation throughout, every thaat including Chromatic and both modes.
                const auto t = computeTuning (sa, thaat, false, snap, a440);
                for (int n = 0; n < 128; ++n)
                {
                    int expectedNote = -1;
                    if (n >= 43 && n <= 86)
                    {
                        if (courseOfNote (t, n) >= 0)
                            expectedNote = n;
                        else if (snap)
                            for (int d = 1; d <= 11 && expectedNote < 0; ++d)
                            {
                                if (n - d >= 43 && courseOfNote (t, n - d) >= 0)
                                    expectedNote = n - d;
                                else if (n + d <= 86 && courseOfNote (t, n + d) >= 0)
                                    expectedNote = n + d;
                            }
                    }
                    const int course = t.noteToCourse[n];
                    const int got = course >= 0 ? t.slots[course].midiNote : -1;
                    ASSERT_EQ (got, expectedNote) << "thaat " << thaat << " sa " << sa << " note " << n;
                    // Beyond matching the rule, no note within 43..86 may be moved more than two
                    // semitones.
                    if (snap && n >= 43 && n <= 86)
                        EXPECT_LE (std::abs (got - n), 2);
                }
            }
}

TEST (Tuning, OutOfRangeArgumentsAreBroughtIntoRange)
{
    // Frequencies are compared exactly, so matching tunings must agree to the last bit.
    auto sameTuning = [] (const Tuning& x, const Tuning& y) {
        if (x.courseCount != y.courseCount)
            return false;
        for (int k = 0; k < 44; ++k)
            if (x.slots[k].midiNote != y.slots[k].midiNote || x.slots[k].frequency != y.slots[k].frequency)
                return false;
        for (int n = 0; n < 128; ++n)
            if (x.noteToCourse[n] != y.noteToCourse[n])
                return false;
        return true;
    };

    const auto bilawal = computeTuning (0, 0, true, true, a440);
    // Thaats outside 0..10 are not wrapped: 11 and 12 give Bilawal too, just as -1 does.
    for (int thaat : { 11, 12, -1, -100, 1000 })
        EXPECT_TRUE (sameTuning (computeTuning (0, thaat, true, true, a440), bilawal)) << thaat;

    // Sa is taken modulo 12: 12 behaves as 0, and -1 and -13 as 11.
    EXPECT_TRUE (sameTuning (computeTuning (12, 3, true, true, a440), computeTuning (0, 3, true, true, a440)));
    EXPECT_TRUE (sameTuning (computeTuning (-1, 3, true, true, a440), computeTuning (11, 3, true, true, a440)));
    EXPECT_TRUE (sameTuning (computeTuning (-13, 3, true, true, a440), computeTuning (11, 3, true, true, a440)));
}

TEST (Tuning, UnusedSlotsStayZeroAndCoursesRise)
{
    for (int thaat = 0; thaat <= 10; ++thaat)
    {
        // Sa E with A4 at 432 checks the rising order away from the defaults.
        const auto t = computeTuning (4, thaat, true, true, 432.0);
        for (int k = 1; k < t.courseCount; ++k)
            EXPECT_GT (t.slots[k].midiNote, t.slots[k - 1].midiNote);
        // Slots past courseCount must be left at zero in both fields.
        for (int k = t.courseCount; k < 44; ++k)
        {
            EXPECT_EQ (t.slots[k].midiNote, 0);
            EXPECT_EQ (t.slots[k].frequency, 0.0);
        }
    }
}

TEST (Tuning, ThaatRowsAndRatios)
{
    // Every seven-note thaat has Sa and seven degrees; Chromatic has all twelve.
    for (int row = 0; row < 10; ++row)
    {
        // Each thaat row holds twelve 0/1 flags, one per degree above Sa, with Sa itself always
        // set.
        int count = 0;
        for (int d = 0; d < 12; ++d)
            count += lyrelle::thaatMasks[row][d];
        EXPECT_EQ (count, 7) << row;
        EXPECT_EQ (lyrelle::thaatMasks[row][0], 1) << row;
    }
    // Exact comparison holds because 1.5 and 45/32 are exactly representable doubles.
    EXPECT_EQ (lyrelle::justRatios[7], 1.5);
    EXPECT_EQ (lyrelle::justRatios[6], 45.0 / 32.0);
}

// Every thaat in both intonations, for Sa and A4 values across their ranges, against the table typed
// from the instrument's documentation: which notes of 43..86 get a course, in rising order, each
// course's fundamental, and (off-raga notes muted) which course every MIDI note plays. Checked
// where the sound is made: in the engine's tuning and its courses after it takes the settings.
TEST (Tuning, EngineCoursesFollowTheWrittenTable)
{
    namespace ref = lyrelle::test::tuningReference;
    struct Setting
    {
        int sa;
        float a4;
    };
    // Sa and A4 pairs spread over both ranges.
    const Setting settings[] = { { 0, 440.0f }, { 9, 440.0f }, { 2, 432.0f }, { 6, 415.0f }, { 11, 466.0f } };

    lyrelle::SantoorEngine engine;
    // One engine serves every setting, so each setParameters must replace the previous tuning and
    // courses entirely.
    engine.prepare (48000.0);
    for (const auto& setting : settings)
        for (int thaat = 0; thaat < 11; ++thaat)
            for (const bool just : { true, false })
            {
                SCOPED_TRACE (std::string (ref::thaats[thaat].name) + (just ? ", just" : ", equal") + ", sa "
                              + std::to_string (setting.sa) + ", A4 " + std::to_string (setting.a4));
                lyrelle::EngineParams p;
                p.sa = setting.sa;
                p.thaat = thaat;
                // Intonation 0 is just and 1 equal; offNotes 1 mutes off-raga notes, so the
                // expected map holds only notes with their own course.
                p.intonation = just ? 0 : 1;
                p.offNotes = 1;
                p.a4 = setting.a4;
                engine.setParameters (p);
                const Tuning& t = engine.getTuning();

                std::vector<int> expectedNotes, expectedMap (128, -1);
                for (int note = 0; note < 128; ++note)
                    if (ref::hasCourse (thaat, setting.sa, note))
                    {
                        // A note's expected course is its rank among the notes that have a course,
                        // because courses rise with the note.
                        expectedMap[static_cast<size_t> (note)] = static_cast<int> (expectedNotes.size());
                        expectedNotes.push_back (note);
                    }
                std::vector<int> courseNotes;
                for (int k = 0; k < t.courseCount; ++k)
                    courseNotes.push_back (engine.getCourse (k).note);
                ASSERT_EQ (courseNotes, expectedNotes);
                EXPECT_EQ (std::vector<int> (std::begin (t.noteToCourse), std::end (t.noteToCourse)), expectedMap);

                for (int k = 0; k < t.courseCount; ++k)
                {
                    const int note = expectedNotes[static_cast<size_t> (k)];
                    // Relative tolerance of 1e-12, so the engine must compute essentially the same
                    // double as the reference.
                    const double expected = ref::frequencyOf (note, setting.sa, just, setting.a4);
                    EXPECT_EQ (t.slots[k].midiNote, note);
                    EXPECT_NEAR (t.slots[k].frequency, expected, expected * 1e-12) << "note " << note;
                    // The course's own frequency is checked too, not only the tuning it was given.
                    EXPECT_NEAR (engine.getCourse (k).frequency, expected, expected * 1e-12) << "note " << note;
                }
            }
}
