// Times PresetLibrary::load on a presets folder of ordinary and hostile files,
// and juce::JSON::parse on the kinds of text the reader's limits keep from it.
// Prints milliseconds; asserts nothing.

#include "presets/PresetLibrary.h"
#include "presets/SafeJson.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using lyrelle::PresetLibrary;
using lyrelle::SafeJson;

namespace
{
// The temporary stream is flushed and closed at the end of this statement, so each file is
// complete on disk before any load. A path that cannot be opened writes nothing and reports
// nothing.
void write (const fs::path& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary).write (bytes.data(), (std::streamsize) bytes.size());
}

// A small well-formed preset whose name carries i, so the 300 files differ only in name. The
// params are the same in each.
std::string preset (int i)
{
    return "{\n \"name\": \"User preset " + std::to_string (i) + "\",\n \"category\": \"Raga\",\n"
                                                                 " \"tags\": [\"a\", \"b\"],\n \"description\": \"Made for measuring.\",\n"
                                                                 " \"params\": {\n  \"tone\": 0.25,\n  \"sa\": 3,\n  \"thaat\": 6,\n  \"reverb\": 0.4,\n  \"a4\": 442.0\n }\n}\n";
}

// As many distinct members as fit in about a mebibyte.
std::string manyMembers (int count)
{
    std::string text = "{\"name\": \"m\", \"category\": \"Room\", \"params\": {";

    // Members p0 to p(count - 1), each with the value 1. The comma comes before every member but
    // the first: i = 0 gives "p0":1 and i = 1 gives ,"p1":1.
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "\"p" : ",\"p") + std::to_string (i) + "\":1";

    return text + "}}";
}

// Largest text the limits let through: a mebibyte of members, nesting and numbers.
std::string worstAllowed()
{
    std::string text = "{\"name\": \"w\", \"category\": \"Room\", \"params\": {";

    for (int i = 0; i < SafeJson::maxMembers - 4; ++i) // name, category, params, tags
        text += (i == 0 ? "\"q" : ",\"q") + std::to_string (i) + "\":999999999999999999.5e-999999999";

    text += "}, \"tags\": [";

    // Each piece nests maxDepth - 2 arrays inside the tags array, which is inside the outer
    // object, so its deepest bracket sits at depth maxDepth.
    while (text.size() < (size_t) SafeJson::maxFileBytes - 200)
        text += std::string (SafeJson::maxDepth - 2, '[') + std::string (SafeJson::maxDepth - 2, ']') + ",";

    // The trailing 0 follows the last comma, so the array stays valid.
    return text + "0]}";
}

// Keeps the fastest of the repeats. 1e300 is replaced by the first run, and with no repeats it is
// what comes back. Every caller here passes 1.
template <typename Function>
double milliseconds (Function&& function, int repeats)
{
    double best = 1e300;

    for (int r = 0; r < repeats; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        function();
        const auto end = std::chrono::steady_clock::now();
        best = std::min (best, std::chrono::duration<double, std::milli> (end - start).count());
    }

    return best;
}

// The first load in the process: juce's identifier pool starts empty, as at
// start-up (the files themselves are in the page cache by then).
double timeLoad (const fs::path& folder, size_t& userCount)
{
    return milliseconds ([&] {
        // The library is built inside the timed function, so its construction is counted along
        // with load.
        PresetLibrary library { juce::File (juce::String (folder.string())) };
        library.load();
        userCount = library.userPresets.size();
    },
                         1);
}
} // namespace

int main()
{
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array.
    char pattern[] = "/tmp/lyrelle-preset-bench-XXXXXX";
    const fs::path root = ::mkdtemp (pattern);
    const auto ordinary = root / "ordinary" / "Presets";
    const auto hostile = root / "hostile" / "Presets";
    fs::create_directories (ordinary);
    fs::create_directories (hostile);

    // Both folders get the same 300 presets, so the hostile load differs from the ordinary one
    // only by its hostile entries.
    const int good = 300;

    for (int i = 0; i < good; ++i)
    {
        write (ordinary / ("p" + std::to_string (i) + ".santoorpreset"), preset (i));
        write (hostile / ("p" + std::to_string (i) + ".santoorpreset"), preset (i));
    }

    // 100 hostile entries beside the same 300 presets, 10 of each kind.
    const std::string deep (SafeJson::maxFileBytes, '[');
    // 90000 members, well past the member limit, which the later print labels as refused.
    const std::string members = manyMembers (90000);
    const std::string allowed = worstAllowed();
    // Four times the byte limit, all spaces.
    const std::string tooBig ((size_t) SafeJson::maxFileBytes * 4, ' ');
    // The value is a single 500000-digit number.
    const std::string longNumbers = "{\"name\": \"n\", \"category\": \"Room\", \"params\": {\"a\": " + std::string (500000, '9') + "}}";

    for (int i = 0; i < 10; ++i)
    {
        const auto n = std::to_string (i);
        write (hostile / ("deep" + n + ".santoorpreset"), deep);
        write (hostile / ("members" + n + ".santoorpreset"), members);
        write (hostile / ("allowed" + n + ".santoorpreset"), allowed);
        write (hostile / ("big" + n + ".santoorpreset"), tooBig);
        write (hostile / ("numbers" + n + ".santoorpreset"), longNumbers);
        write (hostile / ("junk" + n + ".santoorpreset"), std::string (100000, '\xff'));
        ::mkfifo ((hostile / ("fifo" + n + ".santoorpreset")).c_str(), 0600);
        // /dev/zero and /dev/urandom never end, and each loop link points at itself, so resolving
        // it fails.
        fs::create_symlink ("/dev/zero", hostile / ("zero" + n + ".santoorpreset"));
        fs::create_symlink ("/dev/urandom", hostile / ("random" + n + ".santoorpreset"));
        fs::create_symlink (hostile / ("loop" + n + ".santoorpreset"), hostile / ("loop" + n + ".santoorpreset"));
    }

    // Put in the library folder beside Presets, not in Presets itself.
    write (root / "hostile" / "favourites.json", deep);

    // Files each naming as many parameters as the limits allow, all names different:
    // every name passes through juce's global pool of identifiers.
    const auto names = root / "names" / "Presets";
    fs::create_directories (names);

    for (int f = 0; f < good; ++f)
    {
        std::string text = "{\"name\": \"n" + std::to_string (f) + "\", \"category\": \"Room\", \"params\": {";

        // maxMembers - 3 leaves room for name, category and params. Names like "7_12" are unique
        // across every file.
        for (int i = 0; i < SafeJson::maxMembers - 3; ++i)
            text += (i == 0 ? "\"" : ",\"") + std::to_string (f) + "_" + std::to_string (i) + "\":1";

        write (names / ("n" + std::to_string (f) + ".santoorpreset"), text + "}}");
    }

    size_t noCount = 0, ordinaryCount = 0, hostileCount = 0;
    // root/missing does not exist, so this load sees no user presets at all.
    const auto factoryMs = timeLoad (root / "missing", noCount);
    const auto ordinaryMs = timeLoad (root / "ordinary", ordinaryCount);
    const auto hostileMs = timeLoad (root / "hostile", hostileCount);
    size_t namesCount = 0;
    const auto namesMs = timeLoad (root / "names", namesCount);

    std::uintmax_t hostileBytes = 0;

    // Counts only plain regular files. The fifos and the links to devices are skipped, so their
    // endless content is not counted.
    for (const auto& entry : fs::directory_iterator (hostile))
        if (entry.is_symlink() == false && entry.is_regular_file())
            hostileBytes += entry.file_size();

    std::printf ("load, factory presets only:                      %8.2f ms\n", factoryMs);
    std::printf ("load, %d user presets:                          %8.2f ms (%zu user presets)\n",
                 good, ordinaryMs, ordinaryCount);
    std::printf ("load, same + 100 hostile entries (%4ju MiB):      %8.2f ms (%zu user presets)\n",
                 hostileBytes >> 20, hostileMs, hostileCount);
    std::printf ("load, %d presets of %d distinct parameter names: %8.2f ms (%zu user presets)\n",
                 good, SafeJson::maxMembers - 3, namesMs, namesCount);

    // What the limits keep away from juce::JSON::parse, and what they still let through.
    const auto parseMs = [] (const std::string& text) {
        // The UTF-8 conversion happens outside the timed function, so only parsing is measured.
        const auto juceText = juce::String::fromUTF8 (text.data(), (int) text.size());
        return milliseconds ([&] { juce::JSON::parse (juceText); }, 1);
    };

    std::printf ("juce::JSON::parse, %zu KiB of %d distinct members (refused by the limits): %8.2f ms\n",
                 members.size() / 1024, 90000, parseMs (members));
    std::printf ("juce::JSON::parse, %zu KiB at every limit (accepted):                     %8.2f ms\n",
                 allowed.size() / 1024, parseMs (allowed));

    const auto mebibyteOf = [] (const std::string& head, const std::string& piece, const std::string& tail) {
        std::string text = head;

        // Grows the text while it still fits with its tail, so the result never exceeds
        // maxFileBytes. For "one long string" this gives 2 + n + 2 ≤ maxFileBytes, so n =
        // maxFileBytes - 4 x's.
        while (text.size() + piece.size() + tail.size() <= (size_t) SafeJson::maxFileBytes)
            text += piece;

        return text + tail;
    };

    // In "nested arrays" the outer array plus maxDepth - 1 brackets reaches exactly maxDepth.
    const std::pair<const char*, std::string> accepted[] = {
        { "one long string", mebibyteOf ("[\"", "x", "\"]") },
        { "numbers", mebibyteOf ("[0", ",0.125", "]") },
        { "short strings", mebibyteOf ("[\"\"", ",\"\"", "]") },
        { "empty arrays", mebibyteOf ("[[]", ",[]", "]") },
        { "nested arrays", mebibyteOf ("[0", "," + std::string (SafeJson::maxDepth - 1, '[') + std::string (SafeJson::maxDepth - 1, ']'), "]") },
    };

    for (const auto& [what, text] : accepted)
        std::printf ("juce::JSON::parse, a mebibyte of %-16s (accepted):                  %8.2f ms\n", what, parseMs (text));

    // The error_code overload reports failure without throwing. The fifos and links are removed as
    // entries, without following them.
    std::error_code ignored;
    fs::remove_all (root, ignored);
    return 0;
}
