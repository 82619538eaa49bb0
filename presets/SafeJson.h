#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace lyrelle
{

// Reading and parsing of JSON that comes from outside the program (the user's
// preset files and favourites file).
//
// juce::JSON::parse recurses once per nesting level with no limit, accumulates
// integer and exponent digits in fixed-size integers without overflow checks,
// and inserts object members with a linear search each. A hostile file could
// therefore crash the program at every start, or make start-up crawl. Texts
// outside the limits below are treated exactly like text that is not JSON: they
// parse to a void var. No real preset comes anywhere near them.
struct SafeJson
{
    static constexpr std::int64_t maxFileBytes = 1 << 20;
    static constexpr int maxDepth = 64;         // nested arrays/objects
    static constexpr int maxMembers = 1024;     // object members in the whole text
    static constexpr int maxIntegerDigits = 18; // significant digits before '.' or 'e'
    static constexpr int maxExponentDigits = 9; // significant digits after 'e'

    // The file's text, decoded as juce::File::loadFileAsString decodes it, or ""
    // when it is not a regular file (a FIFO, a device, a folder, a dangling link),
    // cannot be opened or read, or is larger than maxFileBytes. Never blocks on
    // a special file, and stops reading once a file turns out larger than that.
    static juce::String readFile (const juce::File& file);

    // The bytes decoded as juce::File::loadFileAsString decodes a file: byte-order
    // marks, UTF-8, otherwise Windows-1252.
    static juce::String decode (const std::string& bytes);

    // True when juce::JSON::parse can be given the text safely.
    static bool isWithinLimits (const juce::String& text);

    // juce::JSON::parse of the text, or a void var when the text is outside the limits.
    static juce::var parse (const juce::String& text);
};

} // namespace lyrelle
