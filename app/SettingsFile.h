#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <optional>
#include <string_view>

namespace lyrelle
{

// The user's settings, in JUCE's settings-file format (a PROPERTIES element with
// one VALUE per key: the value as its "val" attribute, or as its child when it is
// XML), so that every file written before reads back. JUCE's own PropertiesFile
// gives the whole file to its XML reader, which some files crash or hang; starts
// with defaults after a file it could not read and then overwrites it; and writes
// a new file in place of a symbolic link or a read-only file. This one:
//
// - reads only a regular file of at most maxFileBytes, and only a text that
//   XmlGuard admits; a stored "filterState" whose size prefix does not match its
//   text, or an XML value JUCE's reader could not be trusted with, is left out
//   and the other keys are kept;
// - moves a file it cannot read or parse aside, to a name beside it that says so,
//   and starts with defaults; when it cannot move it, it leaves it and writes
//   nothing;
// - writes 3 s after the last change (as the options say) or when asked, through
//   a symbolic link to its target, keeping the file's mode, and never into a file
//   that may not be written (a read-only one is read and left as it is).
class SettingsFile : public juce::PropertySet, private juce::Timer
{
public:
    // The file and the delay come from the options, as for JUCE's PropertiesFile.
    explicit SettingsFile (const juce::PropertiesFile::Options& options);
    ~SettingsFile() override; // saves what is unsaved

    const juce::File& getFile() const noexcept { return file; }

    // Where a file that could not be read went, or an empty File.
    const juce::File& getMovedAsideFile() const noexcept { return movedAside; }

    // One sentence for the user when the file found at start could not be read;
    // empty otherwise.
    const juce::String& getNotice() const noexcept { return notice; }

    bool needsToBeSaved() const;
    bool saveIfNeeded();
    bool save();

    // The keys and values of a settings file's bytes; nothing when the bytes are
    // not a settings file this class reads.
    static std::optional<juce::StringPairArray> parse (std::string_view bytes);

    // The file's text for these keys and values, as JUCE's PropertiesFile writes it.
    static juce::String format (const juce::StringPairArray& values);

    // Whether JUCE's MemoryBlock::fromBase64Encoding may be given this text: a
    // decimal size, a dot, and exactly the characters of that many bytes in JUCE's
    // alphabet. Its own reader allocates whatever the size says, negative too.
    static bool isWellFormedStateText (const juce::String& text);

    static constexpr size_t maxFileBytes = 4 * 1024 * 1024;
    static constexpr int maxDepth = 32;

private:
    void propertyChanged() override;
    void timerCallback() override;
    void load();
    bool moveAside();

    juce::File file;
    int millisecondsBeforeSaving;
    bool mayWrite;
    bool needsWriting = false;
    juce::File movedAside;
    juce::String notice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};

} // namespace lyrelle
