#pragma once

#include <string>
#include <string_view>

namespace lyrelle
{

// UTF-8 as the standard defines it: shortest forms only, no surrogates,
// nothing above U+10FFFF. JUCE's own test (CharPointer_UTF8::isValidString)
// lets overlong forms and surrogates through, and JUCE's readers turn them into
// strings that later writers pass on byte for byte or a byte short; text that
// this program keeps and writes again goes through here instead.
struct StrictUtf8
{
    // True when every byte belongs to a well-formed sequence. A zero byte is a
    // character like any other.
    static bool isValid (std::string_view bytes) noexcept;

    // The text made well-formed: a surrogate pair written as two three-byte
    // sequences (what JUCE's JSON reader makes of "\ud83c\udfb5") becomes the
    // one character it stands for, a lone surrogate becomes U+FFFD, and so does
    // every other ill-formed part (an overlong form, a stray or missing
    // continuation byte), one U+FFFD for each maximal ill-formed part as
    // Unicode recommends. Well-formed text comes back unchanged.
    static std::string makeValid (std::string_view bytes);
};

} // namespace lyrelle
