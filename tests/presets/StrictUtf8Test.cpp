/*
 * Checks StrictUtf8 against a table of well-formed and ill-formed byte strings. isValid must give
 * each case's verdict, and makeValid must return valid text: unchanged for valid input, changed
 * for the rest. A second table fixes makeValid's exact output. Surrogate pairs written as two
 * three-byte sequences are joined into one four-byte character, and every other ill-formed part
 * becomes the replacement character.
 */
#include "presets/StrictUtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace lyrelle
{
namespace
{

// The UTF-8 encoding of U+FFFD, the replacement character.
const std::string replacement = "\xef\xbf\xbd";

struct Utf8Case
{
    const char* what;
    std::string bytes;
    bool valid;
};

// The edges of every sequence length, from the table of well-formed byte
// sequences in the Unicode standard.
const Utf8Case utf8Cases[] = {
    { "empty", "", true },
    { "ASCII", "Concert Hall", true },
    { "a zero byte", std::string ("a\0b", 3), true },
    { "U+007F", "\x7f", true },
    { "U+0080, the first two-byte character", "\xc2\x80", true },
    { "U+07FF", "\xdf\xbf", true },
    { "U+0800, the first three-byte character", "\xe0\xa0\x80", true },
    { "U+D7FF, just below the surrogates", "\xed\x9f\xbf", true },
    { "U+E000, just above them", "\xee\x80\x80", true },
    { "U+FFFF", "\xef\xbf\xbf", true },
    { "U+10000, the first four-byte character", "\xf0\x90\x80\x80", true },
    { "U+10FFFF, the last", "\xf4\x8f\xbf\xbf", true },

    { "C0 80: zero, overlong", "\xc0\x80", false },
    { "C1 B2: r, overlong (the state fuzzer's finding)", "\xc1\xb2", false },
    { "E0 9F BF: overlong three bytes", "\xe0\x9f\xbf", false },
    { "F0 8F BF BF: overlong four bytes", "\xf0\x8f\xbf\xbf", false },
    { "ED A0 80: U+D800", "\xed\xa0\x80", false },
    { "ED BF BF: U+DFFF", "\xed\xbf\xbf", false },
    { "a pair of surrogates in two sequences", "\xed\xa0\xbc\xed\xbe\xb5", false },
    { "F4 90 80 80: U+110000", "\xf4\x90\x80\x80", false },
    { "F5: a lead beyond the last plane", "\xf5\x80\x80\x80", false },
    { "F8: a five-byte lead", "\xf8\x88\x80\x80\x80", false },
    { "FE", "\xfe", false },
    { "FF", "\xff", false },
    { "a lone continuation byte", "a\x80", false },
    { "a two-byte sequence cut short", "\xc3", false },
    { "a three-byte sequence cut short", "\xe2\x82", false },
    { "a four-byte sequence cut short", "\xf0\x9f\x8e", false },
    { "a lead followed by ASCII", "\xc3"
                                  "a",
      false },
};

TEST (StrictUtf8, TellsWellFormedTextFromTheRest)
{
    for (const auto& c : utf8Cases)
    {
        SCOPED_TRACE (c.what);
        // Each case is checked both ways: its own verdict, and that makeValid's output passes
        // isValid. So makeValid never returns text that isValid rejects.
        EXPECT_EQ (StrictUtf8::isValid (c.bytes), c.valid);

        // Well-formed text comes back as it was; any other is made well-formed.
        const auto made = StrictUtf8::makeValid (c.bytes);
        EXPECT_TRUE (StrictUtf8::isValid (made));

        // Valid input must come back byte for byte. For invalid input any change is enough here,
        // because the exact output is fixed by the next test.
        if (c.valid)
            EXPECT_EQ (made, c.bytes);
        else
            EXPECT_NE (made, c.bytes);
    }
}

TEST (StrictUtf8, MakeValidJoinsPairsAndReplacesTheRest)
{
    struct MadeCase
    {
        const char* what;
        std::string bytes;
        std::string expected;
    };

    // The expected outputs show how much each replacement covers. A truncated sequence becomes one
    // replacement for its whole prefix. Over-long leads and bytes beyond U+10FFFF give one
    // replacement per byte. A high surrogate pairs only with a low surrogate directly after it;
    // any surrogate left unpaired becomes a single replacement.
    const MadeCase cases[] = {
        { "a pair joined", "\xed\xa0\xbc\xed\xbe\xb5 Night", "\xf0\x9f\x8e\xb5 Night" },
        { "the lowest pair", "\xed\xa0\x80\xed\xb0\x80", "\xf0\x90\x80\x80" },
        { "the highest pair", "\xed\xaf\xbf\xed\xbf\xbf", "\xf4\x8f\xbf\xbf" },
        { "two pairs in a row", "\xed\xa0\xbc\xed\xbe\xb5\xed\xa0\xbc\xed\xbe\xb6", "\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb6" },
        { "a high surrogate alone", "a\xed\xa0\xbc"
                                    "b",
          "a" + replacement + "b" },
        { "a high surrogate at the end", "a\xed\xa0\xbc", "a" + replacement },
        { "two high surrogates, then a low one", "\xed\xa0\xbc\xed\xa0\xbc\xed\xbe\xb5", replacement + "\xf0\x9f\x8e\xb5" },
        { "a low surrogate alone", "\xed\xbe\xb5", replacement },
        { "low before high", "\xed\xbe\xb5\xed\xa0\xbc", replacement + replacement },
        { "an overlong pair: each byte on its own", "O\xc1\xb2", "O" + replacement + replacement },
        { "a cut-short sequence: one for the whole", "\xe2\x82"
                                                     "a",
          replacement + "a" },
        { "a cut-short four-byte sequence at the end", "a\xf0\x9f\x8e", "a" + replacement },
        { "beyond U+10FFFF: the lead and each stray byte", "\xf4\x90\x80\x80", replacement + replacement + replacement + replacement },
        { "well-formed around ill-formed", "R\xc4\x81ga\xff\xc4\x81", "R\xc4\x81ga" + replacement + "\xc4\x81" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (StrictUtf8::makeValid (c.bytes), c.expected);
    }
}

} // namespace
} // namespace lyrelle
