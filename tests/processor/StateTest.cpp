#include "ProcessorTestSupport.h"

#include "presets/StrictUtf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <regex>

namespace lyrelle::test
{
namespace
{

class StateTest : public ::testing::Test
{
protected:
    PresetsFolder folder;
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeProcessor (folder);
    int presetChangedCalls = 0;

    void SetUp() override
    {
        processor->onPresetChanged = [this] { ++presetChangedCalls; };
    }

    // A state far from the start-up one in every respect.
    void moveEverything (LyrelleSantoorProcessor& p)
    {
        setPlain (p, "tone", 0.42f);
        setPlain (p, "resonance", 0.77f);
        setPlain (p, "decay", 1.61f);
        setPlain (p, "reverb", 0.05f);
        setPlain (p, "sa", 4.0f);
        setPlain (p, "thaat", 6.0f);
        setPlain (p, "intonation", 1.0f);
        setPlain (p, "off_notes", 1.0f);
        setPlain (p, "a4", 432.5f);
        setPlain (p, "spread", 1.9f);
        setPlain (p, "variation", 0.12f);
        setPlain (p, "strike", 0.151f);
        setPlain (p, "roll_speed", 0.66f);
        setPlain (p, "damping", 0.35f);
        setPlain (p, "vel_curve", -0.45f);
        setPlain (p, "volume", -9.9f);
        setPlain (p, "width", 0.25f);
        setPlain (p, "room", 0.95f);
        setPlain (p, "eq_low", 4.2f);
        setPlain (p, "eq_high", -3.7f);
        setPlain (p, "stroke", 0.93f);
        p.uiScale = 1.37f;
        p.showKeys = false;
        p.currentPresetKey = "user/Sitar Nights";
    }
};

struct ParsedBlock
{
    std::uint32_t magic = 0;
    std::uint32_t length = 0;
    std::string text;
    bool terminated = false;
};

ParsedBlock parseBlock (const juce::MemoryBlock& block)
{
    ParsedBlock parsed;
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    const auto size = block.getSize();

    if (size < 9)
        return parsed;

    for (int i = 0; i < 4; ++i)
    {
        parsed.magic |= (std::uint32_t) bytes[i] << (8 * i);
        parsed.length |= (std::uint32_t) bytes[4 + i] << (8 * i);
    }

    parsed.text.assign (reinterpret_cast<const char*> (bytes + 8), size - 9);
    parsed.terminated = bytes[size - 1] == 0;
    return parsed;
}

TEST_F (StateTest, FreshBlockIsBinaryXmlOnOneLineWithEveryParameter)
{
    const auto block = saveState (*processor);
    const auto parsed = parseBlock (block);

    EXPECT_EQ (parsed.magic, 0x21324356u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    EXPECT_EQ (parsed.length, block.getSize() - 9);
    EXPECT_TRUE (parsed.terminated);
    EXPECT_EQ (parsed.text.find ('\n'), std::string::npos);
    EXPECT_EQ (parsed.text.find ('\r'), std::string::npos);
    EXPECT_EQ (parsed.text.find ('\0'), std::string::npos);

    const std::regex layout (
        R"re(<\?xml version="1\.0" encoding="UTF-8"\?> )re"
        R"re(<LyrelleSantoor uiScale="([^"]+)" showKeys="1" preset="factory/Concert" presetDirty="0">)re"
        R"re(((?:<PARAM id="[a-z_0-9]+" value="[^"]+"/>){21}))re"
        R"re(</LyrelleSantoor>)re");
    std::smatch match;
    ASSERT_TRUE (std::regex_match (parsed.text, match, layout)) << parsed.text;

    // uiScale is the float 0.8 widened to double.
    EXPECT_NEAR (std::strtod (match[1].str().c_str(), nullptr), (double) 0.8f, 1.0e-15);

    // The PARAM children come in the order the parameter tree keeps them (by
    // identifier) and hold every default as a float widened to double.
    const std::regex param (R"re(<PARAM id="([a-z_0-9]+)" value="([^"]+)"/>)re");
    const std::string children = match[2].str();
    std::vector<std::string> ids;

    for (auto it = std::sregex_iterator (children.begin(), children.end(), param); it != std::sregex_iterator(); ++it)
    {
        const auto id = (*it)[1].str();
        const double value = std::strtod ((*it)[2].str().c_str(), nullptr);
        ids.push_back (id);

        SCOPED_TRACE (id);
        EXPECT_NEAR (value, (double) (float) value, 1.0e-15 * std::max (1.0, std::abs (value)));
        EXPECT_NEAR (value, parameter (*processor, id.c_str()).convertFrom0to1 (parameter (*processor, id.c_str()).getDefaultValue()), 1.0e-5);
    }

    auto sorted = parameterIds();
    std::sort (sorted.begin(), sorted.end());
    EXPECT_EQ (ids, sorted);

    // Saving never touches the live tree.
    EXPECT_FALSE (processor->parameters.state.hasProperty ("uiScale"));
    EXPECT_FALSE (processor->parameters.state.hasProperty ("preset"));

    // Two fresh processors write the same bytes.
    PresetsFolder otherFolder;
    auto other = makeProcessor (otherFolder);
    EXPECT_EQ (saveState (*other), block);
}

TEST_F (StateTest, SaveRestoreSaveGivesIdenticalBytesAndEverything)
{
    moveEverything (*processor);
    ASSERT_TRUE (processor->presetDirty.load());
    const auto first = saveState (*processor);

    PresetsFolder otherFolder;
    auto restored = makeProcessor (otherFolder);
    int calls = 0;
    restored->onPresetChanged = [&calls] { ++calls; };
    restored->setStateInformation (first.getData(), (int) first.getSize());

    EXPECT_EQ (calls, 1);
    for (const auto& id : parameterIds())
        EXPECT_EQ (plainValue (*restored, id.c_str()), plainValue (*processor, id.c_str())) << id;

    EXPECT_EQ (restored->currentPresetKey, "user/Sitar Nights");
    EXPECT_TRUE (restored->presetDirty.load());
    EXPECT_EQ (restored->uiScale.load(), 1.37f);
    EXPECT_FALSE (restored->showKeys.load());
    const auto restoredParams = restored->currentParams();
    const auto originalParams = processor->currentParams();
    EXPECT_EQ (std::memcmp (&restoredParams, &originalParams, sizeof (EngineParams)), 0);

    EXPECT_EQ (saveState (*restored), first);

    // Restoring marks nothing and posts no update of its own.
    pumpMessages();
    EXPECT_EQ (calls, 1);
}

TEST_F (StateTest, RestoredModifiedMarkAndKeyRefreshTheLabelAtOnce)
{
    const auto text = std::string (R"(<?xml version="1.0" encoding="UTF-8"?> )")
                      + R"(<LyrelleSantoor uiScale="1.0" showKeys="0" preset="factory/Shimmer" presetDirty="1">)"
                      + R"(<PARAM id="tone" value="0.25"/></LyrelleSantoor>)";
    restoreState (*processor, makeStateBlock (text));

    EXPECT_EQ (presetChangedCalls, 1);
    EXPECT_TRUE (processor->presetDirty.load());
    EXPECT_EQ (processor->currentPresetKey, "factory/Shimmer");
    EXPECT_NEAR (plainValue (*processor, "tone"), 0.25f, 1.0e-6f);
    EXPECT_FALSE (processor->showKeys.load());
    EXPECT_EQ (processor->uiScale.load(), 1.0f);

    pumpMessages();
    EXPECT_EQ (presetChangedCalls, 1);
}

TEST_F (StateTest, RejectedBlocksChangeNothing)
{
    moveEverything (*processor);
    processor->presetDirty = false;
    const auto before = saveState (*processor);
    presetChangedCalls = 0;

    const std::string good = R"(<?xml version="1.0" encoding="UTF-8"?> <LyrelleSantoor uiScale="1.9" preset="x"/>)";

    struct Rejected
    {
        const char* why;
        std::vector<std::uint8_t> block;
    };

    auto eightBytes = makeStateBlock ("", 4);
    eightBytes.resize (8);

    const Rejected cases[] = {
        { "empty", {} },
        { "eight bytes", eightBytes },
        { "magic and a zero length", makeStateBlock ("", 0) },
        { "zero length before good text", makeStateBlock (good, 0) },
        { "negative length", makeStateBlock (good, 0xffffffffu) },
        { "other magic", makeStateBlock (good, -1, 0x21324357u) },
        { "magic byte-swapped", makeStateBlock (good, -1, 0x56433221u) },
        { "not XML", makeStateBlock ("this is not xml at all") },
        { "unclosed XML", makeStateBlock (R"(<LyrelleSantoor uiScale="1.9">)") },
        { "another root", makeStateBlock (R"(<OtherSynth uiScale="1.9"><PARAM id="tone" value="1"/></OtherSynth>)") },
        { "root with a longer name", makeStateBlock (R"(<LyrelleSantoorX uiScale="1.9"/>)") },
        { "text starting with a zero byte", makeStateBlock (std::string ("\0<LyrelleSantoor/>", 18)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        processor->setStateInformation (c.block.data(), (int) c.block.size());
        EXPECT_EQ (saveState (*processor), before);
        EXPECT_EQ (presetChangedCalls, 0);
        EXPECT_FALSE (processor->presetDirty.load());
    }

    processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (saveState (*processor), before);

    // The same text with a right header is taken, so the cases above fail on
    // what they name.
    restoreState (*processor, makeStateBlock (good));
    EXPECT_EQ (processor->uiScale.load(), 1.9f);
    EXPECT_EQ (presetChangedCalls, 1);
}

// A state file is outside input. These blocks used to take the whole program
// down inside JUCE's XML reader (stack overflow, or a loop that never ends);
// now they are refused.
TEST_F (StateTest, HostileXmlIsRefusedWithoutHarm)
{
    moveEverything (*processor);
    const auto before = saveState (*processor);
    presetChangedCalls = 0;

    std::string deep = "<LyrelleSantoor>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    for (int i = 0; i < 200000; ++i)
        deep += "</a>";
    deep += "</LyrelleSantoor>";

    // The nesting hidden from a careless scanner behind a stray quote.
    std::string hidden = "<LyrelleSantoor \"";
    for (int i = 0; i < 200000; ++i)
        hidden += "<a>";

    std::vector<std::string> cases {
        deep,
        hidden,
        R"(<!DOCTYPE r [<!ENTITY a "x&a;x">]><LyrelleSantoor uiScale="&a;"/>)",
        R"(<!DOCTYPE r [<!ENTITY a "&b;"><!ENTITY b "&a;">]><LyrelleSantoor preset="&a;"/>)",
        R"(<!DOCTYPE LyrelleSantoor><LyrelleSantoor uiScale="1.9"/>)",
        // A processing instruction followed by text inside an element: JUCE's
        // reader would loop for ever.
        R"(<LyrelleSantoor uiScale="1.9"><?pi?>text</LyrelleSantoor>)",
        R"(<?xml version="1.0"?><LyrelleSantoor uiScale="1.9"><PARAM id="tone" value="1"/><?x?>y</LyrelleSantoor>)",
    };

    // An attribute given twice: JUCE keeps both, and the tree would use one
    // value and save the other.
    cases.push_back (R"(<LyrelleSantoor><PARAM id="variation" value="0" value="1.0"/><PARAM id="variation" value="0.7"/></LyrelleSantoor>)");
    cases.push_back (R"(<LyrelleSantoor uiScale="1.9" uiScale="1.1"/>)");
    cases.push_back (R"(<LyrelleSantoor><PARAM id="tone" value="0.5"><Deeper x="1" x="2"/></PARAM></LyrelleSantoor>)");

    // Cut off inside a character reference: JUCE's reader would run past the
    // end of the text.
    cases.push_back (R"(<LyrelleSantoor uiScale="1.9" preset="&#x5)");
    cases.push_back (R"(<LyrelleSantoor uiScale="1.9">&#x)");

    // Malformed UTF-8 (a lead byte followed by another lead byte): JUCE's
    // strings would read past their end.
    cases.push_back (std::string (R"(<LyrelleSantoor uiScale="1.9" preset=")") + "\xc0\xde" + R"("/>)");

    for (const auto& text : cases)
    {
        SCOPED_TRACE (text.substr (0, 60));
        restoreState (*processor, makeStateBlock (text));
        EXPECT_EQ (saveState (*processor), before);
        EXPECT_EQ (presetChangedCalls, 0);
    }

    // A block with many more tags than any saved state, but flat, is still read.
    std::string wide = "<LyrelleSantoor uiScale=\"1.2\">";
    for (int i = 0; i < 500; ++i)
        wide += "<Extra/>";
    wide += "</LyrelleSantoor>";
    restoreState (*processor, makeStateBlock (wide));
    EXPECT_EQ (processor->uiScale.load(), 1.2f);

    // And the declaration a saved block starts with, comments and character
    // data are fine.
    restoreState (*processor, makeStateBlock (R"(  <?xml version="1.0" encoding="UTF-8"?> <!-- saved --><LyrelleSantoor uiScale="1.3"><![CDATA[a < b]]></LyrelleSantoor>)"));
    EXPECT_EQ (processor->uiScale.load(), 1.3f);
}

TEST_F (StateTest, LengthBeyondTheBlockReadsWhatIsThere)
{
    restoreState (*processor, makeStateBlock (R"(<LyrelleSantoor uiScale="1.5"/>)", 100000));
    EXPECT_EQ (processor->uiScale.load(), 1.5f);
}

TEST_F (StateTest, EditorScaleIsClampedAndDefaulted)
{
    struct ScaleCase
    {
        const char* attribute;
        float expected;
    };

    const ScaleCase cases[] = {
        { R"(uiScale="5")", 2.0f },
        { R"(uiScale="0.1")", 0.75f },
        { R"(uiScale="-3")", 0.75f },
        { R"(uiScale="1.25")", 1.25f },
        { R"(uiScale="2")", 2.0f },
        { R"(uiScale="0.75")", 0.75f },
        { R"(uiScale="1e300")", 2.0f },
        { "", 0.8f },
        // Non-finite values count as missing.
        { R"(uiScale="nan")", 0.8f },
        { R"(uiScale="inf")", 0.8f },
        { R"(uiScale="-inf")", 0.8f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attribute);
        processor->uiScale = 1.6f;
        restoreState (*processor, makeStateBlock (std::string ("<LyrelleSantoor ") + c.attribute + "/>"));
        EXPECT_EQ (processor->uiScale.load(), c.expected);
    }
}

TEST_F (StateTest, MissingAttributesTakeTheirDefaults)
{
    processor->showKeys = false;
    processor->presetDirty = true;
    processor->currentPresetKey = "factory/Shimmer";

    restoreState (*processor, makeStateBlock ("<LyrelleSantoor/>"));

    EXPECT_TRUE (processor->showKeys.load());
    EXPECT_FALSE (processor->presetDirty.load());
    EXPECT_EQ (processor->currentPresetKey, "");
    EXPECT_EQ (processor->uiScale.load(), 0.8f);
}

TEST_F (StateTest, RootInAnotherLetterCaseIsTakenAndSavedUnderItsOwnName)
{
    restoreState (*processor, makeStateBlock (R"(<lyrelleSANTOOR uiScale="1.1" preset="factory/Temple Hall"><PARAM id="room" value="0.9"/></lyrelleSANTOOR>)"));

    EXPECT_EQ (processor->uiScale.load(), 1.1f);
    EXPECT_EQ (processor->currentPresetKey, "factory/Temple Hall");
    EXPECT_NEAR (plainValue (*processor, "room"), 0.9f, 1.0e-6f);

    const auto text = parseBlock (saveState (*processor)).text;
    EXPECT_NE (text.find ("<LyrelleSantoor "), std::string::npos) << text;
    EXPECT_NE (text.find ("</LyrelleSantoor>"), std::string::npos) << text;
    EXPECT_EQ (text.find ("lyrelleSANTOOR"), std::string::npos) << text;
}

// Each PARAM of a saved block, id to value text.
std::map<std::string, std::string> savedParams (LyrelleSantoorProcessor& processor)
{
    const auto text = parseBlock (saveState (processor)).text;
    const std::regex param (R"(<PARAM ([^>]*)/>)");
    const std::regex id (R"re(id="([^"]*)")re");
    const std::regex value (R"re(value="([^"]*)")re");
    std::map<std::string, std::string> result;

    for (auto it = std::sregex_iterator (text.begin(), text.end(), param); it != std::sregex_iterator(); ++it)
    {
        const auto attributes = (*it)[1].str();
        std::smatch idMatch, valueMatch;
        std::regex_search (attributes, idMatch, id);
        const bool hasValue = std::regex_search (attributes, valueMatch, value);
        result[idMatch[1].str()] = hasValue ? valueMatch[1].str() : "<none>";
    }

    return result;
}

TEST_F (StateTest, BlockWithoutSomeParamsStillSavesAValueForEveryParameter)
{
    setPlain (*processor, "width", 0.3f);
    restoreState (*processor, makeStateBlock (R"(<LyrelleSantoor><PARAM id="tone" value="0.5"/><PARAM id="decay"/></LyrelleSantoor>)"));

    EXPECT_NEAR (plainValue (*processor, "tone"), 0.5f, 1.0e-6f);

    const auto saved = savedParams (*processor);
    ASSERT_EQ (saved.size(), 21u);

    for (const auto& id : parameterIds())
    {
        SCOPED_TRACE (id);
        ASSERT_EQ (saved.count (id), 1u);
        ASSERT_NE (saved.at (id), "<none>");
        EXPECT_EQ ((float) std::strtod (saved.at (id).c_str(), nullptr), plainValue (*processor, id.c_str()));
    }

    // And that block reads back to the same parameters.
    PresetsFolder otherFolder;
    auto other = makeProcessor (otherFolder);
    const auto block = saveState (*processor);
    other->setStateInformation (block.getData(), (int) block.getSize());

    for (const auto& id : parameterIds())
        EXPECT_EQ (plainValue (*other, id.c_str()), plainValue (*processor, id.c_str())) << id;
}

TEST_F (StateTest, RepeatedParamsSaveTheValueTheParameterHas)
{
    restoreState (*processor, makeStateBlock (R"(<LyrelleSantoor>)"
                                              R"(<PARAM id="variation" value="0.2"/>)"
                                              R"(<PARAM id="room" value="0.3"/>)"
                                              R"(<PARAM id="variation" value="0.9"/>)"
                                              R"(</LyrelleSantoor>)"));
    setPlain (*processor, "variation", 0.5f);

    const auto first = saveState (*processor);
    PresetsFolder otherFolder;
    auto other = makeProcessor (otherFolder);
    other->setStateInformation (first.getData(), (int) first.getSize());

    EXPECT_NEAR (plainValue (*other, "variation"), 0.5f, 1.0e-6f);
    EXPECT_EQ (saveState (*other), first);
}

TEST_F (StateTest, NonFiniteParameterValuesCountAsMissing)
{
    setPlain (*processor, "tone", 0.6f);
    setPlain (*processor, "a4", 450.0f);
    setPlain (*processor, "volume", -6.0f);
    setPlain (*processor, "thaat", 3.0f);

    restoreState (*processor, makeStateBlock (R"(<LyrelleSantoor>)"
                                              R"(<PARAM id="tone" value="nan"/>)"
                                              R"(<PARAM id="a4" value="inf"/>)"
                                              R"(<PARAM id="volume" value="-inf"/>)"
                                              R"(<PARAM id="thaat" value="NaN"/>)"
                                              R"(<PARAM id="room" value="0.7"/>)"
                                              R"(</LyrelleSantoor>)"));

    // A PARAM without a value gives the parameter its default.
    EXPECT_EQ (plainValue (*processor, "tone"), 0.0f);
    EXPECT_NEAR (plainValue (*processor, "a4"), 440.0f, 1.0e-4f);
    EXPECT_NEAR (plainValue (*processor, "volume"), 0.0f, 1.0e-5f);
    EXPECT_EQ (plainValue (*processor, "thaat"), 0.0f);
    EXPECT_NEAR (plainValue (*processor, "room"), 0.7f, 1.0e-6f);

    const auto snapshot = processor->currentParams();
    const float* fields = &snapshot.a4;
    for (int i = 0; i < 17; ++i)
        EXPECT_TRUE (std::isfinite (fields[i])) << "field " << i;

    for (const auto& [id, value] : savedParams (*processor))
        EXPECT_TRUE (std::isfinite (std::strtod (value.c_str(), nullptr))) << id << " " << value;
}

TEST_F (StateTest, OutOfRangeParameterValuesAreClamped)
{
    restoreState (*processor, makeStateBlock (R"(<LyrelleSantoor>)"
                                              R"(<PARAM id="tone" value="7"/>)"
                                              R"(<PARAM id="a4" value="1e39"/>)"
                                              R"(<PARAM id="sa" value="-4"/>)"
                                              R"(<PARAM id="thaat" value="99"/>)"
                                              R"(</LyrelleSantoor>)"));

    EXPECT_EQ (plainValue (*processor, "tone"), 1.0f);
    EXPECT_EQ (plainValue (*processor, "a4"), 466.0f);
    EXPECT_EQ (plainValue (*processor, "sa"), 0.0f);
    EXPECT_EQ (plainValue (*processor, "thaat"), 10.0f);
}

// What every block the processor writes looks like: the declaration, the root
// with its four attributes in their order, then one PARAM per parameter (its
// id and its value, nothing else) in identifier order, and nothing more; the
// whole text strict UTF-8. Gives the PARAM values by identifier.
std::map<std::string, double> expectCanonical (const juce::MemoryBlock& block)
{
    const auto text = parseBlock (block).text;
    const std::regex layout (
        R"re(<\?xml version="1\.0" encoding="UTF-8"\?> )re"
        R"re(<LyrelleSantoor uiScale="[^"]+" showKeys="[01]" preset="[^"]*" presetDirty="[01]">)re"
        R"re(((?:<PARAM id="[a-z_0-9]+" value="[^"]+"/>){21}))re"
        R"re(</LyrelleSantoor>)re");
    std::smatch match;
    std::map<std::string, double> values;

    if (! std::regex_match (text, match, layout))
    {
        ADD_FAILURE() << "not the canonical layout: " << text;
        return values;
    }

    EXPECT_TRUE (StrictUtf8::isValid (text));

    const std::regex param (R"re(<PARAM id="([a-z_0-9]+)" value="([^"]+)"/>)re");
    const std::string children = match[1].str();
    std::vector<std::string> ids;

    for (auto it = std::sregex_iterator (children.begin(), children.end(), param); it != std::sregex_iterator(); ++it)
    {
        ids.push_back ((*it)[1].str());
        values[(*it)[1].str()] = std::strtod ((*it)[2].str().c_str(), nullptr);
    }

    auto sorted = parameterIds();
    std::sort (sorted.begin(), sorted.end());
    EXPECT_EQ (ids, sorted) << text;
    return values;
}

// A saved block goes back in and comes out as the same bytes.
void expectGetSetGetIdentical (LyrelleSantoorProcessor& processor)
{
    const auto first = saveState (processor);
    processor.setStateInformation (first.getData(), (int) first.getSize());
    EXPECT_EQ (saveState (processor), first);

    PresetsFolder otherFolder;
    auto other = makeProcessor (otherFolder);
    other->setStateInformation (first.getData(), (int) first.getSize());
    EXPECT_EQ (saveState (*other), first);
}

// The state fuzzer's first finding, on a fresh clone: a PARAM tag holding the
// overlong pair C1 B2 (an "r" in two bytes). JUCE's own test of the text lets
// overlong forms through; the tree then kept the raw bytes and wrote them out
// again, a block refused at the next start, or (in an attribute name) one byte
// shorter on every save and restore. Text that is not strict UTF-8 is refused
// as a whole, wherever it sits.
TEST_F (StateTest, TextThatIsNotStrictUtf8IsRefusedWherever)
{
    moveEverything (*processor);
    const auto before = saveState (*processor);
    presetChangedCalls = 0;

    const std::string root = R"(<LyrelleSantoor uiScale="1.9" preset=")";

    struct IllFormed
    {
        const char* what;
        std::string text;
    };

    const IllFormed cases[] = {
        { "the fuzzer's finding: C1 B2 in the PARAM tag", "<LyrelleSantoor><PARAM\xc1\xb2 id=\"tone\" value=\"0.5\"/></LyrelleSantoor>" },
        { "C1 B2 inside the PARAM tag", "<LyrelleSantoor><PA\xc1\xb2"
                                        "AM id=\"tone\" value=\"0.5\"/></LyrelleSantoor>" },
        { "C1 B2 in an attribute name", "<LyrelleSantoor uiScale=\"1.9\" x\xc1\xb2=\"1\"/>" },
        { "C1 B2 in the root tag", "<LyrelleSantoor\xc1\xb2 uiScale=\"1.9\"/>" },
        { "overlong two-byte zero", root + "\xc0\x80\"/>" },
        { "overlong three-byte slash", root + "\xe0\x80\xaf\"/>" },
        { "overlong four-byte slash", root + "\xf0\x80\x80\xaf\"/>" },
        { "a surrogate pair as two sequences", root + "\xed\xa0\xbc\xed\xbe\xb5\"/>" },
        { "a lone surrogate", root + "\xed\xbf\xbf\"/>" },
        { "above U+10FFFF", root + "\xf4\x90\x80\x80\"/>" },
        { "a five-byte lead", root + "\xf8\x88\x80\x80\x80\"/>" },
        { "a sequence cut short", root + "\xe2\x82\"/>" },
        { "a stray continuation byte", root + "\x80\"/>" },
        { "in a comment the reader would skip", "<LyrelleSantoor uiScale=\"1.9\"><!-- \xc1\xb2 --></LyrelleSantoor>" },
        { "at the very end", "<LyrelleSantoor uiScale=\"1.9\"/>\xc3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        restoreState (*processor, makeStateBlock (c.text));
        EXPECT_EQ (saveState (*processor), before);
        EXPECT_EQ (presetChangedCalls, 0);
    }

    // Well-formed text beyond ASCII, up to the last code point, is taken.
    restoreState (*processor, makeStateBlock (root + "user/R\xc4\x81ga \xf0\x9f\x8e\xb5 \xf4\x8f\xbf\xbf\"/>"));
    EXPECT_EQ (processor->currentPresetKey, "user/R\xc4\x81ga \xf0\x9f\x8e\xb5 \xf4\x8f\xbf\xbf");
    EXPECT_EQ (processor->uiScale.load(), 1.9f);
    expectCanonical (saveState (*processor));
    expectGetSetGetIdentical (*processor);
}

// JUCE writes every character beyond ASCII in an attribute as a character
// reference, and a reference can name what UTF-8 cannot hold: a surrogate
// (an older block kept a preset name beyond the basic plane as a pair of
// them), or a code point past U+10FFFF. The key is made well-formed as it is
// read, so the next block saved from it loads again.
TEST_F (StateTest, CharacterReferencesInThePresetKeyAreMadeWellFormed)
{
    const std::string replacement = "\xef\xbf\xbd";

    struct KeyCase
    {
        const char* attribute;
        std::string expected;
    };

    const KeyCase cases[] = {
        { "user/&#55356;&#57269; Night", "user/\xf0\x9f\x8e\xb5 Night" },
        { "user/&#xd83c;&#xdfb5;", "user/\xf0\x9f\x8e\xb5" },
        { "user/&#xD83C;x", "user/" + replacement + "x" },
        { "user/&#xDFB5;&#xD83C;", "user/" + replacement + replacement },
        { "user/&#233;t&#233;", "user/\xc3\xa9t\xc3\xa9" },
        { "user/&#x10FFFF;", "user/\xf4\x8f\xbf\xbf" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attribute);
        restoreState (*processor, makeStateBlock (std::string (R"(<LyrelleSantoor preset=")") + c.attribute + R"("/>)"));
        EXPECT_EQ (processor->currentPresetKey, c.expected);
        expectCanonical (saveState (*processor));
        expectGetSetGetIdentical (*processor);
    }

    // Past the last code point the key keeps what can be kept.
    for (const char* beyond : { "&#x110000;", "&#xFFFFFFFF;", "&#99999999999;" })
    {
        SCOPED_TRACE (beyond);
        restoreState (*processor, makeStateBlock (std::string (R"(<LyrelleSantoor preset="user/a)") + beyond + R"(b"/>)"));
        EXPECT_TRUE (StrictUtf8::isValid (processor->currentPresetKey)) << processor->currentPresetKey;
        EXPECT_EQ (processor->currentPresetKey.rfind ("user/a", 0), 0u);
        expectCanonical (saveState (*processor));
        expectGetSetGetIdentical (*processor);
    }
}

// A block is rebuilt as it is read: the root's four attributes and one PARAM
// per parameter, taken from the root's direct PARAM children by their exact
// tag and "id". Anything else is dropped and never reaches the next saved
// block. A parameter the block does not name keeps its value; where a block
// names one twice the last wins, as when JUCE read the block itself.
TEST_F (StateTest, RestoreRebuildsTheStateWithOnePARAMPerParameter)
{
    struct Rebuilt
    {
        const char* what;
        std::string inside;        // the root's content
        float expectedTone;        // tone starts at 0.3 before each restore
        float expectedRoom = 0.1f; // and room at 0.1
    };

    const Rebuilt cases[] = {
        { "PARAM as it is written", R"(<PARAM id="tone" value="0.5"/>)", 0.5f },
        { "misspelt tag", R"(<PARM id="tone" value="0.5"/>)", 0.3f },
        { "tag in other letter case", R"(<param id="tone" value="0.5"/>)", 0.3f },
        { "misspelt id attribute", R"(<PARAM idd="tone" value="0.5"/>)", 0.3f },
        { "id attribute in capitals", R"(<PARAM ID="tone" value="0.5"/>)", 0.3f },
        { "identifier in other letter case", R"(<PARAM id="Tone" value="0.5"/>)", 0.3f },
        { "nested PARAM", R"(<PARAM id="room" value="0.9"><PARAM id="tone" value="0.5"/></PARAM>)", 0.3f, 0.9f },
        { "PARAM inside another child", R"(<Extra><PARAM id="tone" value="0.5"/></Extra>)", 0.3f },
        { "duplicated PARAM", R"(<PARAM id="tone" value="0.2"/><PARAM id="tone" value="0.6"/>)", 0.6f },
        { "duplicated PARAM, the last without a value", R"(<PARAM id="tone" value="0.2"/><PARAM id="tone"/>)", 0.0f },
        { "unknown children, text and attributes",
          R"(<Extra a="1"><Deeper/></Extra>text<PARAM id="tone" value="0.5" colour="red"/><![CDATA[x]]><PARAM id="brightness" value="1"/>)",
          0.5f },
        { "a value below zero", R"(<PARAM id="tone" value="-0.5"/>)", -0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setPlain (*processor, "tone", 0.3f);
        setPlain (*processor, "room", 0.1f);

        // The root carries an attribute of its own too.
        restoreState (*processor, makeStateBlock (R"(<LyrelleSantoor uiScale="1.1" colour="blue" preset="factory/Shimmer">)"
                                                  + c.inside + "</LyrelleSantoor>"));

        EXPECT_EQ (processor->currentPresetKey, "factory/Shimmer");
        EXPECT_NEAR (plainValue (*processor, "tone"), c.expectedTone, 1.0e-6f);
        EXPECT_NEAR (plainValue (*processor, "room"), c.expectedRoom, 1.0e-6f);

        const auto values = expectCanonical (saveState (*processor));

        if (values.count ("tone") != 0)
        {
            EXPECT_EQ ((float) values.at ("tone"), plainValue (*processor, "tone"));
        }

        expectGetSetGetIdentical (*processor);
    }

    // The live tree holds the same shape (the four attributes live in members).
    EXPECT_EQ (processor->parameters.state.getNumChildren(), 21);
    EXPECT_EQ (processor->parameters.state.getNumProperties(), 0);

    for (const auto& child : processor->parameters.state)
    {
        EXPECT_TRUE (child.hasType ("PARAM"));
        EXPECT_EQ (child.getNumChildren(), 0);
        EXPECT_EQ (child.getNumProperties(), 2);
    }
}

// A user preset named beyond the basic plane, its name written in the file as
// a JSON surrogate pair: the name, and so the key, is well-formed UTF-8, and
// the state saved with it loads again at the next start.
TEST_F (StateTest, StateSavedWithAPresetNamedBeyondTheBasicPlaneLoadsAgain)
{
    folder.addUserPreset ("note", "\\ud83c\\udfb5 Night", "\"tone\": 0.3");
    processor = makeProcessor (folder);
    processor->stepPreset (-1); // the last preset listed: the user's

    const std::string key = "user/\xf0\x9f\x8e\xb5 Night";
    ASSERT_EQ (processor->currentPresetKey, key);
    const auto block = saveState (*processor);
    expectCanonical (block);

    auto nextStart = makeProcessor (folder);
    nextStart->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (nextStart->currentPresetKey, key);
    EXPECT_EQ (saveState (*nextStart), block);

    // Stepping finds the restored key in the list.
    nextStart->stepPreset (-1);
    EXPECT_EQ (nextStart->currentPresetKey, "factory/Chromatic");
}

// JUCE reads a number's exponent into an int without a check, so an exponent
// of ten digits or more overflows it (the state fuzzer's second finding, under
// the undefined-behaviour sanitizer). Such a value is no number the processor
// wrote and counts as one it cannot read; leading zeros are no digits.
TEST_F (StateTest, ExponentsTooLongForJucesReaderCountAsNoNumber)
{
    setPlain (*processor, "tone", 0.6f);
    setPlain (*processor, "room", 0.9f);
    processor->uiScale = 1.6f;

    restoreState (*processor, makeStateBlock (R"(<LyrelleSantoor uiScale="1e4294967297">)"
                                              R"(<PARAM id="tone" value="0.5e4294967297"/>)"
                                              R"(<PARAM id="room" value="3e-0000000000001"/>)"
                                              R"(<PARAM id="a4" value="4.4e+000000002"/>)"
                                              R"(</LyrelleSantoor>)"));

    EXPECT_EQ (processor->uiScale.load(), 0.8f);
    EXPECT_EQ (plainValue (*processor, "tone"), 0.0f);
    EXPECT_NEAR (plainValue (*processor, "room"), 0.3f, 1.0e-6f);
    EXPECT_NEAR (plainValue (*processor, "a4"), 440.0f, 1.0e-4f);
    expectCanonical (saveState (*processor));
    expectGetSetGetIdentical (*processor);
}

} // namespace
} // namespace lyrelle::test
