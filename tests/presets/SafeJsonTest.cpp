/*
 * Checks SafeJson's three entry points. isWithinLimits is run over a table of texts that probe
 * nesting depth, the digit counts of integers and exponents, member counts, string and escape
 * handling, trailing text and over-long UTF-8 forms; each text has an expected verdict. parse must
 * return a void var for any text outside the limits, and the value juce gives for any text inside
 * them. readFile must match juce::File::loadFileAsString on regular files up to maxFileBytes. It
 * must return an empty string for everything else: oversized files, missing paths, folders, device
 * links, dangling or looping links, unreadable files and FIFOs, and it must not block on any of
 * them.
 */
#include "presets/SafeJson.h"

#include "PresetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <future>
#include <string>
#include <unistd.h>

namespace lyrelle
{
namespace
{

// Joins times copies of piece; a count of zero or less gives an empty string.
std::string repeat (const std::string& piece, int times)
{
    std::string result;

    for (int i = 0; i < times; ++i)
        result += piece;

    return result;
}

// depth opening brackets followed by as many closing ones, so nested(3) is [[[]]] and nested(0) is
// empty.
std::string nested (int depth)
{
    return repeat ("[", depth) + repeat ("]", depth);
}

// An object with count members named m0, m1 and so on, each set to 0. objectWithMembers(2) is
// {"m0":0,"m1":0}, and a count of 0 gives {}.
std::string objectWithMembers (int count)
{
    std::string text = "{";

    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "\"m" : ",\"m") + std::to_string (i) + "\":0";

    return text + "}";
}

struct LimitCase
{
    const char* what;
    std::string text;
    bool withinLimits;
};

// The boundary pairs are built from maxDepth and maxMembers, so they follow any change to those
// constants. The digit cases fix the counts as numbers: 18 significant integer digits and 9
// exponent digits are the most that pass, and leading zeros are not counted.
std::vector<LimitCase> limitCases()
{
    return {
        { "a preset", R"({"name": "a", "category": "Room", "tags": [], "params": {"tone": -0.5, "a4": 4.4e2}})", true },
        { "nesting at the limit", nested (SafeJson::maxDepth), true },
        { "nesting one past the limit", nested (SafeJson::maxDepth + 1), false },
        { "objects nested past the limit", repeat ("{\"a\":", SafeJson::maxDepth + 1) + "1" + repeat ("}", SafeJson::maxDepth + 1), false },
        { "deep nesting of a hostile file", repeat ("[", 300000), false },
        { "brackets inside strings do not nest", "[\"" + repeat ("[{", 1000) + "\"]", true },
        { "brackets inside single-quoted strings do not nest", "['" + repeat ("[", 1000) + "']", true },
        { "escaped quote keeps the string open", "[\"\\\"" + repeat ("[", 1000) + "\"]", true },
        { "escaped backslash closes the string", "[\"\\\\\"," + repeat ("[", 100) + "]", false },
        { "closing brackets in strings do not hide depth", "[\"" + repeat ("]", 500) + "\"," + nested (SafeJson::maxDepth) + "]", false },
        { "a minus eats the next character, quote included", "[-\"," + repeat ("[", 100) + "\"]", false },
        { "minus, spaces, digit", "[- \t 5]", true },
        { "18 significant integer digits", "[999999999999999999]", true },
        { "19 significant integer digits", "[1000000000000000000]", false },
        { "19 negative integer digits", "[-9223372036854775808]", false },
        { "leading zeros do not count", "[0000000000000000000000001]", true },
        { "long integer part before a fraction", "[12345678901234567890.5]", false },
        { "long fraction", "[0.123456789012345678901234567890]", true },
        { "9 exponent digits", "[1e999999999]", true },
        { "10 exponent digits", "[1e1000000000]", false },
        { "10 negative exponent digits", "[1.5E-2147483648]", false },
        { "members at the limit", objectWithMembers (SafeJson::maxMembers), true },
        { "members one past the limit", objectWithMembers (SafeJson::maxMembers + 1), false },
        { "colons inside strings are no members", "[\"" + repeat (":", 5000) + "\"]", true },
        { "digits inside strings are no numbers", "[\"" + repeat ("9", 100) + "\"]", true },
        { "text after the value is never read", "{\"a\": 1} -x " + repeat ("[", 1000) + " 1e1234567890", true },
        { "not JSON at all", "hello", true }, // harmless: juce rejects it by itself
        // juce's reader decodes an over-long UTF-8 sequence like the plain character (the
        // preset parser fuzzer's finding, kept as tests/fuzz/findings/preset/overlong-digit.json).
        { "a 19th digit written over-long", "[999999999999999999\xC0\xB9]", false },
        { "a 10th exponent digit written over-long", "[1e999999999\xC0\xB9]", false },
        { "brackets written over-long nest", "[" + repeat ("\xC1\x9B", SafeJson::maxDepth) + "]", false },
        { "a quote written over-long opens a string", "[\xC0\xA2" + repeat ("[", 1000) + "\xC0\xA2]", true },
    };
}

TEST (SafeJsonLimits, TableOfTexts)
{
    // fromUTF8 with an explicit byte count passes every raw byte, over-long sequences included, to
    // juce's decoder, so isWithinLimits sees the same characters juce's parser would.
    for (const auto& c : limitCases())
        EXPECT_EQ (SafeJson::isWithinLimits (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())), c.withinLimits)
            << c.what;
}

TEST (SafeJsonLimits, TextsOutsideTheLimitsParseToNothing)
{
    // Each of the four texts breaks a different limit: array depth, object depth, integer digit
    // count and exponent digit count. parse returns a void var rather than a partial value.
    EXPECT_TRUE (SafeJson::parse (repeat ("[", 300000)).isVoid());
    EXPECT_TRUE (SafeJson::parse (juce::String (repeat ("{\"a\":", 300000))).isVoid());
    EXPECT_TRUE (SafeJson::parse ("{\"tone\": 123456789012345678901234567890}").isVoid());
    EXPECT_TRUE (SafeJson::parse ("{\"tone\": 1e12345678901}").isVoid());
}

TEST (SafeJsonLimits, TextsWithinTheLimitsParseAsJuceParsesThem)
{
    // Exactly maxDepth levels still parses, so the depth limit is inclusive.
    const auto deepest = SafeJson::parse (juce::String (nested (SafeJson::maxDepth)));
    ASSERT_TRUE (deepest.isArray());

    const auto record = SafeJson::parse (R"({"a": [1, "x"], "b": -0.25, "c": 999999999999999999, "d": 1e999999999})");
    ASSERT_NE (record.getDynamicObject(), nullptr);
    EXPECT_EQ (record["a"].size(), 2);
    EXPECT_EQ ((double) record["b"], -0.25);
    EXPECT_EQ ((juce::int64) record["c"], (juce::int64) 999999999999999999LL);
    // 999999999999999999 still fits an int64. A 9-digit exponent is accepted even though its value
    // overflows a double to infinity.
    EXPECT_TRUE (std::isinf ((double) record["d"]));
}

TEST (SafeJsonLimits, TrailingTextIsIgnoredAsJuceIgnoresIt)
{
    // The 1000 trailing brackets would exceed maxDepth if they were counted; the object still
    // comes back, so only the first value is measured.
    const auto record = SafeJson::parse ("{\"a\": 1}\n-- " + juce::String (repeat ("[", 1000)));
    ASSERT_NE (record.getDynamicObject(), nullptr);
    EXPECT_EQ ((int) record["a"], 1);
}

TEST (SafeJsonRead, RegularFilesAreReadAsLoadFileAsStringReadsThem)
{
    testing::TempFolder folder;
    // The cases cover what loadFileAsString decodes: byte order marks for UTF-8 and UTF-16, bytes
    // that are not UTF-8, a file holding only a mark, and an empty file. readFile must return the
    // identical string for each.
    const std::string cases[] = {
        "{\"name\": \"plain\"}",
        "\xef\xbb\xbf{\"name\": \"after a UTF-8 mark\"}",
        std::string ("\xff\xfe{\0\"\0}\0", 8), // UTF-16 little endian with its mark
        "{\"name\": \"caf\xe9\"}",             // not UTF-8: read as Windows-1252
        "\xef\xbb\xbf",                        // nothing but a UTF-8 mark
        "",
    };

    int index = 0;

    for (const auto& bytes : cases)
    {
        // Each case is written to its own file (f0, f1 and so on), so earlier files are never
        // overwritten.
        const auto path = folder.write ("f" + std::to_string (index++), bytes);
        const juce::File file (juce::String (path.string()));
        EXPECT_EQ (SafeJson::readFile (file), file.loadFileAsString()) << path;
    }

    EXPECT_EQ (SafeJson::readFile (juce::File (juce::String (folder.write ("g", "{\"n\": 1}").string()))), "{\"n\": 1}");
}

TEST (SafeJsonRead, SizeLimitIsOneMebibyte)
{
    testing::TempFolder folder;
    const auto body = std::string ("{}");
    // The two files are "{}" padded with spaces to exactly maxFileBytes and to one byte more. The
    // whole text comes back at the limit and nothing comes back past it, so the size limit is
    // inclusive.
    const auto atLimit = folder.write ("at", body + std::string ((size_t) SafeJson::maxFileBytes - body.size(), ' '));
    const auto pastLimit = folder.write ("past", body + std::string ((size_t) SafeJson::maxFileBytes - body.size() + 1, ' '));

    EXPECT_EQ (SafeJson::readFile (juce::File (juce::String (atLimit.string()))).length(), (int) SafeJson::maxFileBytes);
    EXPECT_EQ (SafeJson::readFile (juce::File (juce::String (pastLimit.string()))), "");
}

TEST (SafeJsonRead, AnythingButARegularFileReadsAsEmpty)
{
    testing::TempFolder folder;
    const auto target = folder.write ("target", "{\"x\": 1}");

    struct Entry
    {
        const char* what;
        std::filesystem::path path;
        std::string expected;
    };
    // A link to /dev/zero would yield bytes without end, and a link to /dev/null yields none; both
    // must be refused because their targets are not regular files. A link to a regular file is
    // followed and read.
    const Entry entries[] = {
        { "missing", folder.root() / "missing", "" },
        { "folder", folder.makeFolder ("sub"), "" },
        { "link to /dev/zero", folder.makeLink ("zero", "/dev/zero"), "" },
        { "link to /dev/null", folder.makeLink ("null", "/dev/null"), "" },
        { "dangling link", folder.makeLink ("dangling", folder.root() / "nowhere"), "" },
        { "link loop", folder.makeLink ("loop", folder.root() / "loop"), "" },
        { "link to a regular file", folder.makeLink ("good", target), "{\"x\": 1}" },
    };

    for (const auto& e : entries)
        EXPECT_EQ (SafeJson::readFile (juce::File (juce::String (e.path.string()))).toStdString(), e.expected) << e.what;

    // A default juce::File has an empty path, and it must also read as empty.
    EXPECT_EQ (SafeJson::readFile (juce::File()), "");

    if (::geteuid() != 0) // permissions do not stop root
    {
        const auto locked = folder.write ("locked", "{}");
        // perms::none clears every permission bit, so opening the file for reading fails for any
        // user other than root.
        std::filesystem::permissions (locked, std::filesystem::perms::none);
        EXPECT_EQ (SafeJson::readFile (juce::File (juce::String (locked.string()))), "");
    }
}

TEST (SafeJsonRead, FifoDoesNotBlock)
{
    testing::TempFolder folder;
    const auto fifo = folder.makeFifo ("pipe");

    // The read runs on another thread, so a blocking open of a FIFO with no writer shows up as a
    // timeout instead of stalling the whole test binary.
    auto reading = std::async (std::launch::async, [&] { return SafeJson::readFile (juce::File (juce::String (fifo.string()))); });

    // If the read hangs, a writer releases it so the test fails instead of hanging.
    if (reading.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
    {
        // The future returned by std::async waits for its task when destroyed. Opening the write
        // end lets a reader stuck in open return, so that wait can finish.
        const int fd = ::open (fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
        FAIL() << "reading a FIFO blocked";
    }

    EXPECT_EQ (reading.get(), "");
}

} // namespace
} // namespace lyrelle
