#pragma once

#include "presets/Preset.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lyrelle
{

// The read-only store of presets: the built-in ones, the user's favourites and
// the user's preset files. Message thread only; it never writes to the folder.
class PresetLibrary
{
public:
    struct Filter
    {
        enum class Mode : int
        {
            all = 0,
            favourites = 1,
            user = 2,
            category = 3
        };

        Mode mode = Mode::all;
        Preset::Category category = Preset::Category::Classic; // used by Mode::category only
    };

    explicit PresetLibrary (juce::File presetsFolder);

    // Replaces everything from the built-in text and the folder. Bad or hostile
    // files are skipped silently; this never fails.
    void load();

    // Turns one parsed JSON value into a record, or rejects it. No side effects;
    // the caller marks user presets.
    static std::optional<Preset> parsePreset (const juce::var& value);

    // "factory/<name>" or "user/<name>".
    static std::string keyFor (const Preset& preset);

    // Factory presets, then user presets, each in their vector's order, keeping
    // those that pass the filter and contain every space-separated word of the
    // search text (ASCII case ignored). The pointers live until the next load.
    std::vector<const Preset*> list (const Filter& filter, std::string_view searchText) const;

    // Name order with ASCII letters compared without regard to case.
    static bool lessByName (const Preset& a, const Preset& b);

    juce::File folder;
    std::vector<Preset> factoryPresets;
    std::vector<Preset> userPresets;
    std::set<std::string> favourites;
};

} // namespace lyrelle
