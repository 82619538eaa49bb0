// libFuzzer target: arbitrary file contents through the same road a user preset
// file takes (decoding, the reader's limits, juce::JSON::parse, parsePreset),
// then the record through keys, ordering and the word search.

#include "FuzzCheck.h"

#include "presets/PresetLibrary.h"
#include "presets/SafeJson.h"
#include "presets/StrictUtf8.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using lyrelle::Preset;
using lyrelle::PresetLibrary;
using lyrelle::SafeJson;
using lyrelle::StrictUtf8;

namespace
{
bool isAsciiSpace (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) SafeJson::maxFileBytes)
        return 0;

    const std::string bytes (reinterpret_cast<const char*> (data), size);
    auto preset = PresetLibrary::parsePreset (SafeJson::parse (SafeJson::decode (bytes)));

    if (! preset)
        return 0;

    // What every accepted record guarantees.
    check (! preset->name.empty());
    check (! isAsciiSpace (preset->name.front()) && ! isAsciiSpace (preset->name.back()));
    check (! preset->isUser);

    // The name becomes the key the processor writes into its state.
    check (StrictUtf8::isValid (preset->name));

    for (const auto& [id, value] : preset->params)
        check (std::isfinite (value));

    // The same record as a user preset, twice, next to nothing else.
    preset->isUser = true;
    PresetLibrary library { juce::File() };
    library.userPresets = { *preset, *preset };
    library.favourites.insert (PresetLibrary::keyFor (*preset));

    check (PresetLibrary::keyFor (*preset) == "user/" + preset->name);
    check (! PresetLibrary::lessByName (library.userPresets[0], library.userPresets[1]));

    PresetLibrary::Filter filter;
    filter.category = preset->category;

    // A preset is always found by its own name, its description and its tags.
    for (auto mode : { PresetLibrary::Filter::Mode::all, PresetLibrary::Filter::Mode::favourites,
                       PresetLibrary::Filter::Mode::user, PresetLibrary::Filter::Mode::category })
    {
        filter.mode = mode;
        check (library.list (filter, preset->name).size() == 2);
        check (library.list (filter, preset->description).size() == 2);

        for (const auto& tag : preset->tags)
            check (library.list (filter, tag).size() == 2);
    }

    filter.mode = static_cast<PresetLibrary::Filter::Mode> (4);
    check (library.list (filter, "").empty());

    return 0;
}
