/*
 * Checks the factory preset text three ways. First, the bytes embedded in the LyrelleData resource
 * must equal a reference string kept here. Second, that reference, parsed record by record through
 * PresetLibrary::parsePreset, must give the expected presets. Third, a PresetLibrary loaded with
 * no folder must hold the same presets in the same order. expectedFactoryText and
 * factoryExpectations describe the same eleven presets twice, once as JSON text and once as
 * values, and expectFactoryPresets compares a list against the values by index. Changing a factory
 * preset therefore means editing the resource, the reference text, its byte count and the table
 * together.
 */
#include "presets/PresetLibrary.h"

#include <LyrelleData.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace lyrelle
{
namespace
{

// The built-in text exactly as it must ship: one-space indentation, LF line
// ends, a final line feed. Written down independently of resources/.
const char* const expectedFactoryText = R"json({
 "presets": [
  {
   "name": "Concert",
   "category": "Classic",
   "tags": [],
   "description": "The santoor as it is: Bilawal on C, just intonation, a little room.",
   "params": {}
  },
  {
   "name": "Bright Mallets",
   "category": "Classic",
   "tags": [],
   "description": "Harder mezrabs and a lift on top: cuts through a mix.",
   "params": {
    "tone": 0.6,
    "eq_high": 1.5
   }
  },
  {
   "name": "Soft Mallets",
   "category": "Classic",
   "tags": [],
   "description": "Gentler strokes, rounder tone for slow alaap.",
   "params": {
    "tone": -0.6,
    "reverb": 0.3
   }
  },
  {
   "name": "Close and Dry",
   "category": "Room",
   "tags": [],
   "description": "No room at all, for your own reverb.",
   "params": {
    "reverb": 0.0,
    "width": 0.9
   }
  },
  {
   "name": "Temple Hall",
   "category": "Room",
   "tags": [],
   "description": "A long, open space.",
   "params": {
    "reverb": 0.4,
    "room": 0.9,
    "width": 0.9
   }
  },
  {
   "name": "Shimmer",
   "category": "Character",
   "tags": [],
   "description": "Wider unisons and full sympathetic wash.",
   "params": {
    "spread": 1.8,
    "resonance": 1.0,
    "reverb": 0.3
   }
  },
  {
   "name": "Muted Strokes",
   "category": "Character",
   "tags": [],
   "description": "Palm-damped notes for rhythmic patterns.",
   "params": {
    "damping": 0.8,
    "decay": 0.7,
    "reverb": 0.12
   }
  },
  {
   "name": "Kafi Evening",
   "category": "Raga",
   "tags": [],
   "description": "Kafi thaat on D.",
   "params": {
    "sa": 2,
    "thaat": 6
   }
  },
  {
   "name": "Bhairavi Dawn",
   "category": "Raga",
   "tags": [],
   "description": "Bhairavi thaat on C#, soft mallets.",
   "params": {
    "sa": 1,
    "thaat": 8,
    "tone": -0.3
   }
  },
  {
   "name": "Yaman Night",
   "category": "Raga",
   "tags": [],
   "description": "Kalyan thaat (Yaman) on D.",
   "params": {
    "sa": 2,
    "thaat": 1
   }
  },
  {
   "name": "Chromatic",
   "category": "Classic",
   "tags": [],
   "description": "A string for every note, equal temperament: plays anything.",
   "params": {
    "thaat": 10,
    "intonation": 1
   }
  }
 ]
}
)json";

// A byte-for-byte comparison pins the formatting as well as the content, so a reformatted resource
// fails here even when it still parses to the same presets.
TEST (FactoryText, IsEmbeddedByteForByte)
{
    const std::string expected (expectedFactoryText);
    // The length is asserted before the strings are compared, so a change in size is reported as a
    // plain count. It must be updated with any edit to the text.
    ASSERT_EQ (expected.size(), 2156u);
    ASSERT_EQ (LyrelleData::factory_jsonSize, 2156);

    // The embedded data is taken with its explicit size, so the comparison covers exactly the
    // resource bytes and does not depend on a terminating zero.
    const std::string embedded (LyrelleData::factory_json, (size_t) LyrelleData::factory_jsonSize);
    EXPECT_EQ (embedded, expected);
    // These two checks duplicate part of the comparison above, but they give a line-ending change
    // its own failure message.
    EXPECT_EQ (embedded.back(), '\n');
    EXPECT_EQ (embedded.find ('\r'), std::string::npos);
}

// One factory preset as its fields should come out of parsing. The params map is keyed by
// parameter id, with the values written as float literals.
struct FactoryExpectation
{
    const char* name;
    Preset::Category category;
    const char* description;
    std::map<std::string, float> params;
};

// The order must match the presets array in the text, because expectFactoryPresets pairs entries
// by index.
const std::vector<FactoryExpectation> factoryExpectations {
    { "Concert", Preset::Category::Classic, "The santoor as it is: Bilawal on C, just intonation, a little room.", {} },
    { "Bright Mallets", Preset::Category::Classic, "Harder mezrabs and a lift on top: cuts through a mix.", { { "tone", 0.6f }, { "eq_high", 1.5f } } },
    { "Soft Mallets", Preset::Category::Classic, "Gentler strokes, rounder tone for slow alaap.", { { "tone", -0.6f }, { "reverb", 0.3f } } },
    { "Close and Dry", Preset::Category::Room, "No room at all, for your own reverb.", { { "reverb", 0.0f }, { "width", 0.9f } } },
    { "Temple Hall", Preset::Category::Room, "A long, open space.", { { "reverb", 0.4f }, { "room", 0.9f }, { "width", 0.9f } } },
    { "Shimmer", Preset::Category::Character, "Wider unisons and full sympathetic wash.", { { "spread", 1.8f }, { "resonance", 1.0f }, { "reverb", 0.3f } } },
    { "Muted Strokes", Preset::Category::Character, "Palm-damped notes for rhythmic patterns.", { { "damping", 0.8f }, { "decay", 0.7f }, { "reverb", 0.12f } } },
    { "Kafi Evening", Preset::Category::Raga, "Kafi thaat on D.", { { "sa", 2.0f }, { "thaat", 6.0f } } },
    { "Bhairavi Dawn", Preset::Category::Raga, "Bhairavi thaat on C#, soft mallets.", { { "sa", 1.0f }, { "thaat", 8.0f }, { "tone", -0.3f } } },
    { "Yaman Night", Preset::Category::Raga, "Kalyan thaat (Yaman) on D.", { { "sa", 2.0f }, { "thaat", 1.0f } } },
    { "Chromatic", Preset::Category::Classic, "A string for every note, equal temperament: plays anything.", { { "thaat", 10.0f }, { "intonation", 1.0f } } },
};

// The size is asserted first so that the loop can never index past either vector. Entries are
// compared by position, so a reordering fails as surely as a changed value.
void expectFactoryPresets (const std::vector<Preset>& presets)
{
    ASSERT_EQ (presets.size(), factoryExpectations.size());

    for (size_t i = 0; i < presets.size(); ++i)
    {
        // Each failure inside the loop is tagged with the preset's expected name.
        SCOPED_TRACE (factoryExpectations[i].name);
        EXPECT_EQ (presets[i].name, factoryExpectations[i].name);
        EXPECT_EQ (presets[i].category, factoryExpectations[i].category);
        EXPECT_EQ (presets[i].description, factoryExpectations[i].description);
        EXPECT_TRUE (presets[i].tags.empty());
        EXPECT_EQ (presets[i].params, factoryExpectations[i].params); // float from the same decimal: exact
        // parsePreset and the factory load never mark factory presets as user presets.
        EXPECT_FALSE (presets[i].isUser);
    }
}

TEST (FactoryText, ParsesIntoTheElevenPresets)
{
    // The reference text is parsed rather than the embedded one, so this test still judges the
    // parsing rules when the byte-for-byte test fails.
    const auto root = juce::JSON::parse (juce::String::fromUTF8 (expectedFactoryText));
    const auto* records = root["presets"].getArray();
    ASSERT_NE (records, nullptr);

    std::vector<Preset> presets;

    for (const auto& record : *records)
    {
        // Every factory record must be accepted. A rejected one stops the test here, before the
        // count check.
        auto preset = PresetLibrary::parsePreset (record);
        ASSERT_TRUE (preset.has_value());
        presets.push_back (*preset);
    }

    expectFactoryPresets (presets);
}

TEST (FactoryText, LoadedLibraryHoldsTheElevenPresetsInOrder)
{
    // With an empty juce::File as its folder, load must fill the factory presets from the embedded
    // text and leave the user presets and favourites empty.
    PresetLibrary library { juce::File() };
    library.load();
    expectFactoryPresets (library.factoryPresets);
    EXPECT_TRUE (library.userPresets.empty());
    EXPECT_TRUE (library.favourites.empty());
}

} // namespace
} // namespace lyrelle
