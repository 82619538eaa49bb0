#pragma once

#include <map>
#include <string>
#include <vector>

namespace lyrelle
{

// One named set of parameter values, either built in or read from a user file.
struct Preset
{
    // The values are part of the record format's vocabulary: keep them fixed.
    enum class Category : int
    {
        Classic = 0,
        Character = 1,
        Raga = 2,
        Room = 3
    };

    std::string name; // UTF-8, trimmed, never empty
    Category category = Category::Classic;
    std::vector<std::string> tags; // only looked at by the word search
    std::string description;
    std::map<std::string, float> params; // parameter id -> plain value (choices as index)
    bool isUser = false;
};

} // namespace lyrelle
