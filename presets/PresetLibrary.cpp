#include "presets/PresetLibrary.h"

#include "presets/SafeJson.h"
#include "presets/StrictUtf8.h"

#include <LyrelleData.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace lyrelle
{

namespace
{
const char* const presetFileExtension = ".santoorpreset";

struct CategoryName
{
    Preset::Category category;
    const char* displayName;
    const char* lowerName;
};

// In the order the category text is matched.
const CategoryName categoryNames[] = {
    { Preset::Category::Classic, "Classic", "classic" },
    { Preset::Category::Character, "Character", "character" },
    { Preset::Category::Raga, "Raga", "raga" },
    { Preset::Category::Room, "Room", "room" },
};

const char* displayNameOf (Preset::Category category) noexcept
{
    for (const auto& entry : categoryNames)
        if (entry.category == category)
            return entry.displayName;

    return "";
}

// Case is ignored for ASCII letters only, whatever the C locale says: names
// must sort and match the same way on every machine.
char asciiLower (char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c;
}

std::string asciiLower (std::string_view text)
{
    std::string result (text);

    for (auto& c : result)
        c = asciiLower (c);

    return result;
}

// The text of a scalar JSON value, as juce::var::toString gives it. Objects
// and arrays have no meaningful text (an object's would be its address), and
// a non-finite double has no well-defined one: those give no text at all.
std::optional<juce::String> scalarText (const juce::var& value)
{
    if (value.isDouble() && ! std::isfinite ((double) value))
        return std::nullopt;

    if (value.isVoid() || value.isString() || value.isBool()
        || value.isInt() || value.isInt64() || value.isDouble())
        return value.toString();

    return std::nullopt;
}

// A number that a float parameter can hold; NaN, infinities and values
// beyond the float range are not numbers a preset can mean.
std::optional<float> parameterValue (const juce::var& value)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
        return std::nullopt;

    const auto number = (double) value;

    if (! std::isfinite (number) || std::abs (number) > (double) FLT_MAX)
        return std::nullopt;

    return (float) number;
}

std::optional<Preset::Category> categoryFromText (const juce::String& text)
{
    const auto lower = asciiLower (text.toStdString());

    for (const auto& entry : categoryNames)
        if (lower == entry.lowerName)
            return entry.category;

    return std::nullopt;
}

bool matchesFilter (const PresetLibrary& library, const Preset& preset, const PresetLibrary::Filter& filter)
{
    using Mode = PresetLibrary::Filter::Mode;

    switch (filter.mode)
    {
        case Mode::all: return true;
        case Mode::favourites: return library.favourites.count (PresetLibrary::keyFor (preset)) != 0;
        case Mode::user: return preset.isUser;
        case Mode::category: return preset.category == filter.category;
    }

    return false;
}

std::vector<std::string> searchWords (std::string_view searchText)
{
    std::vector<std::string> words;
    const auto lower = asciiLower (searchText);
    std::string::size_type start = 0;

    while (start < lower.size())
    {
        if (lower[start] == ' ')
        {
            ++start;
            continue;
        }

        auto end = lower.find (' ', start);

        if (end == std::string::npos)
            end = lower.size();

        words.push_back (lower.substr (start, end - start));
        start = end;
    }

    return words;
}

bool containsEveryWord (const Preset& preset, const std::vector<std::string>& words)
{
    if (words.empty())
        return true;

    auto haystack = asciiLower (preset.name);
    haystack += ' ';
    haystack += asciiLower (displayNameOf (preset.category));
    haystack += ' ';
    haystack += asciiLower (preset.description);

    for (const auto& tag : preset.tags)
    {
        haystack += ' ';
        haystack += asciiLower (tag);
    }

    return std::all_of (words.begin(), words.end(),
                        [&] (const std::string& word) { return haystack.find (word) != std::string::npos; });
}
} // namespace

PresetLibrary::PresetLibrary (juce::File presetsFolder) : folder (std::move (presetsFolder)) {}

void PresetLibrary::load()
{
    factoryPresets.clear();

    if (LyrelleData::factory_jsonSize > 0)
    {
        const auto root = juce::JSON::parse (juce::String::fromUTF8 (LyrelleData::factory_json,
                                                                     LyrelleData::factory_jsonSize));

        if (const auto* records = root["presets"].getArray())
            for (const auto& record : *records)
                if (auto preset = parsePreset (record))
                    factoryPresets.push_back (std::move (*preset));
    }

    favourites.clear();
    userPresets.clear();

    // A default-constructed folder names no place at all; it must not turn into
    // the file-system root.
    if (folder == juce::File())
        return;

    const auto favouritesFile = SafeJson::parse (SafeJson::readFile (folder.getChildFile ("favourites.json")));

    // Keys name presets, and names are made well-formed: so are the keys.
    if (const auto* keys = favouritesFile["favourites"].getArray())
        for (const auto& key : *keys)
            if (const auto text = scalarText (key))
                favourites.insert (StrictUtf8::makeValid (text->toStdString()));

    const auto files = folder.getChildFile ("Presets")
                           .findChildFiles (juce::File::findFiles, false,
                                            juce::String ("*") + presetFileExtension,
                                            juce::File::FollowSymlinks::yes);

    for (const auto& file : files)
    {
        if (auto preset = parsePreset (SafeJson::parse (SafeJson::readFile (file))))
        {
            preset->isUser = true;
            userPresets.push_back (std::move (*preset));
        }

        // Every member name read becomes an identifier in juce's global pool,
        // a sorted array that is only pruned every 30 s. Files full of
        // different names would make each insertion slower than the last;
        // dropping the names nobody holds any more keeps the cost per file.
        juce::StringPool::getGlobalPool().garbageCollect();
    }

    std::sort (userPresets.begin(), userPresets.end(), lessByName);
}

std::optional<Preset> PresetLibrary::parsePreset (const juce::var& value)
{
    if (value.getDynamicObject() == nullptr) // isObject() is also true for arrays
        return std::nullopt;

    const auto nameText = scalarText (value["name"]);
    const auto name = nameText ? nameText->trim() : juce::String();

    const auto categoryText = scalarText (value["category"]);
    const auto category = categoryText ? categoryFromText (*categoryText) : std::nullopt;

    if (name.isEmpty() || ! category)
        return std::nullopt;

    // The name becomes the preset's key, which the processor writes into its
    // state: it must be well-formed UTF-8 for that state to load again. JUCE's
    // JSON reader keeps the halves of a surrogate pair ("\ud83c\udfb5") apart,
    // and its decoding of a file lets overlong forms through.
    Preset preset;
    preset.name = StrictUtf8::makeValid (name.toStdString());
    preset.category = *category;
    preset.isUser = false;

    if (const auto description = scalarText (value["description"]))
        preset.description = description->toStdString();

    if (const auto* tags = value["tags"].getArray())
        for (const auto& tag : *tags)
            if (tag.isString())
                preset.tags.push_back (tag.toString().toStdString());

    if (auto* params = value["params"].getDynamicObject())
        for (const auto& entry : params->getProperties())
            if (const auto number = parameterValue (entry.value))
                preset.params[entry.name.toString().toStdString()] = *number;

    return preset;
}

std::string PresetLibrary::keyFor (const Preset& preset)
{
    return (preset.isUser ? "user/" : "factory/") + preset.name;
}

std::vector<const Preset*> PresetLibrary::list (const Filter& filter, std::string_view searchText) const
{
    const auto words = searchWords (searchText);
    std::vector<const Preset*> result;

    for (const auto* presets : { &factoryPresets, &userPresets })
        for (const auto& preset : *presets)
            if (matchesFilter (*this, preset, filter) && containsEveryWord (preset, words))
                result.push_back (&preset);

    return result;
}

bool PresetLibrary::lessByName (const Preset& a, const Preset& b)
{
    return asciiLower (a.name) < asciiLower (b.name);
}

} // namespace lyrelle
