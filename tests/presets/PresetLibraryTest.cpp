/*
 * Tests how PresetLibrary loads a folder and lists its contents. The folder holds user preset
 * files under Presets/ and a favourites.json, and listing takes a filter and a search text.
 * TempFolder and presetJson from the test support write the files into a temporary directory,
 * loaded() builds and loads a library from it, and names() reduces a preset list to names for
 * comparison. An unfiltered listing is expected as the factory presets in their fixed order,
 * followed by the user presets sorted by name; factoryThen builds that expectation. The file
 * tables put each odd file next to a known good preset, so that one bad file is seen not to hide
 * the others.
 */
#include "presets/PresetLibrary.h"

#include "PresetTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace lyrelle
{
namespace
{

using testing::presetJson;
using testing::TempFolder;
using Mode = PresetLibrary::Filter::Mode;

// The order in which the factory presets are loaded and listed. Every unfiltered expectation below
// is built on it.
const std::vector<std::string> factoryNames {
    "Concert", "Bright Mallets", "Soft Mallets", "Close and Dry", "Temple Hall", "Shimmer",
    "Muted Strokes", "Kafi Evening", "Bhairavi Dawn", "Yaman Night", "Chromatic"
};

// There are two overloads: this one for list() results, which are pointers, and the next for the
// stored preset vectors.
std::vector<std::string> names (const std::vector<const Preset*>& presets)
{
    std::vector<std::string> result;

    for (const auto* preset : presets)
        result.push_back (preset->name);

    return result;
}

std::vector<std::string> names (const std::vector<Preset>& presets)
{
    std::vector<std::string> result;

    for (const auto& preset : presets)
        result.push_back (preset.name);

    return result;
}

// Builds an unfiltered listing from the user names given, already in their expected sorted order.
// The factory names always come first.
std::vector<std::string> factoryThen (std::vector<std::string> user)
{
    auto all = factoryNames;
    all.insert (all.end(), user.begin(), user.end());
    return all;
}

// Returning the library by value requires PresetLibrary to be movable or copyable.
PresetLibrary loaded (const juce::File& folder)
{
    PresetLibrary library { folder };
    library.load();
    return library;
}

// The category is used only by Mode::category. The listings below show that it has no effect in
// the other modes, so the Classic default does no harm there.
PresetLibrary::Filter filterOf (Mode mode, Preset::Category category = Preset::Category::Classic)
{
    PresetLibrary::Filter filter;
    filter.mode = mode;
    filter.category = category;
    return filter;
}

// This filter is shared by every test that wants an unfiltered listing.
const PresetLibrary::Filter all = filterOf (Mode::all);

TEST (PresetLibraryLoad, WithoutAFolderHoldsTheFactoryPresetsOnly)
{
    TempFolder temp;
    // A folder that does not exist is not an error: the user presets and favourites simply stay
    // empty.
    const auto library = loaded (temp.file().getChildFile ("does not exist"));
    EXPECT_EQ (names (library.list (all, "")), factoryNames);
    EXPECT_TRUE (library.userPresets.empty());
    EXPECT_TRUE (library.favourites.empty());
}

TEST (PresetLibraryLoad, ConstructionLeavesEverythingEmpty)
{
    // Construction only stores the folder. Nothing, not even the factory text, is read until
    // load().
    const PresetLibrary library { juce::File ("/nowhere") };
    EXPECT_TRUE (library.factoryPresets.empty());
    EXPECT_TRUE (library.userPresets.empty());
    EXPECT_TRUE (library.favourites.empty());
    EXPECT_EQ (library.folder, juce::File ("/nowhere"));
}

// The file names deliberately run in a different order from the preset names, so the test shows
// sorting by name rather than by file. '_' (0x5f) lands before "alp" because letters are compared
// as lower case (0x61 and up).
TEST (PresetLibraryLoad, UserPresetsAreSortedByNameIgnoringAsciiCase)
{
    TempFolder temp;
    temp.write ("Presets/1.santoorpreset", presetJson ("beta"));
    temp.write ("Presets/2.santoorpreset", presetJson ("Alpha"));
    temp.write ("Presets/3.santoorpreset", presetJson ("alp"));
    temp.write ("Presets/0.santoorpreset", presetJson ("_under"));
    // This name starts with a byte above 0x7f, so under an unsigned byte comparison it sorts after
    // every ASCII name, even "Zed".
    temp.write ("Presets/9.santoorpreset", presetJson ("\xc3\x89tude"));
    temp.write ("Presets/8.santoorpreset", presetJson ("Zed"));

    const auto library = loaded (temp.file());
    EXPECT_EQ (names (library.list (all, "")),
               factoryThen ({ "_under", "alp", "Alpha", "beta", "Zed", "\xc3\x89tude" }));

    for (const auto& preset : library.userPresets)
        EXPECT_TRUE (preset.isUser);

    for (const auto& preset : library.factoryPresets)
        EXPECT_FALSE (preset.isUser);
}

// A second load must replace the user presets and favourites from the first, not merge into them.
TEST (PresetLibraryLoad, ReloadReplacesEverything)
{
    TempFolder temp;
    temp.write ("Presets/a.santoorpreset", presetJson ("First"));
    temp.write ("favourites.json", R"({"favourites": ["user/First"]})");

    PresetLibrary library { temp.file() };
    library.load();
    // The files are removed behind the library's back, and only the second load() may notice.
    std::filesystem::remove (temp.root() / "Presets/a.santoorpreset");
    std::filesystem::remove (temp.root() / "favourites.json");
    temp.write ("Presets/b.santoorpreset", presetJson ("Second"));
    library.load();

    EXPECT_EQ (names (library.list (all, "")), factoryThen ({ "Second" }));
    EXPECT_TRUE (library.favourites.empty());
}

// Each case puts one file (or something posing as one) next to a good preset;
// the good preset must always load, and the other only when it is acceptable.
struct FileCase
{
    // The label shown by SCOPED_TRACE when a case fails.
    const char* what;
    // Writes the case's file, or the special file, into the temporary folder before loading.
    std::function<void (const TempFolder&)> make;
    // The user preset names expected after loading, in sorted order, with the good preset
    // included.
    std::vector<std::string> expectedUserNames;
};

// The cases are grouped by outcome: accepted, not looked at because of their name or place, and
// read but skipped. In the size pair, padding brings the file to exactly 1 << 20 = 1048576 bytes,
// which is accepted, and one more space is rejected. "Big" sorts before "Good", so it comes first
// in that case.
std::vector<FileCase> fileCases()
{
    // Each maker captures the file name and bytes by value, because it is called after fileCases
    // has returned.
    const auto text = [] (const char* file, std::string bytes) {
        return [file, bytes] (const TempFolder& t) { t.write (std::string ("Presets/") + file, bytes); };
    };

    return {
        // Accepted.
        { "valid preset", text ("x.santoorpreset", presetJson ("Other", "Raga")), { "Good", "Other" } },
        { "extension in capitals (the file wildcard ignores case)",
          text ("x.SANTOORPRESET", presetJson ("Other")),
          { "Good", "Other" } },
        { "hidden file with the extension", text (".santoorpreset", presetJson ("Hidden")), { "Good", "Hidden" } },
        { "link to a preset elsewhere",
          [] (const TempFolder& t) { t.makeLink ("Presets/x.santoorpreset", t.write ("elsewhere/p.json", presetJson ("Linked"))); },
          { "Good", "Linked" } },
        { "UTF-8 mark before the object", text ("x.santoorpreset", "\xef\xbb\xbf" + presetJson ("Marked")), { "Good", "Marked" } },
        { "trailing text after the object", text ("x.santoorpreset", presetJson ("Trail") + " junk"), { "Good", "Trail" } },
        // JUCE's reader decodes the text of the file, and writes out again what
        // it decoded: an overlong form becomes its character, but a surrogate
        // pair in two sequences stays two surrogates, which the name joins.
        { "overlong form in the name", text ("x.santoorpreset", presetJson ("O\xc1\xb2")), { "Good", "Or" } },
        { "surrogate pair in two sequences in the name", text ("x.santoorpreset", presetJson ("\xed\xa0\xbc\xed\xbe\xb5")), { "Good", "\xf0\x9f\x8e\xb5" } },
        { "exactly one mebibyte",
          text ("x.santoorpreset", presetJson ("Big") + std::string ((size_t) (1 << 20) - presetJson ("Big").size(), ' ')),
          { "Big", "Good" } },

        // Not read at all.
        { "other extension", text ("x.json", presetJson ("Other")), { "Good" } },
        { "extension not at the end", text ("x.santoorpreset.bak", presetJson ("Other")), { "Good" } },
        { "file in a subfolder", text ("sub/x.santoorpreset", presetJson ("Other")), { "Good" } },
        { "folder with the extension", [] (const TempFolder& t) { t.makeFolder ("Presets/x.santoorpreset"); }, { "Good" } },

        // Skipped.
        { "empty file", text ("x.santoorpreset", ""), { "Good" } },
        { "not JSON", text ("x.santoorpreset", "name: Other"), { "Good" } },
        { "JSON array", text ("x.santoorpreset", "[" + presetJson ("Other") + "]"), { "Good" } },
        { "JSON number", text ("x.santoorpreset", "12"), { "Good" } },
        { "missing name", text ("x.santoorpreset", R"({"category": "Room"})"), { "Good" } },
        { "empty name", text ("x.santoorpreset", presetJson ("")), { "Good" } },
        { "unknown category", text ("x.santoorpreset", presetJson ("Other", "Ambient")), { "Good" } },
        { "name given as an object", text ("x.santoorpreset", R"({"name": {}, "category": "Room"})"), { "Good" } },
        { "dangling link", [] (const TempFolder& t) { t.makeLink ("Presets/x.santoorpreset", t.root() / "gone"); }, { "Good" } },
        { "link loop", [] (const TempFolder& t) { t.makeLink ("Presets/x.santoorpreset", t.root() / "Presets/x.santoorpreset"); }, { "Good" } },
        { "FIFO", [] (const TempFolder& t) { t.makeFifo ("Presets/x.santoorpreset"); }, { "Good" } },
        { "link to /dev/zero", [] (const TempFolder& t) { t.makeLink ("Presets/x.santoorpreset", "/dev/zero"); }, { "Good" } },
        { "link to /dev/urandom", [] (const TempFolder& t) { t.makeLink ("Presets/x.santoorpreset", "/dev/urandom"); }, { "Good" } },
        { "one byte over a mebibyte",
          text ("x.santoorpreset", presetJson ("Big") + std::string ((size_t) (1 << 20) - presetJson ("Big").size() + 1, ' ')),
          { "Good" } },
        { "a few hundred thousand brackets", text ("x.santoorpreset", std::string (300000, '[')), { "Good" } },
        { "deeply nested params",
          text ("x.santoorpreset", R"({"name": "Deep", "category": "Room", "params": )" + std::string (100000, '[')),
          { "Good" } },
        { "integer too long for the reader",
          text ("x.santoorpreset", R"({"name": "Long", "category": "Room", "params": {"tone": 99999999999999999999999}})"),
          { "Good" } },
        { "exponent too long for the reader",
          text ("x.santoorpreset", R"({"name": "Long", "category": "Room", "params": {"tone": 1e99999999999}})"),
          { "Good" } },
    };
}

// Each case gets a fresh TempFolder, so files never carry over between cases. The factory count
// shows that a bad user file does not disturb the factory presets.
TEST (PresetLibraryLoad, TableOfUserFiles)
{
    for (const auto& c : fileCases())
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        // The good preset is written before the case's file, so a case that writes into Presets/
        // still finds the folder there.
        temp.write ("Presets/good.santoorpreset", presetJson ("Good"));
        c.make (temp);

        const auto library = loaded (temp.file());
        EXPECT_EQ (names (library.userPresets), c.expectedUserNames);
        EXPECT_EQ (library.factoryPresets.size(), 11u);
    }
}

// A regular file where the Presets folder should be yields no user presets, and loading still
// completes.
TEST (PresetLibraryLoad, PresetsFolderThatIsAFileGivesNoUserPresets)
{
    TempFolder temp;
    temp.write ("Presets", presetJson ("Nope"));
    EXPECT_TRUE (loaded (temp.file()).userPresets.empty());
}

// Keys carry the origin, so a user preset named like a factory one keeps a key of its own. It is
// listed last, after all eleven factory presets.
TEST (PresetLibraryKeys, UserPresetNamedLikeAFactoryPresetKeepsBoth)
{
    TempFolder temp;
    temp.write ("Presets/mine.santoorpreset", presetJson ("Concert"));
    const auto library = loaded (temp.file());
    const auto listed = library.list (all, "");

    ASSERT_EQ (listed.size(), 12u);
    EXPECT_EQ (PresetLibrary::keyFor (*listed.front()), "factory/Concert");
    EXPECT_EQ (PresetLibrary::keyFor (*listed.back()), "user/Concert");
}

// Keys are not unique among user presets: two files with one name share "user/Twin", and list
// keeps both.
TEST (PresetLibraryKeys, TwoUserFilesWithOneNameShareAKey)
{
    TempFolder temp;
    temp.write ("Presets/a.santoorpreset", presetJson ("Twin", "Raga"));
    temp.write ("Presets/b.santoorpreset", presetJson ("Twin", "Room"));
    const auto library = loaded (temp.file());

    ASSERT_EQ (library.userPresets.size(), 2u);
    EXPECT_EQ (PresetLibrary::keyFor (library.userPresets[0]), "user/Twin");
    EXPECT_EQ (PresetLibrary::keyFor (library.userPresets[1]), "user/Twin");
    EXPECT_EQ (names (library.list (all, "twin")), (std::vector<std::string> { "Twin", "Twin" }));
}

struct FavouritesCase
{
    // The label shown by SCOPED_TRACE when a case fails.
    const char* what;
    // The full bytes written to favourites.json.
    std::string text;
    // The expected keys. Being a set, it ignores order and collapses duplicates, as the first case
    // relies on.
    std::set<std::string> expected;
};

// Keys are not checked against the loaded presets, so "user/Nothing" is kept. Scalars become text:
// true gives "1", null gives "", and 42 gives "42". Objects and arrays are dropped one by one. A
// number too long for the reader empties the whole set, even though the file also holds a good
// key.
TEST (PresetLibraryFavourites, TableOfFavouritesFiles)
{
    const FavouritesCase cases[] = {
        { "keys", R"({"favourites": ["factory/Shimmer", "user/Nothing", "factory/Shimmer"]})", { "factory/Shimmer", "user/Nothing" } },
        { "numbers become their decimal text, other properties ignored",
          R"({"other": 1, "favourites": [42, "x", true, null, 2.5]})",
          { "42", "x", "1", "", "2.5" } },
        { "objects and arrays are no keys", R"({"favourites": [{"a": 1}, ["factory/Shimmer"], "factory/Concert"]})", { "factory/Concert" } },
        // Keys name presets, whose names are made well-formed: so are the keys.
        { "a key beyond the basic plane, as a JSON surrogate pair", R"({"favourites": ["user/\ud83c\udfb5 Night", "user/\ud83c"]})", { "user/\xf0\x9f\x8e\xb5 Night", "user/\xef\xbf\xbd" } },
        { "not an object", R"(["factory/Shimmer"])", {} },
        { "favourites not an array", R"({"favourites": "factory/Shimmer"})", {} },
        { "not JSON", "factory/Shimmer", {} },
        { "a few hundred thousand brackets", std::string (300000, '['), {} },
        { "too long a number", R"({"favourites": ["factory/Shimmer", 123456789012345678901234]})", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        temp.write ("favourites.json", c.text);
        const auto library = loaded (temp.file());
        EXPECT_EQ (library.favourites, c.expected);
        EXPECT_EQ (library.factoryPresets.size(), 11u);
    }
}

// The three kinds are a FIFO, a link to /dev/zero, and a folder. None is a regular file, and each
// must give no favourites while the factory presets still load.
TEST (PresetLibraryFavourites, SpecialFilesAreNoFavourites)
{
    for (int kind = 0; kind < 3; ++kind)
    {
        TempFolder temp;

        if (kind == 0)
            temp.makeFifo ("favourites.json");
        if (kind == 1)
            temp.makeLink ("favourites.json", "/dev/zero");
        if (kind == 2)
            temp.makeFolder ("favourites.json");

        const auto library = loaded (temp.file());
        // The kind is streamed into the message, so a failure says which special file caused it.
        EXPECT_TRUE (library.favourites.empty()) << kind;
        EXPECT_EQ (library.factoryPresets.size(), 11u);
    }
}

// The fixture holds two user presets and favourites that mix real keys with ones that match
// nothing. The members are declared with temp before library, so the folder exists by the time
// library's initializer calls temp.file().
class PresetLibraryListing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lower-case category is accepted. The tags and description here are what the search
        // cases below match against.
        temp.write ("Presets/a.santoorpreset",
                    R"({"name": "Drone Study", "category": "raga", "tags": ["Tanpura", "slow"], "description": "For long notes."})");
        temp.write ("Presets/b.santoorpreset", R"({"name": "Attic", "category": "Room", "description": "Small and dusty."})");
        // "factory/Nowhere" names no preset and "Shimmer" has no origin prefix, so only Shimmer
        // and Attic appear under the favourites filter.
        temp.write ("favourites.json", R"({"favourites": ["factory/Shimmer", "user/Attic", "factory/Nowhere", "Shimmer"]})");
        library.load();
    }

    // An empty search, the default, applies no search at all.
    std::vector<std::string> listed (const PresetLibrary::Filter& filter, std::string_view search = "") const
    {
        return names (library.list (filter, search));
    }

    TempFolder temp;
    PresetLibrary library { temp.file() };
};

TEST_F (PresetLibraryListing, FilterModes)
{
    using C = Preset::Category;
    // Both user presets follow the factory ones in name order, whatever the file order.
    EXPECT_EQ (listed (all), factoryThen ({ "Attic", "Drone Study" }));
    EXPECT_EQ (listed (filterOf (Mode::user)), (std::vector<std::string> { "Attic", "Drone Study" }));
    EXPECT_EQ (listed (filterOf (Mode::favourites)), (std::vector<std::string> { "Shimmer", "Attic" }));
    EXPECT_EQ (listed (filterOf (Mode::category, C::Raga)),
               (std::vector<std::string> { "Kafi Evening", "Bhairavi Dawn", "Yaman Night", "Drone Study" }));
    EXPECT_EQ (listed (filterOf (Mode::category, C::Room)),
               (std::vector<std::string> { "Close and Dry", "Temple Hall", "Attic" }));
    EXPECT_EQ (listed (filterOf (Mode::category, C::Character)),
               (std::vector<std::string> { "Shimmer", "Muted Strokes" }));
    EXPECT_EQ (listed (filterOf (Mode::category, C::Classic)),
               (std::vector<std::string> { "Concert", "Bright Mallets", "Soft Mallets", "Chromatic" }));
    // Mode values outside the enumerators list nothing, rather than falling back to all.
    EXPECT_TRUE (listed (filterOf (static_cast<Mode> (4))).empty());
    EXPECT_TRUE (listed (filterOf (static_cast<Mode> (-1))).empty());
}

// The fixture's library is not used here. A separate empty folder gives a library with no
// favourites file.
TEST_F (PresetLibraryListing, FavouritesFilterWithoutFavourites)
{
    TempFolder empty;
    const auto other = loaded (empty.file());
    // With no favourites loaded, the favourites filter gives an empty list rather than every
    // preset.
    EXPECT_TRUE (other.list (filterOf (Mode::favourites), "").empty());
}

// The search is split on spaces only, and empty words are dropped. Every word must occur somewhere
// in the same preset, ignoring ASCII case, in its name, category name, tags or description. "room"
// finds Concert through its description. "dusty. study" finds nothing because Attic and Drone
// Study each hold only one of the two words.
TEST_F (PresetLibraryListing, WordSearch)
{
    struct SearchCase
    {
        const char* search;
        std::vector<std::string> expected;
    };
    const SearchCase cases[] = {
        { "KAFI", { "Kafi Evening" } },
        { "raga d", { "Kafi Evening", "Bhairavi Dawn", "Yaman Night", "Drone Study" } },
        { "room", { "Concert", "Close and Dry", "Temple Hall", "Attic" } },
        { "   ", factoryThen ({ "Attic", "Drone Study" }) },
        { "", factoryThen ({ "Attic", "Drone Study" }) },
        { "  mallets   soft ", { "Soft Mallets", "Bhairavi Dawn" } },
        { "tanpura", { "Drone Study" } },                // tags are searched
        { "y slo", { "Drone Study" } },                  // words are substrings anywhere
        { "character", { "Shimmer", "Muted Strokes" } }, // category display names are searched
        { "raga\td", {} },                               // only the space splits words
        { "kafi  evening", { "Kafi Evening" } },
        { "kafi evening shimmer", {} },
        { "dusty. study", {} },
        { "C#", { "Bhairavi Dawn" } },
        { "\xc3\x89", {} },
    };

    // The search text is streamed into the message, so a failure names its case.
    for (const auto& c : cases)
        EXPECT_EQ (listed (all, c.search), c.expected) << "search: " << c.search;
}

// The filter narrows the presets first, and the search then applies within them.
TEST_F (PresetLibraryListing, SearchAndFilterCombine)
{
    EXPECT_EQ (listed (filterOf (Mode::user), "room"), (std::vector<std::string> { "Attic" }));
    EXPECT_EQ (listed (filterOf (Mode::category, Preset::Category::Raga), "dawn"),
               (std::vector<std::string> { "Bhairavi Dawn" }));
    EXPECT_EQ (listed (filterOf (Mode::favourites), "attic"), (std::vector<std::string> { "Attic" }));
}

// list returns pointers to the library's own stored presets rather than copies; 13 is the 11
// factory presets plus the fixture's 2 user presets.
TEST_F (PresetLibraryListing, PointersPointIntoTheLibrary)
{
    const auto listedPresets = library.list (all, "");
    ASSERT_EQ (listedPresets.size(), 13u);
    EXPECT_EQ (listedPresets.front(), &library.factoryPresets.front());
    EXPECT_EQ (listedPresets.back(), &library.userPresets.back());
}

// The C library's tolower follows the locale: under a Turkish single-byte
// locale 'I' becomes the dotless i (0xFD) and 0xC3 becomes 0xE3. Case rules
// must not move with it.
class TurkishLocale
{
public:
    // Compiles a Turkish single-byte locale into a private folder with localedef and points
    // LOCPATH at it. If localedef fails or setlocale refuses the locale, active stays false and
    // the test skips itself.
    TurkishLocale()
    {
        // setlocale returns a pointer that a later call may overwrite, so the name is copied into
        // a std::string at once.
        previous = std::setlocale (LC_ALL, nullptr);
        const auto command = "localedef -i tr_TR -f ISO-8859-9 '" + (folder.root() / "tr_TR.ISO-8859-9").string()
                             + "' > /dev/null 2>&1";

        if (std::system (command.c_str()) != 0)
            return;

        ::setenv ("LOCPATH", folder.root().c_str(), 1);
        active = std::setlocale (LC_ALL, "tr_TR.ISO-8859-9") != nullptr;
    }

    // Restores the previous locale and drops LOCPATH, so later tests run under the original
    // locale.
    ~TurkishLocale()
    {
        std::setlocale (LC_ALL, previous.c_str());
        ::unsetenv ("LOCPATH");
    }

    bool active = false;

private:
    // Members are destroyed after the destructor body, so the locale is switched back before this
    // folder and its compiled locale are deleted.
    TempFolder folder;
    std::string previous;
};

// Under ASCII folding "Ib" sorts before "ic", because 'b' comes before 'c'. Under Turkish tolower,
// 'I' becomes 0xfd, which sorts after 'i'. "CLASSIC", "KAFI" and "SHIMMER" all contain 'I', so
// locale-dependent folding would break the category match and both searches.
TEST (PresetLibraryCase, RulesDoNotDependOnTheLocale)
{
    TempFolder temp;
    temp.write ("Presets/a.santoorpreset", presetJson ("Ib", "CLASSIC"));
    temp.write ("Presets/b.santoorpreset", presetJson ("ic", "RAGA"));

    // The locale is switched after the files are written but before load, so only the library's
    // own case handling runs under it.
    TurkishLocale turkish;

    if (! turkish.active)
        GTEST_SKIP() << "could not build a Turkish locale here";

    volatile int capitalI = 'I';               // kept from being folded at compile time
    ASSERT_EQ (std::tolower (capitalI), 0xfd); // the locale really is in effect

    const auto library = loaded (temp.file());
    EXPECT_EQ (names (library.userPresets), (std::vector<std::string> { "Ib", "ic" }));
    ASSERT_EQ (library.userPresets.size(), 2u);
    EXPECT_EQ (library.userPresets[0].category, Preset::Category::Classic);
    EXPECT_EQ (names (library.list (all, "KAFI EVENING")), (std::vector<std::string> { "Kafi Evening" }));
    EXPECT_EQ (names (library.list (all, "SHIMMER")), (std::vector<std::string> { "Shimmer" }));
}

} // namespace
} // namespace lyrelle
