#pragma once

namespace lyrelle
{

// The plain (not normalised) values of the instrument's 21 parameters, taken once
// per audio block. Every field starts at its parameter's default, from parameterTable.
struct EngineParams
{
    constexpr EngineParams() noexcept;

    float a4 {};
    float tone {};
    float resonance {};
    float decay {};
    float reverb {};
    float room {};
    float spread {};
    float variation {};
    float strike {};
    float rollSpeed {};
    float damping {};
    float stroke {};
    float velCurve {};
    float volume {};
    float width {};
    float eqLow {};
    float eqHigh {};

    int sa {};         // tonic pitch class, 0 = C
    int thaat {};      // scale row, 10 = all twelve notes
    int intonation {}; // 0 Just, 1 Equal
    int offNotes {};   // 0 Snap, 1 Mute
};

// One parameter as the engine knows it: the identifier that names it everywhere (host, saved
// state, presets), its plain range (the step between its values and the skew of the knob's
// travel), its default and the snapshot field that carries it. A choice parameter's values are
// the indices from 0 to its end, one apart, and its field is an int.
struct ParameterSpec
{
    const char* id;
    float start, end, step, skew;
    float defaultValue;
    float EngineParams::*floatField;
    int EngineParams::*choiceField;

    constexpr bool isChoice() const noexcept { return choiceField != nullptr; }
    constexpr int choiceCount() const noexcept { return static_cast<int> (end) + 1; }
};

constexpr ParameterSpec floatParameter (const char* id, float start, float end, float step, float skew,
                                        float defaultValue, float EngineParams::*field) noexcept
{
    return { id, start, end, step, skew, defaultValue, field, nullptr };
}

// A choice among `count` entries, the first by default.
constexpr ParameterSpec choiceParameter (const char* id, int count, int EngineParams::*field) noexcept
{
    return { id, 0.0f, static_cast<float> (count - 1), 1.0f, 1.0f, 0.0f, nullptr, field };
}

// Every parameter, once, in the order a host lists them. The processor gives each its name
// and value texts by identifier.
inline constexpr ParameterSpec parameterTable[] = {
    floatParameter ("tone", -1.0f, 1.0f, 0.01f, 1.0f, 0.0f, &EngineParams::tone),
    floatParameter ("resonance", 0.0f, 1.0f, 0.01f, 1.0f, 0.15f, &EngineParams::resonance),
    // The skew puts 1 at the middle of the travel: ln 0.5 / ln ((1 - 0.25) / (2 - 0.25)).
    floatParameter ("decay", 0.25f, 2.0f, 0.01f, 0.8180679f, 1.0f, &EngineParams::decay),
    floatParameter ("reverb", 0.0f, 1.0f, 0.01f, 1.0f, 0.2f, &EngineParams::reverb),
    choiceParameter ("sa", 12, &EngineParams::sa),
    choiceParameter ("thaat", 11, &EngineParams::thaat),
    choiceParameter ("intonation", 2, &EngineParams::intonation),
    choiceParameter ("off_notes", 2, &EngineParams::offNotes),
    floatParameter ("a4", 415.0f, 466.0f, 0.1f, 1.0f, 440.0f, &EngineParams::a4),
    floatParameter ("spread", 0.0f, 2.0f, 0.01f, 1.0f, 1.0f, &EngineParams::spread),
    floatParameter ("variation", 0.0f, 1.0f, 0.01f, 1.0f, 0.7f, &EngineParams::variation),
    floatParameter ("strike", 0.04f, 0.2f, 0.001f, 1.0f, 0.085f, &EngineParams::strike),
    floatParameter ("roll_speed", 0.5f, 1.5f, 0.01f, 1.0f, 1.0f, &EngineParams::rollSpeed),
    floatParameter ("damping", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, &EngineParams::damping),
    floatParameter ("vel_curve", -1.0f, 1.0f, 0.01f, 1.0f, 0.0f, &EngineParams::velCurve),
    floatParameter ("volume", -24.0f, 12.0f, 0.1f, 1.0f, 0.0f, &EngineParams::volume),
    floatParameter ("width", 0.0f, 1.0f, 0.01f, 1.0f, 0.8f, &EngineParams::width),
    floatParameter ("room", 0.0f, 1.0f, 0.01f, 1.0f, 0.4f, &EngineParams::room),
    floatParameter ("eq_low", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, &EngineParams::eqLow),
    floatParameter ("eq_high", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, &EngineParams::eqHigh),
    floatParameter ("stroke", 0.0f, 1.0f, 0.01f, 1.0f, 0.4f, &EngineParams::stroke),
};

inline constexpr int parameterCount = static_cast<int> (sizeof (parameterTable) / sizeof (parameterTable[0]));
static_assert (parameterCount == 21, "one row for every field of EngineParams");

// The row that feeds a field of the snapshot. Meant for constant expressions, where a field
// without a row stops the build.
constexpr const ParameterSpec& parameterFor (float EngineParams::*field)
{
    for (const auto& parameter : parameterTable)
        if (parameter.floatField == field)
            return parameter;
    throw "no parameter feeds this field";
}

constexpr const ParameterSpec& parameterFor (int EngineParams::*field)
{
    for (const auto& parameter : parameterTable)
        if (parameter.choiceField == field)
            return parameter;
    throw "no parameter feeds this field";
}

constexpr EngineParams::EngineParams() noexcept
{
    for (const auto& parameter : parameterTable)
    {
        if (parameter.isChoice())
            this->*parameter.choiceField = static_cast<int> (parameter.defaultValue);
        else
            this->*parameter.floatField = parameter.defaultValue;
    }
}

} // namespace lyrelle
