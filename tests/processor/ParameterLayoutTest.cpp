/*
 * Checks the parameter set the processor shows a host: ids, names, order, ranges, skews, defaults
 * and choice lists, compared with literal tables. It then checks the text each value prints as,
 * how typed text reads back, and that each parameter reaches its own field of the EngineParams
 * snapshot from currentParams. Every test gets a fresh processor over its own presets folder from
 * the fixture. The expectedParameters and gridRows tables hold the expected layout, so a change to
 * the instrument's parameters has to be made in both.
 */
#include "ProcessorTestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace lyrelle::test
{
namespace
{

// Chooses which JUCE parameter class a row must be: floating rows are checked against their range
// numbers, choice rows against their choices list and a zero default.
enum class Kind
{
    floating,
    choice
};

// For choice rows only id, name, kind and choices are checked. Their start, end, interval, skew
// and defaultValue are not read.
struct ParameterRow
{
    const char* id;
    const char* name;
    Kind kind;
    // Plain units, as the host sees them. A skew of 1 is linear, and defaultValue is a plain
    // value, not a normalised one.
    float start, end, interval, skew, defaultValue;
    std::vector<const char*> choices;
};

// The instrument's parameters as a host sees them, in the host's order.
const std::vector<ParameterRow>& expectedParameters()
{
    // Built on every call, but read only when the static table below is first initialised.
    const std::vector<const char*> thaats { "Bilawal", "Kalyan", "Khamaj", "Bhairav", "Poorvi", "Marwa",
                                            "Kafi", "Asavari", "Bhairavi", "Todi", "Chromatic" };

    // Row i is compared with the host's parameter i, so the order of the rows is the order the
    // host must see. The decay skew puts 1.0 at mid-travel, which is checked separately below.
    static const std::vector<ParameterRow> rows {
        { "tone", "Tone", Kind::floating, -1.0f, 1.0f, 0.01f, 1.0f, 0.0f, {} },
        { "resonance", "Resonance", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.15f, {} },
        { "decay", "Decay", Kind::floating, 0.25f, 2.0f, 0.01f, 0.8180679f, 1.0f, {} },
        { "reverb", "Reverb", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.2f, {} },
        { "sa", "Sa", Kind::choice, 0, 11, 1, 1, 0, { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { "thaat", "Thaat", Kind::choice, 0, 10, 1, 1, 0, thaats },
        { "intonation", "Intonation", Kind::choice, 0, 1, 1, 1, 0, { "Just", "Equal" } },
        { "off_notes", "Off-raga Notes", Kind::choice, 0, 1, 1, 1, 0, { "Snap", "Mute" } },
        { "a4", "A4 Tuning", Kind::floating, 415.0f, 466.0f, 0.1f, 1.0f, 440.0f, {} },
        { "spread", "Unison Spread", Kind::floating, 0.0f, 2.0f, 0.01f, 1.0f, 1.0f, {} },
        { "variation", "Variation", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.7f, {} },
        { "strike", "Strike Point", Kind::floating, 0.04f, 0.2f, 0.001f, 1.0f, 0.085f, {} },
        { "roll_speed", "Roll Speed", Kind::floating, 0.5f, 1.5f, 0.01f, 1.0f, 1.0f, {} },
        { "damping", "Hand Damping", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, {} },
        { "vel_curve", "Velocity Curve", Kind::floating, -1.0f, 1.0f, 0.01f, 1.0f, 0.0f, {} },
        { "volume", "Volume", Kind::floating, -24.0f, 12.0f, 0.1f, 1.0f, 0.0f, {} },
        { "width", "Stereo Width", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.8f, {} },
        { "room", "Room Size", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.4f, {} },
        { "eq_low", "Bass EQ", Kind::floating, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, {} },
        { "eq_high", "Treble EQ", Kind::floating, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, {} },
        { "stroke", "Stroke", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.4f, {} },
    };
    return rows;
}

// folder is declared before processor, so it is constructed first for makeProcessor and destroyed
// after the processor.
class ParameterLayoutTest : public ::testing::Test
{
protected:
    PresetsFolder folder;
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeProcessor (folder);
};

// The count is checked against the table and also against a literal 21. Adding a row without
// updating the count fails.
TEST_F (ParameterLayoutTest, HostSeesTheTwentyOneParametersInOrderWithTheirRangesAndDefaults)
{
    const auto& params = processor->getParameters();
    const auto& table = expectedParameters();
    ASSERT_EQ (params.size(), (int) table.size());
    ASSERT_EQ (table.size(), 21u);

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        SCOPED_TRACE (row.id);

        // getParameters gives base-class pointers. A failed cast stops this row through ASSERT_NE,
        // not the whole loop.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->paramID, row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getLabel(), "");
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // The host's list and the processor's parameter tree must hold the same object for each
        // id, not two separate copies.
        EXPECT_EQ (processor->parameters.getParameter (row.id), ranged);

        if (row.kind == Kind::floating)
        {
            auto* floating = dynamic_cast<juce::AudioParameterFloat*> (ranged);
            ASSERT_NE (floating, nullptr);
            const auto& range = floating->range;
            // Exact float equality, so the literals in the table must match those of the layout
            // bit for bit.
            EXPECT_EQ (range.start, row.start);
            EXPECT_EQ (range.end, row.end);
            EXPECT_EQ (range.interval, row.interval);
            EXPECT_EQ (range.skew, row.skew);
            EXPECT_FALSE (range.symmetricSkew);

            // Defaults are given as plain values and come back through the
            // normalised form within float precision.
            EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue, 1.0e-5f);
            // The processor's current value right after construction must also be the default.
            EXPECT_NEAR (plainValue (*processor, row.id), row.defaultValue, 1.0e-5f);
        }
        else
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
            ASSERT_NE (choice, nullptr);
            ASSERT_EQ (choice->choices.size(), (int) row.choices.size());

            for (size_t c = 0; c < row.choices.size(); ++c)
                EXPECT_EQ (choice->choices[(int) c], row.choices[c]);

            // Every choice starts on its first entry, index 0, which is normalised 0.
            EXPECT_EQ (choice->getIndex(), 0);
            EXPECT_EQ (ranged->getDefaultValue(), 0.0f);
            EXPECT_EQ (plainValue (*processor, row.id), 0.0f);
        }
    }
}

// JUCE maps p to start + (end - start) * p^(1/skew). Setting p = 0.5 and the result to 1 gives
// 0.25 + 1.75 * 0.5^(1/s) = 1, so s = ln 0.5 / ln (0.75 / 1.75) = -0.6931 / -0.8473 ≈ 0.81807.
TEST_F (ParameterLayoutTest, DecaySkewPutsOneAtTheMiddleOfTheTravel)
{
    // ln 0.5 / ln ((1 - 0.25) / (2 - 0.25)), computed here independently.
    const double skew = std::log (0.5) / std::log (0.75 / 1.75);
    EXPECT_NEAR (skew, 0.8180679, 1.0e-7);

    auto& decay = parameter (*processor, "decay");
    EXPECT_NEAR (decay.convertFrom0to1 (0.5f), 1.0f, 1.0e-5f);
    EXPECT_NEAR (decay.convertTo0to1 (1.0f), 0.5f, 1.0e-5f);
}

//==============================================================================
struct TextCase
{
    const char* id;
    float plain;
    const char* text;
};

// The parameter's text for a plain value that lies off its step grid: the grid
// is switched off on this processor, so the value reaches the text function as
// given (the ranges used here map values to and from 0..1 exactly).
juce::String offGridText (LyrelleSantoorProcessor& processor, const char* id, float plain)
{
    // Assumes the parameter is an AudioParameterFloat. Every id passed here names one in the
    // tables above.
    auto* floating = dynamic_cast<juce::AudioParameterFloat*> (&parameter (processor, id));
    // The interval is put back afterwards because later cases in the same loop use the same
    // parameter on its normal grid.
    const auto savedInterval = floating->range.interval;
    floating->range.interval = 0.0f;
    // getText is called through the AudioProcessorParameter interface, as a host would call it.
    const auto text = static_cast<juce::AudioProcessorParameter*> (floating)->getText (floating->convertTo0to1 (plain), 0);
    floating->range.interval = savedInterval;
    return text;
}

// Two rules are fixed here. Fixed-point texts round halves away from zero (0.125 reads "0.13"),
// while percentages round halves to the even neighbour (12.5 reads "12 %", 37.5 reads "38 %"). Any
// result that rounds to zero reads without a minus sign.
TEST_F (ParameterLayoutTest, ValueTextsRoundHalfAwayFromZeroAndNeverPrintMinusZero)
{
    // Each case shows the exact string expected for a plain value, e.g. tone -0.006 rounds to
    // -0.01 and keeps its sign, while -0.004 rounds to zero and loses it.
    const TextCase cases[] = {
        { "tone", -0.004f, "0.00" },
        { "tone", -0.006f, "-0.01" },
        { "tone", 0.5f, "0.50" },
        { "tone", 0.125f, "0.13" }, // an exact half goes away from zero
        { "tone", -0.125f, "-0.13" },
        { "tone", 0.375f, "0.38" },
        { "tone", -0.0f, "0.00" },
        { "vel_curve", -0.001f, "0.00" },
        { "vel_curve", -1.0f, "-1.00" },
        { "resonance", 0.15f, "15 %" },
        { "resonance", 0.125f, "12 %" }, // halves go to the even neighbour
        { "resonance", 0.375f, "38 %" },
        { "resonance", 0.625f, "62 %" },
        { "resonance", 0.004f, "0 %" },
        { "spread", 2.0f, "200 %" },
        { "spread", 1.25f, "125 %" },
        { "damping", 0.0f, "0 %" },
        { "decay", 1.0f, "1.00x" },
        { "decay", 0.25f, "0.25x" },
        { "roll_speed", 0.5f, "0.50x" },
        { "roll_speed", 1.5f, "1.50x" },
    };

    for (const auto& c : cases)
    {
        // Names the id and value in any failure, because one loop covers every case.
        SCOPED_TRACE (std::string (c.id) + " " + std::to_string (c.plain));
        EXPECT_EQ (offGridText (*processor, c.id, c.plain), c.text);
    }
}

// These values go through the normal grid. volume -0.04 must come out as "0.0 dB" with no minus
// sign.
TEST_F (ParameterLayoutTest, ValueTextsOfTheExamplesOnTheGrid)
{
    const TextCase cases[] = {
        { "a4", 440.0f, "440.0 Hz" },
        { "a4", 415.0f, "415.0 Hz" },
        { "strike", 0.085f, "0.085" },
        { "volume", -24.0f, "-24.0 dB" },
        { "volume", -0.04f, "0.0 dB" },
        { "volume", 12.0f, "12.0 dB" },
        { "eq_high", 1.5f, "1.5 dB" },
        { "eq_low", -12.0f, "-12.0 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& p = parameter (*processor, c.id);
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.plain), 0), c.text);
    }

    // The maximum length is ignored: hosts always get the whole text.
    auto& a4 = parameter (*processor, "a4");
    // A maximum length of 3 would cut "440.0 Hz" if it were obeyed.
    EXPECT_EQ (a4.getText (a4.convertTo0to1 (440.0f), 3), "440.0 Hz");

    auto& thaat = parameter (*processor, "thaat");
    // Normalised 1.0 is a choice's last entry: index 10 of thaat, index 1 of off_notes.
    EXPECT_EQ (thaat.getText (1.0f, 0), "Chromatic");
    auto& offNotes = parameter (*processor, "off_notes");
    EXPECT_EQ (offNotes.getText (1.0f, 0), "Mute");
}

// Every step of every float parameter shows exactly its decimal grid value:
// k steps from the start is (start + k * step) written with integer arithmetic.
struct GridRow
{
    // Covers the 17 float parameters. The four choice parameters have no numeric grid.
    const char* id;
    // For example a4 has 4150 units of 0.1, which is 415.0; strike has 40 units of 0.001, which is
    // 0.040.
    int startUnits; // the range start in units of the step
    // Number of steps from start to end. For a4, 510 steps of 0.1 take 415.0 to 466.0, so the loop
    // visits 511 values.
    int steps;
    int decimals; // of the step: 1 for 0.1, 2 for 0.01, 3 for 0.001
    // fixedText prints the decimals and then the suffix. percentText prints the unit count as a
    // whole number followed by " %", which holds because every percent row steps by 0.01.
    // factorText prints the decimals followed by "x".
    enum Style
    {
        fixedText,
        percentText,
        factorText
    } style;
    const char* suffix;
};

// Builds the expected text with integer arithmetic only. The sign is printed apart from the
// digits, so -5 units with 2 decimals gives "-0.05", not "0.05", and 0 units never gets a minus.
// The fraction is zero-padded to the given width, e.g. 4405 with 1 decimal gives "440.5" and 40
// with 3 gives "0.040".
std::string decimalText (long units, int decimals)
{
    long scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;

    const auto magnitude = std::labs (units);
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%s%ld.%0*ld", units < 0 ? "-" : "", magnitude / scale, decimals, magnitude % scale);
    return buffer;
}

// Every float parameter's step grid and text style.
const std::vector<GridRow>& gridRows()
{
    // Every startUnits + steps lands on the range end given in expectedParameters, e.g. -240 + 360
    // = 120 for volume, which is 12.0 dB.
    static const std::vector<GridRow> rows {
        { "tone", -100, 200, 2, GridRow::fixedText, "" },
        { "vel_curve", -100, 200, 2, GridRow::fixedText, "" },
        { "a4", 4150, 510, 1, GridRow::fixedText, " Hz" },
        { "strike", 40, 160, 3, GridRow::fixedText, "" },
        { "volume", -240, 360, 1, GridRow::fixedText, " dB" },
        { "eq_low", -120, 240, 1, GridRow::fixedText, " dB" },
        { "eq_high", -120, 240, 1, GridRow::fixedText, " dB" },
        { "resonance", 0, 100, 2, GridRow::percentText, "" },
        { "reverb", 0, 100, 2, GridRow::percentText, "" },
        { "spread", 0, 200, 2, GridRow::percentText, "" },
        { "variation", 0, 100, 2, GridRow::percentText, "" },
        { "damping", 0, 100, 2, GridRow::percentText, "" },
        { "width", 0, 100, 2, GridRow::percentText, "" },
        { "room", 0, 100, 2, GridRow::percentText, "" },
        { "stroke", 0, 100, 2, GridRow::percentText, "" },
        { "decay", 25, 175, 2, GridRow::factorText, "x" },
        { "roll_speed", 50, 100, 2, GridRow::factorText, "x" },
    };
    return rows;
}

TEST_F (ParameterLayoutTest, EveryGridValueReadsAsItsExactDecimal)
{
    const auto& rows = gridRows();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        auto& p = parameter (*processor, row.id);
        int mismatches = 0;

        // The loop runs to k == steps inclusive, so both ends of the range are tested.
        for (int k = 0; k <= row.steps; ++k)
        {
            const long units = row.startUnits + k;
            double scale = 1.0;
            for (int i = 0; i < row.decimals; ++i)
                scale *= 10.0;

            const std::string expected = row.style == GridRow::percentText
                                             ? std::to_string (units) + " %"
                                             : decimalText (units, row.decimals) + row.suffix;
            // The division is done in double and then narrowed, so the float used is the one
            // closest to the exact decimal.
            const auto text = p.getText (p.convertTo0to1 ((float) ((double) units / scale)), 0);

            // Because of the &&, mismatches only counts on a wrong text, and at most five failures
            // per parameter are reported.
            if (text.toStdString() != expected && mismatches++ < 5)
                ADD_FAILURE() << "step " << k << ": " << text << " instead of " << expected;
        }
    }
}

// What a knob's text box or a host shows, typed back in, is the value it was
// made from: for every step of every float parameter, bit for bit.
TEST_F (ParameterLayoutTest, EveryGridValueComesBackFromItsText)
{
    // Exact float equality: the text must carry enough digits to name the stored value uniquely.
    for (const auto& row : gridRows())
    {
        SCOPED_TRACE (row.id);
        auto& p = parameter (*processor, row.id);
        double scale = 1.0;
        for (int i = 0; i < row.decimals; ++i)
            scale *= 10.0;

        int mismatches = 0;

        for (int k = 0; k <= row.steps; ++k)
        {
            const float normalised = p.convertTo0to1 ((float) ((double) (row.startUnits + k) / scale));
            // stored is what the parameter holds for this step, the value the typed-back text has
            // to match.
            const float stored = p.convertFrom0to1 (normalised);
            const auto text = p.getText (normalised, 0);
            const float typedBack = p.convertFrom0to1 (p.getValueForText (text));

            if (typedBack != stored && mismatches++ < 5)
                ADD_FAILURE() << "step " << k << ": \"" << text << "\" reads as " << typedBack << " instead of " << stored;
        }
    }
}

// A typed text means what it says in the knob's unit, with or without the unit
// and its space; beyond the range it stops at the end.
TEST_F (ParameterLayoutTest, TypedTextsReadInTheUnitTheyShow)
{
    // The unit and its spacing are optional. A bare number on a percent knob means percent, so "7"
    // on width is 0.07. Out-of-range texts clamp: reverb "150 %" gives 1.0, a4 "500 Hz" gives 466,
    // eq_high "-40 dB" gives -12, damping "-5 %" gives 0.
    const TextCase cases[] = {
        { "resonance", 0.2f, "20 %" },
        { "resonance", 0.2f, "20" },
        { "resonance", 0.2f, " 20% " },
        { "reverb", 1.0f, "150 %" },
        { "spread", 1.5f, "150 %" },
        { "damping", 0.0f, "-5 %" },
        { "width", 0.07f, "7" },
        { "a4", 432.5f, "432.5 Hz" },
        { "a4", 432.0f, "432" },
        { "a4", 466.0f, "500 Hz" },
        { "volume", -6.5f, "-6.5 dB" },
        { "volume", -6.0f, "-6dB" },
        { "eq_low", 3.0f, "+3 dB" },
        { "eq_high", -12.0f, "-40 dB" },
        { "decay", 1.5f, "1.50x" },
        { "decay", 0.75f, "0.75" },
        { "roll_speed", 1.25f, "1.25 x" },
        { "strike", 0.12f, "0.120" },
        { "tone", -0.25f, "-0.25" },
        { "vel_curve", 0.5f, "0.5" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " \"" + c.text + "\"");
        auto& p = parameter (*processor, c.id);
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (c.text)), c.plain, 1.0e-5f);
    }
}

//==============================================================================
TEST_F (ParameterLayoutTest, FreshSnapshotHoldsTheDefaults)
{
    // The first block checks the snapshot of a fresh processor. defaults is a default-constructed
    // record, compared afterwards with the same numbers.
    const auto p = processor->currentParams();
    const EngineParams defaults;

    // Wider tolerance for a4 because it is about 440, where one float step is far larger than near
    // 1.
    EXPECT_NEAR (p.a4, 440.0f, 1.0e-4f);
    EXPECT_NEAR (p.tone, 0.0f, 1.0e-6f);
    EXPECT_NEAR (p.resonance, 0.15f, 1.0e-6f);
    EXPECT_NEAR (p.decay, 1.0f, 1.0e-6f);
    EXPECT_NEAR (p.reverb, 0.2f, 1.0e-6f);
    EXPECT_NEAR (p.room, 0.4f, 1.0e-6f);
    EXPECT_NEAR (p.spread, 1.0f, 1.0e-6f);
    EXPECT_NEAR (p.variation, 0.7f, 1.0e-6f);
    EXPECT_NEAR (p.strike, 0.085f, 1.0e-6f);
    EXPECT_NEAR (p.rollSpeed, 1.0f, 1.0e-6f);
    EXPECT_NEAR (p.damping, 0.0f, 1.0e-6f);
    EXPECT_NEAR (p.stroke, 0.4f, 1.0e-6f);
    EXPECT_NEAR (p.velCurve, 0.0f, 1.0e-6f);
    EXPECT_NEAR (p.volume, 0.0f, 1.0e-5f);
    EXPECT_NEAR (p.width, 0.8f, 1.0e-6f);
    EXPECT_NEAR (p.eqLow, 0.0f, 1.0e-5f);
    EXPECT_NEAR (p.eqHigh, 0.0f, 1.0e-5f);
    EXPECT_EQ (p.sa, 0);
    EXPECT_EQ (p.thaat, 0);
    EXPECT_EQ (p.intonation, 0);
    EXPECT_EQ (p.offNotes, 0);

    // The record's own defaults are the parameters' defaults.
    EXPECT_EQ (defaults.a4, 440.0f);
    EXPECT_EQ (defaults.resonance, 0.15f);
    EXPECT_EQ (defaults.strike, 0.085f);

    // ... every one of them, to the bit.
    const std::pair<float EngineParams::*, float> floatDefaults[] = {
        { &EngineParams::a4, 440.0f },
        { &EngineParams::tone, 0.0f },
        { &EngineParams::resonance, 0.15f },
        { &EngineParams::decay, 1.0f },
        { &EngineParams::reverb, 0.2f },
        { &EngineParams::room, 0.4f },
        { &EngineParams::spread, 1.0f },
        { &EngineParams::variation, 0.7f },
        { &EngineParams::strike, 0.085f },
        { &EngineParams::rollSpeed, 1.0f },
        { &EngineParams::damping, 0.0f },
        { &EngineParams::stroke, 0.4f },
        { &EngineParams::velCurve, 0.0f },
        { &EngineParams::volume, 0.0f },
        { &EngineParams::width, 0.8f },
        { &EngineParams::eqLow, 0.0f },
        { &EngineParams::eqHigh, 0.0f },
    };

    // Exact equality for each field through a member pointer. The streamed value names the field
    // that failed.
    for (const auto& [field, value] : floatDefaults)
        EXPECT_EQ (defaults.*field, value) << value;

    EXPECT_EQ (defaults.sa, 0);
    EXPECT_EQ (defaults.thaat, 0);
    EXPECT_EQ (defaults.intonation, 0);
    EXPECT_EQ (defaults.offNotes, 0);
}

// Each case builds its own processor, so changes from earlier cases cannot carry over.
TEST_F (ParameterLayoutTest, EachParameterLandsInItsOwnSnapshotField)
{
    struct FieldCase
    {
        const char* id;
        float plain;
        float EngineParams::*floatField;
        int EngineParams::*intField;
    };

    const FieldCase cases[] = {
        { "a4", 432.0f, &EngineParams::a4, nullptr },
        { "tone", -0.37f, &EngineParams::tone, nullptr },
        { "resonance", 0.61f, &EngineParams::resonance, nullptr },
        { "decay", 1.73f, &EngineParams::decay, nullptr },
        { "reverb", 0.44f, &EngineParams::reverb, nullptr },
        { "room", 0.91f, &EngineParams::room, nullptr },
        { "spread", 1.42f, &EngineParams::spread, nullptr },
        { "variation", 0.13f, &EngineParams::variation, nullptr },
        { "strike", 0.123f, &EngineParams::strike, nullptr },
        { "roll_speed", 1.27f, &EngineParams::rollSpeed, nullptr },
        { "damping", 0.55f, &EngineParams::damping, nullptr },
        { "stroke", 0.66f, &EngineParams::stroke, nullptr },
        { "vel_curve", 0.29f, &EngineParams::velCurve, nullptr },
        { "volume", -7.5f, &EngineParams::volume, nullptr },
        { "width", 0.31f, &EngineParams::width, nullptr },
        { "eq_low", 3.3f, &EngineParams::eqLow, nullptr },
        { "eq_high", -4.4f, &EngineParams::eqHigh, nullptr },
        { "sa", 7.0f, nullptr, &EngineParams::sa },
        { "thaat", 9.0f, nullptr, &EngineParams::thaat },
        { "intonation", 1.0f, nullptr, &EngineParams::intonation },
        { "off_notes", 1.0f, nullptr, &EngineParams::offNotes },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        PresetsFolder emptyFolder;
        auto fresh = makeProcessor (emptyFolder);
        const auto before = fresh->currentParams();
        // For choice cases the plain value is the index, e.g. sa 7.0 must appear as snapshot index
        // 7.
        setPlain (*fresh, c.id, c.plain);
        const auto after = fresh->currentParams();

        if (c.floatField != nullptr)
            EXPECT_NEAR (after.*(c.floatField), c.plain, 1.0e-4f);
        else
            EXPECT_EQ (after.*(c.intField), (int) c.plain);

        // Nothing else moved.
        auto expected = before;
        if (c.floatField != nullptr)
            expected.*(c.floatField) = after.*(c.floatField);
        else
            expected.*(c.intField) = after.*(c.intField);

        EXPECT_EQ (std::memcmp (&expected, &after, sizeof (EngineParams)), 0);
    }
}

TEST_F (ParameterLayoutTest, ChoicesReachTheSnapshotAsIndices)
{
    // Normalised 1.0 is the last of thaat's 11 entries, index 10.
    parameter (*processor, "thaat").setValueNotifyingHost (1.0f);
    EXPECT_EQ (processor->currentParams().thaat, 10);

    auto& sa = parameter (*processor, "sa");
    // "G#" is index 8 of sa's twelve note names, which start at C.
    sa.setValueNotifyingHost (sa.getValueForText ("G#"));
    EXPECT_EQ (processor->currentParams().sa, 8);
}

} // namespace
} // namespace lyrelle::test
