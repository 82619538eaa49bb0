/*
 * Tests PresetLibrary::parsePreset, which turns one parsed JSON value into a Preset, along with
 * keyFor and lessByName. Most cases are a table of JSON texts, each marked either as rejected or
 * with the full Expected preset, and a value-parameterised gtest runs them all. The remaining
 * tests build juce::var values directly for inputs that JSON text cannot express, such as NaN or a
 * binary block. Together they pin which fields are required, how values of the wrong type are
 * converted or dropped, and how names are trimmed and made well-formed.
 */
#include "presets/PresetLibrary.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lyrelle
{
namespace
{

// isUser is not part of the expectation, because every accepted case expects it to be false.
struct Expected
{
    std::string name;
    Preset::Category category;
    std::string description;
    std::vector<std::string> tags;
    std::map<std::string, float> params;
};

struct ParseCase
{
    const char* what;
    const char* json;
    std::optional<Expected> expected; // nothing: the record is rejected
};

using C = Preset::Category;

// Only name and category are required. Numbers and booleans read as text where text is wanted. A
// param is kept only as a finite number that fits a float: 1e39 lies beyond FLT_MAX and is
// dropped, while 3.4e38 fits. 9007199254740993, which is 2^53 + 1, becomes the nearest float,
// 2^53. The category must match one of the four names, ignoring case but not spaces.
const ParseCase parseCases[] = {
    // Accepted records.
    { "name trimmed, category in capitals",
      R"({"name": "  Warm  ", "category": "ROOM"})",
      Expected { "Warm", C::Room, "", {}, {} } },
    { "all fields, extra properties ignored",
      R"({"params": {"tone": 0.25, "sa": 3}, "description": " Two words ", "tags": ["soft", "night"],
          "category": "Character", "name": "Full", "author": "someone"})",
      Expected { "Full", C::Character, " Two words ", { "soft", "night" }, { { "tone", 0.25f }, { "sa", 3.0f } } } },
    { "category raga in lower case", R"({"name": "a", "category": "raga"})", Expected { "a", C::Raga, "", {}, {} } },
    { "category RAGA", R"({"name": "a", "category": "RAGA"})", Expected { "a", C::Raga, "", {}, {} } },
    { "category cLaSsIc", R"({"name": "a", "category": "cLaSsIc"})", Expected { "a", C::Classic, "", {}, {} } },
    { "category Character", R"({"name": "a", "category": "Character"})", Expected { "a", C::Character, "", {}, {} } },
    { "name given as a number", R"({"name": 42, "category": "Room"})", Expected { "42", C::Room, "", {}, {} } },
    { "name given as true", R"({"name": true, "category": "Room"})", Expected { "1", C::Room, "", {}, {} } },
    { "name with inner spaces and UTF-8", R"({"name": "\tR\u00e4ga  Mix\n", "category": "Raga"})",
      Expected { "R\xc3\xa4ga  Mix", C::Raga, "", {}, {} } },
    // JSON writes a character beyond the basic plane as a surrogate pair, and
    // JUCE's reader keeps the two halves apart; the name joins them.
    { "surrogate pair in the name", R"({"name": "\ud83c\udfb5 Night", "category": "Raga"})",
      Expected { "\xf0\x9f\x8e\xb5 Night", C::Raga, "", {}, {} } },
    { "lone high surrogate in the name", R"({"name": "a\ud83cb", "category": "Raga"})",
      Expected { "a\xef\xbf\xbd"
                 "b",
                 C::Raga,
                 "",
                 {},
                 {} } },
    { "lone low surrogate in the name", R"({"name": "a\udfb5", "category": "Raga"})",
      Expected { "a\xef\xbf\xbd", C::Raga, "", {}, {} } },
    { "surrogates in the wrong order", R"({"name": "\udfb5\ud83c", "category": "Raga"})",
      Expected { "\xef\xbf\xbd\xef\xbf\xbd", C::Raga, "", {}, {} } },
    { "description given as a number", R"({"name": "a", "category": "Room", "description": 7})",
      Expected { "a", C::Room, "7", {}, {} } },
    { "description given as an object reads as missing",
      R"({"name": "a", "category": "Room", "description": {"x": 1}})", Expected { "a", C::Room, "", {}, {} } },
    { "description given as an array reads as missing",
      R"({"name": "a", "category": "Room", "description": ["x"]})", Expected { "a", C::Room, "", {}, {} } },
    { "tags keep strings only, in order",
      R"({"name": "a", "category": "Room", "tags": ["one", 2, "three", null, ["four"], true]})",
      Expected { "a", C::Room, "", { "one", "three" }, {} } },
    { "tags given as a single string", R"({"name": "a", "category": "Room", "tags": "one"})",
      Expected { "a", C::Room, "", {}, {} } },
    { "param given as a string is skipped", R"({"name": "a", "category": "Room", "params": {"tone": "0.5"}})",
      Expected { "a", C::Room, "", {}, {} } },
    { "booleans are 1 and 0", R"({"name": "a", "category": "Room", "params": {"thaat": true, "sa": false}})",
      Expected { "a", C::Room, "", {}, { { "thaat", 1.0f }, { "sa", 0.0f } } } },
    { "unknown parameter names are kept",
      R"({"name": "a", "category": "Room", "params": {"no_such_parameter": 5}})",
      Expected { "a", C::Room, "", {}, { { "no_such_parameter", 5.0f } } } },
    { "null, arrays and objects in params are skipped",
      R"({"name": "a", "category": "Room", "params": {"a": null, "b": [1], "c": {"d": 1}, "e": -2}})",
      Expected { "a", C::Room, "", {}, { { "e", -2.0f } } } },
    { "out-of-range values are kept (clamped later)",
      R"({"name": "a", "category": "Room", "params": {"tone": 7.5, "a4": -1000}})",
      Expected { "a", C::Room, "", {}, { { "tone", 7.5f }, { "a4", -1000.0f } } } },
    { "64-bit integers become floats",
      R"({"name": "a", "category": "Room", "params": {"big": 9007199254740993, "neg": -4294967296}})",
      Expected { "a", C::Room, "", {}, { { "big", 9007199254740992.0f }, { "neg", -4294967296.0f } } } },
    { "numbers beyond the float range are skipped",
      R"({"name": "a", "category": "Room", "params": {"a": 1e39, "b": -1e39, "c": 3.4e38, "d": 1e300}})",
      Expected { "a", C::Room, "", {}, { { "c", 3.4e38f } } } },
    { "infinite numbers are skipped",
      R"({"name": "a", "category": "Room", "params": {"a": 1e999, "b": -1e999, "c": 0.5}})",
      Expected { "a", C::Room, "", {}, { { "c", 0.5f } } } },
    { "params given as an array", R"({"name": "a", "category": "Room", "params": [1, 2]})",
      Expected { "a", C::Room, "", {}, {} } },
    { "duplicate parameter: the last one wins",
      R"({"name": "a", "category": "Room", "params": {"tone": 0.1, "tone": 0.2}})",
      Expected { "a", C::Room, "", {}, { { "tone", 0.2f } } } },

    // Rejected records.
    { "empty name", R"({"name": "", "category": "Room"})", std::nullopt },
    { "name of spaces", R"({"name": "   ", "category": "Room"})", std::nullopt },
    { "no name", R"({"category": "Room"})", std::nullopt },
    { "name null", R"({"name": null, "category": "Room"})", std::nullopt },
    { "name given as an object", R"({"name": {"first": "x"}, "category": "Room"})", std::nullopt },
    { "name given as an array", R"({"name": ["x"], "category": "Room"})", std::nullopt },
    { "category with a leading space", R"({"name": "a", "category": " Raga"})", std::nullopt },
    { "unknown category", R"({"name": "a", "category": "Ambient"})", std::nullopt },
    { "no category", R"({"name": "a"})", std::nullopt },
    { "category given as a number", R"({"name": "a", "category": 2})", std::nullopt },
    { "category given as an array", R"({"name": "a", "category": ["Raga"]})", std::nullopt },
    { "property names are case-sensitive", R"({"Name": "a", "Category": "Raga"})", std::nullopt },
    { "array at the top", R"([{"name": "a", "category": "Raga"}])", std::nullopt },
    { "number at the top", "42", std::nullopt },
    { "string at the top", R"("a")", std::nullopt },
    { "not JSON", "name = a", std::nullopt },
    { "truncated JSON", R"({"name": "a", "category": "Raga")", std::nullopt },
    { "empty text", "", std::nullopt },
};

// A failing case is named by what it is about rather than by its bytes.
void PrintTo (const ParseCase& c, std::ostream* os) { *os << c.what; }

// The body is empty: the class exists only to give the parameterised tests their ParseCase
// parameter.
class ParsePreset : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (ParsePreset, FollowsTheRecordRules)
{
    const auto& c = GetParam();
    // Text that does not parse reaches parsePreset as whatever juce::JSON::parse returns, and the
    // cases expect it to be rejected like any other non-object.
    const auto parsed = PresetLibrary::parsePreset (juce::JSON::parse (juce::String::fromUTF8 (c.json)));

    if (! c.expected)
    {
        EXPECT_FALSE (parsed.has_value());
        return;
    }

    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->name, c.expected->name);
    EXPECT_EQ (parsed->category, c.expected->category);
    EXPECT_EQ (parsed->description, c.expected->description);
    EXPECT_EQ (parsed->tags, c.expected->tags);
    EXPECT_EQ (parsed->params, c.expected->params);
    // parsePreset leaves isUser false: marking a preset as a user preset is not its job.
    EXPECT_FALSE (parsed->isUser);
}

// Test names may hold only identifier characters, so cases are named by index. PrintTo supplies
// the readable description shown when a case fails.
INSTANTIATE_TEST_SUITE_P (Cases, ParsePreset, ::testing::ValuesIn (parseCases),
                          [] (const auto& testCase) { return "case" + std::to_string (testCase.index); });

// Values that JSON text cannot produce but a juce::var can hold.
juce::var recordWith (const juce::Identifier& property, const juce::var& value)
{
    // The var holds the DynamicObject by reference count, so setting properties through the raw
    // pointer afterwards changes the record that is returned.
    auto* object = new juce::DynamicObject();
    juce::var record (object);
    object->setProperty ("name", "n");
    object->setProperty ("category", "Room");
    object->setProperty (property, value);
    return record;
}

// JSON text cannot hold NaN or infinity, so the params object is built directly. FLT_MAX is kept
// because it fits a float exactly, and the integer 3 becomes 3.0f.
TEST (ParsePresetValues, NotANumberInParamsIsSkipped)
{
    auto* params = new juce::DynamicObject();
    juce::var paramsVar (params);
    params->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
    params->setProperty ("inf", std::numeric_limits<double>::infinity());
    params->setProperty ("max", (double) FLT_MAX);
    params->setProperty ("int", 3);

    const auto parsed = PresetLibrary::parsePreset (recordWith ("params", paramsVar));
    ASSERT_TRUE (parsed.has_value());
    const std::map<std::string, float> expected { { "max", FLT_MAX }, { "int", 3.0f } };
    EXPECT_EQ (parsed->params, expected);
}

// A numeric name becomes its text, as 2.5 becomes "2.5", but a non-finite number counts as no
// name, and the record is rejected.
TEST (ParsePresetValues, NonFiniteNameIsNoName)
{
    EXPECT_FALSE (PresetLibrary::parsePreset (recordWith ("name", std::numeric_limits<double>::quiet_NaN())));
    EXPECT_FALSE (PresetLibrary::parsePreset (recordWith ("name", std::numeric_limits<double>::infinity())));

    const auto finite = PresetLibrary::parsePreset (recordWith ("name", 2.5));
    ASSERT_TRUE (finite.has_value());
    EXPECT_EQ (finite->name, "2.5");
}

TEST (ParsePresetValues, NamesNeverDependOnAddresses)
{
    // An object's text is "Object 0x..." followed by its address.
    juce::var object (new juce::DynamicObject());
    // An object as the name rejects the record. The same object as the description reads as
    // missing instead.
    EXPECT_FALSE (PresetLibrary::parsePreset (recordWith ("name", object)));

    const auto parsed = PresetLibrary::parsePreset (recordWith ("description", object));
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->description, "");
}

TEST (ParsePresetValues, NonObjectsAreRejected)
{
    // Void, int, string, array, bool and binary values are each rejected. The value's text labels
    // any failure.
    for (const auto& value : { juce::var(), juce::var (1), juce::var ("x"), juce::var (juce::Array<juce::var> { 1 }),
                               juce::var (true), juce::var (juce::MemoryBlock (4)) })
        EXPECT_FALSE (PresetLibrary::parsePreset (value)) << value.toString();
}

// The key is the origin prefix followed by the name unchanged. A slash or non-ASCII bytes in the
// name are not escaped.
TEST (KeyFor, PrefixesTheNameByOrigin)
{
    Preset preset;
    preset.name = "Concert";
    EXPECT_EQ (PresetLibrary::keyFor (preset), "factory/Concert");
    preset.isUser = true;
    EXPECT_EQ (PresetLibrary::keyFor (preset), "user/Concert");
    preset.name = "R\xc3\xa4ga / 2";
    EXPECT_EQ (PresetLibrary::keyFor (preset), "user/R\xc3\xa4ga / 2");
}

// Only ASCII letters are folded, and bytes compare unsigned. A name that is a prefix of another,
// after folding, sorts first. Names equal under folding, such as "abc" and "ABC", are neither less
// than the other.
TEST (LessByName, IgnoresAsciiCaseOnlyAndPutsPrefixesFirst)
{
    const auto less = [] (const char* a, const char* b) {
        Preset pa, pb;
        pa.name = a;
        pb.name = b;
        return PresetLibrary::lessByName (pa, pb);
    };

    EXPECT_TRUE (less ("alp", "Alpha"));
    EXPECT_TRUE (less ("Alpha", "beta"));
    EXPECT_TRUE (less ("ALPHA", "beta"));
    EXPECT_FALSE (less ("Beta", "alpha"));
    EXPECT_FALSE (less ("abc", "ABC"));
    EXPECT_FALSE (less ("ABC", "abc"));
    EXPECT_TRUE (less ("_", "Z")); // compared as 'z' (0x7a), after '_' (0x5f)
    EXPECT_FALSE (less ("Z", "_"));
    EXPECT_TRUE (less ("zeta", "\xc3\x89tude")); // bytes compare unsigned; non-ASCII is not folded
    // The second bytes differ, 0x89 against 0xa9, and since neither is folded the unsigned order
    // decides.
    EXPECT_TRUE (less ("\xc3\x89tude", "\xc3\xa9tude"));
}

} // namespace
} // namespace lyrelle
