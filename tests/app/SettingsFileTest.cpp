/*
 * Tests XmlGuard, which screens XML text up to a given nesting depth, and SettingsFile, which
 * reads and writes a settings file in the format of JUCE's PropertiesFile. Many tests write a file
 * with JUCE's own PropertiesFile, open it with SettingsFile, save, and read the result back with
 * PropertiesFile, so both directions must agree. A file that SettingsFile refuses is expected to
 * be renamed beside its path with an .unreadable- suffix, named in getNotice, and left untouched
 * while a new file is saved. A single bad value is expected to be dropped without moving the file.
 * Further tests cover symbolic links, file modes, read-only files and the delayed save.
 */
#include "app/SettingsFile.h"
#include "app/XmlGuard.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using lyrelle::SettingsFile;
using lyrelle::XmlGuard;

// Joins text to itself times times; a times of zero or less gives an empty string.
std::string repeated (const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// depth opening tags followed by depth closing tags, so nested (2) gives <a><a></a></a>.
std::string nested (int depth)
{
    return repeated ("<a>", depth) + repeated ("</a>", depth);
}

struct GuardCase
{
    const char* what;
    std::string text;
    bool admitted;
};

TEST (XmlGuard, AdmitsWhatJuceWritesAndNothingItsReaderMishandles)
{
    // The limit under test; the cases at depth and at depth + 1 mark the boundary.
    const int depth = 8;
    // Each case pairs a full text with whether admits must accept it. An empty element such as
    // <b/> counts as a level of its own, so inside eight <a> elements it is one too deep. The
    // zero-byte case is built with an explicit length of 8, so the NUL stays inside the string
    // instead of ending it.
    const GuardCase cases[] = {
        { "a settings file as JUCE writes it",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"audioSetup\">\n"
          "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"Tom &amp; Jerry &lt;&gt; &quot;&apos;\">\n"
          "      <MIDIINPUT name=\"R&#257;ga&#10;&#x1F3B5;\"/>\n    </DEVICESETUP>\n  </VALUE>\n"
          "  <VALUE name=\"windowX\" val=\"100\"/>\n</PROPERTIES>\n",
          true },
        { "comments, CDATA and single quotes", "<!-- a --><a b='1'><!-- <?x?> --><![CDATA[<?x?>&]]>text</a><!-- b -->", true },
        { "nesting at the limit", nested (depth), true },
        { "nesting one deeper", nested (depth + 1), false },
        { "an empty element one deeper", repeated ("<a>", depth) + "<b/>" + repeated ("</a>", depth), false },
        { "a document type with an entity loop",
          "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"&x;&x;\">]><a>&x;</a>", false },
        { "a processing instruction followed by text", "<a><VALUE name=\"audioSetup\"><?pi x?>text</VALUE></a>", false },
        { "a processing instruction after the declaration", "<?xml version=\"1.0\"?><?pi x?><a/>", false },
        { "the declaration not at the start", "\n<?xml version=\"1.0\"?><a/>", false },
        { "a truncated file", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"windowX\" val=\"1", false },
        { "an unclosed element", "<PROPERTIES><VALUE name=\"a\" val=\"b\"/>", false },
        { "a reference cut off at the end", "<a>&#x5", false },
        { "a reference cut off in an attribute", "<a b=\"&#12", false },
        { "an entity JUCE does not write", "<a>&nbsp;</a>", false },
        { "a reference naming nothing", "<a>&;</a>", false },
        { "a numeric reference without digits", "<a b=\"&#x;\">&#;</a>", false },
        { "a reference to zero", "<a>&#0;</a>", false },
        { "a reference to a surrogate", "<a>&#xD800;</a>", false },
        { "a reference beyond Unicode", "<a>&#x110000;</a>", false },
        { "an overlong UTF-8 form", "<a>\xc0\xaf</a>", false },
        { "a zero byte", std::string ("<a>\0</a>", 8), false },
        { "another closing tag", "<a><b></a></b>", false },
        { "text after the element", "<a/>junk", false },
        { "a second element", "<a/><b/>", false },
        { "'<' in an attribute", "<a b=\"<\"/>", false },
        { "an unterminated comment", "<a><!-- </a>", false },
        { "empty", "", false },
    };

    // The case's name goes into the failure message, so a failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ (XmlGuard::admits (c.text, depth), c.admitted) << c.what;
}

// The guard's depth is what keeps JUCE's recursive reader off the end of its
// stack: tens of thousands of levels crashed it.
TEST (XmlGuard, RefusesTheNestingThatOverflowedJucesReader)
{
    // 200000 opening tags that are never closed, checked against the same depth SettingsFile reads
    // with; the guard must refuse them.
    EXPECT_FALSE (XmlGuard::admits (repeated ("<VALUE>", 200000), SettingsFile::maxDepth));
}

// Values a settings file holds, written by JUCE's own PropertiesFile, the reader
// of every file written before.
juce::StringPairArray writtenValues()
{
    juce::MemoryBlock state;
    // Thirteen bytes, with the length given explicitly because the literal holds zero bytes that
    // would otherwise end it.
    state.append ("VC2!\x05\0\0\0<a/>\0", 13);

    // false makes key lookups case-sensitive.
    juce::StringPairArray values (false);
    values.set ("audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"R&#257;ga &amp; &lt;1&gt;\"><MIDIINPUT name=\"x\"/></DEVICESETUP>");
    values.set ("filterState", state.toBase64Encoding());
    values.set ("shouldMuteInput", "1");
    values.set ("windowX", "100");
    // A path holding a non-ASCII letter, double quotes, angle brackets, a newline, an ampersand
    // and an apostrophe, all of which must be escaped on writing and restored on reading.
    values.set ("lastStateFile", juce::String::fromUTF8 ("/home/u/R\xc4\x81ga \"<new>\"\n& 'x'.state"));
    return values;
}

juce::StringPairArray readByJuce (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    // The PropertiesFile constructor reads the file; the object is dropped once its values have
    // been copied out.
    juce::PropertiesFile properties (file, options);
    return properties.getAllProperties();
}

std::string bytesOf (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    // Reads the whole file as raw bytes, so tests compare exactly what is on disk.
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller opens the file.
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary) << bytes;
}

juce::String modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    // Keeps only the permission, setuid, setgid and sticky bits, as hex; if stat fails, the
    // zero-initialised info gives "0".
    return juce::String::toHexString ((int) (info.st_mode & 07777));
}

class SettingsFileTest : public ::testing::Test
{
protected:
    SettingsFileTest()
    {
        folder.getFile().createDirectory();
        options.applicationName = "Vellamor Santoor";
        options.filenameSuffix = ".settings";
        // settingsPath must name the file these options lead to, so the file lands directly in the
        // temporary folder.
        options.folderName = folder.getFile().getFullPathName();
        // A long delay, so no timed save fires during a test unless that test shortens it.
        options.millisecondsBeforeSaving = 3000;
    }

    juce::File settingsPath() const { return folder.getFile().getChildFile ("Vellamor Santoor.settings"); }

    juce::Array<juce::File> movedAside() const
    {
        // The wildcard matches any suffix after .unreadable-, so tests can count the moved files
        // without knowing their exact names.
        return folder.getFile().findChildFiles (juce::File::findFilesAndDirectories, false, "Vellamor Santoor.settings.unreadable-*");
    }

    // A file as JUCE's PropertiesFile wrote it.
    void writeWithJuce (const juce::StringPairArray& values)
    {
        juce::PropertiesFile properties (settingsPath(), options);
        // Adds to the live property set, which save then writes.
        properties.getAllProperties().addArray (values);
        ASSERT_TRUE (properties.save());
    }

    juce::TemporaryFile folder;
    juce::PropertiesFile::Options options;
};

TEST_F (SettingsFileTest, ReadsWhatJuceWroteAndJuceReadsWhatItWrites)
{
    writeWithJuce (writtenValues());
    const auto juceRead = readByJuce (settingsPath());
    // JUCE itself reads back all five values it wrote; this is the reference SettingsFile must
    // match.
    ASSERT_EQ (juceRead.size(), 5);

    {
        // Scoped so the SettingsFile is destroyed before the file is read again.
        SettingsFile settings (options);
        EXPECT_TRUE (settings.getNotice().isEmpty());
        EXPECT_EQ (settings.getAllProperties(), juceRead);
        settings.setValue ("windowY", 50);
        ASSERT_TRUE (settings.save());
    }

    auto expected = juceRead;
    expected.set ("windowY", "50");
    // JUCE reads back everything it first wrote plus the new key, so nothing was lost or changed
    // on the way through SettingsFile.
    EXPECT_EQ (readByJuce (settingsPath()), expected);
    EXPECT_TRUE (movedAside().isEmpty());
}

TEST_F (SettingsFileTest, WritingWhatWasReadChangesNothing)
{
    writeWithJuce (writtenValues());
    // Parses and formats, then does the same again on the output: the second text must equal the
    // first, so formatting is stable.
    const auto firstText = SettingsFile::format (*SettingsFile::parse (bytesOf (settingsPath())));
    const auto again = SettingsFile::parse (firstText.toStdString());
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (SettingsFile::format (*again), firstText);
}

struct RefusedFile
{
    const char* what;
    std::string bytes;
};

// Each such file, left in place, would be overwritten with defaults at the
// next save (or, in JUCE's reader, crash or hang the start).
TEST_F (SettingsFileTest, MovesAsideAFileItCannotParseAndStartsEmpty)
{
    // 40000 levels inside an otherwise well-formed file.
    const std::string deep = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"audioSetup\">" + nested (40000) + "</VALUE></PROPERTIES>";
    // Every file here is expected to be moved aside. For the size case, maxFileBytes spaces plus
    // the tags put the file just beyond the limit.
    const RefusedFile cases[] = {
        { "truncated", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"windowX\" val=\"100\"/>\n  <VAL" },
        { "an entity loop", "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY a \"&a;&a;\">]><PROPERTIES><VALUE name=\"a\" val=\"&a;\"/></PROPERTIES>" },
        { "a processing instruction and text", "<PROPERTIES><VALUE name=\"audioSetup\"><?pi x?>text</VALUE></PROPERTIES>" },
        { "40 000 nested elements", deep },
        { "not UTF-8", "<PROPERTIES><VALUE name=\"a\" val=\"\xff\"/></PROPERTIES>" },
        { "another root", "<SETTINGS><VALUE name=\"a\" val=\"b\"/></SETTINGS>" },
        { "larger than 4 MB", "<PROPERTIES>" + std::string (SettingsFile::maxFileBytes, ' ') + "</PROPERTIES>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case writes to the same path, because the previous case's file was moved away and
        // its copy deleted.
        writeBytes (settingsPath(), c.bytes);

        SettingsFile settings (options);
        EXPECT_EQ (settings.getAllProperties().size(), 0);
        // Exactly one file is moved aside, and it is the one the SettingsFile reports.
        ASSERT_EQ (movedAside().size(), 1);
        const auto aside = movedAside()[0];
        EXPECT_EQ (settings.getMovedAsideFile(), aside);
        EXPECT_TRUE (aside.getFileName().startsWith ("Vellamor Santoor.settings.unreadable-"));
        EXPECT_TRUE (settings.getNotice().contains (aside.getFullPathName())) << settings.getNotice();
        EXPECT_EQ (bytesOf (aside), c.bytes);
        EXPECT_FALSE (settingsPath().exists());

        // Nothing changed, nothing written; a change makes a new file and leaves the old one be.
        EXPECT_TRUE (settings.saveIfNeeded());
        EXPECT_FALSE (settingsPath().exists());
        settings.setValue ("windowX", 7);
        ASSERT_TRUE (settings.save());
        EXPECT_EQ (readByJuce (settingsPath())["windowX"], "7");
        EXPECT_EQ (bytesOf (aside), c.bytes);
        // Deleted so that the next case again finds exactly one moved-aside file.
        aside.deleteFile();
    }
}

TEST_F (SettingsFileTest, AFileMovedAsideNeverReplacesAnEarlierOne)
{
    // Two different unreadable files at the same path, one after the other; each move must get its
    // own name.
    writeBytes (settingsPath(), "first");
    SettingsFile first (options);
    writeBytes (settingsPath(), "second");
    SettingsFile second (options);

    ASSERT_EQ (movedAside().size(), 2);
    EXPECT_NE (first.getMovedAsideFile(), second.getMovedAsideFile());
    EXPECT_EQ (bytesOf (first.getMovedAsideFile()), "first");
    EXPECT_EQ (bytesOf (second.getMovedAsideFile()), "second");
}

// A named pipe blocked the start for good; what is no regular file is not read.
TEST_F (SettingsFileTest, MovesAsideWhatIsNoRegularFile)
{
    // A FIFO at the settings path; mkfifo returns 0 on success.
    ASSERT_EQ (::mkfifo (settingsPath().getFullPathName().toRawUTF8(), 0600), 0);

    SettingsFile settings (options);
    ASSERT_EQ (movedAside().size(), 1);
    struct stat info
    {
    };
    // lstat shows that the moved item is still the FIFO itself, renamed rather than read.
    ASSERT_EQ (::lstat (movedAside()[0].getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_FALSE (settingsPath().exists());
    EXPECT_TRUE (settings.getNotice().isNotEmpty());
}

TEST_F (SettingsFileTest, NoFileAndAnEmptyFileAreNoCauseForNotice)
{
    {
        // No file at all: no notice, and saveIfNeeded writes nothing because nothing changed.
        SettingsFile settings (options);
        EXPECT_TRUE (settings.getNotice().isEmpty());
        EXPECT_TRUE (settings.saveIfNeeded());
    }
    EXPECT_FALSE (settingsPath().exists());

    // An empty file is treated like a missing one: nothing is moved aside.
    writeBytes (settingsPath(), "");
    SettingsFile settings (options);
    EXPECT_TRUE (settings.getNotice().isEmpty());
    EXPECT_TRUE (movedAside().isEmpty());
}

// JUCE's holder hands "filterState" to MemoryBlock::fromBase64Encoding, which
// allocates what the prefix says: a negative one or 3e9 threw std::bad_alloc.
TEST_F (SettingsFileTest, ARefusedStateKeepsTheOtherKeys)
{
    juce::MemoryBlock state;
    state.append ("VC2!\x05\0\0\0<a/>\0", 13);
    const auto sound = state.toBase64Encoding();
    // toBase64Encoding gives the byte count, a dot, then the characters; characters keeps only the
    // part after the dot.
    const auto characters = sound.fromFirstOccurrenceOf (".", false, false);

    // Only the untouched encoding and the empty "0." are kept. Dropped are a negative or huge
    // count, a count of 14 or 12 against the 13 bytes the characters hold, an extra character, a
    // leading space, a '=' in place of the first character, and a count with no dot.
    const struct
    {
        juce::String text;
        bool kept;
    } cases[] = {
        { sound, true },
        { "0.", true },
        { "-13." + characters, false },
        { "3000000000." + characters, false },
        { "14." + characters, false },
        { "12." + characters, false },
        { "13." + characters + "A", false },
        { " 13." + characters, false },
        { "13." + characters.replaceSection (0, 1, "="), false },
        { "13", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.toStdString());
        auto values = writtenValues();
        values.set ("filterState", c.text);
        writeWithJuce (values);

        SettingsFile settings (options);
        // A bad filterState costs only that key: the file stays where it is, there is no notice,
        // and the other four keys remain.
        EXPECT_TRUE (movedAside().isEmpty());
        EXPECT_TRUE (settings.getNotice().isEmpty());
        EXPECT_EQ (settings.containsKey ("filterState"), c.kept);
        EXPECT_EQ (settings.getAllProperties().size(), c.kept ? 5 : 4);
        EXPECT_EQ (settings.getValue ("windowX"), "100");
    }
}

// A value kept as text that JUCE's holder would read as XML ("audioSetup") is
// read only when the guard admits it.
// (JUCE's own writer hangs on such a value: the file is written here by hand.)
TEST_F (SettingsFileTest, AnXmlValueTheGuardRefusesIsLeftOut)
{
    auto values = writtenValues();
    // Written without audioSetup; that value is then spliced in by hand.
    values.remove ("audioSetup");
    writeWithJuce (values);
    const auto written = bytesOf (settingsPath());
    // The escaped text holds a processing instruction followed by text, which the guard refuses.
    const std::string value = "  <VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP&gt;&lt;?pi x?&gt;text&lt;/DEVICESETUP&gt;\"/>\n";
    // Inserts the line before the first VALUE element so the rest of JUCE's output stays as
    // written; both find calls search the same text and so give the same offset.
    writeBytes (settingsPath(), written.substr (0, written.find ("  <VALUE")) + value + written.substr (written.find ("  <VALUE")));

    SettingsFile settings (options);
    EXPECT_FALSE (settings.containsKey ("audioSetup"));
    EXPECT_EQ (settings.getAllProperties().size(), 4);
    EXPECT_TRUE (movedAside().isEmpty());
}

TEST_F (SettingsFileTest, WritesThroughASymbolicLinkToItsTarget)
{
    const auto target = folder.getFile().getChildFile ("dotfiles/santoor.settings");
    target.getParentDirectory().createDirectory();
    writeWithJuce (writtenValues());
    // The real file moves under dotfiles and a relative link takes its place, so both reading and
    // writing must go through the link.
    ASSERT_TRUE (settingsPath().moveFileTo (target));
    ASSERT_EQ (::symlink ("dotfiles/santoor.settings", settingsPath().getFullPathName().toRawUTF8()), 0);

    SettingsFile settings (options);
    EXPECT_EQ (settings.getValue ("windowX"), "100");
    settings.setValue ("windowX", 5);
    ASSERT_TRUE (settings.save());

    EXPECT_TRUE (settingsPath().isSymbolicLink());
    EXPECT_EQ (readByJuce (target)["windowX"], "5");
    // Only the link and the dotfiles folder may be there; any file left beside the link would make
    // a third entry.
    EXPECT_EQ (folder.getFile().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2)
        << "something appeared beside the link and its folder";
}

TEST_F (SettingsFileTest, KeepsTheModeOfAWritableFile)
{
    writeWithJuce (writtenValues());
    // A mode set on purpose, so the test can check it is unchanged after the save.
    ASSERT_EQ (::chmod (settingsPath().getFullPathName().toRawUTF8(), 0640), 0);

    SettingsFile settings (options);
    settings.setValue ("windowX", 5);
    ASSERT_TRUE (settings.save());
    EXPECT_EQ (modeOf (settingsPath()), "1a0"); // 0640
    EXPECT_EQ (readByJuce (settingsPath())["windowX"], "5");
}

// Read, used, and never written, even by the superuser who may.
TEST_F (SettingsFileTest, LeavesAReadOnlyFileUnwritten)
{
    writeWithJuce (writtenValues());
    ASSERT_EQ (::chmod (settingsPath().getFullPathName().toRawUTF8(), 0444), 0);
    const auto before = bytesOf (settingsPath());

    {
        SettingsFile settings (options);
        EXPECT_EQ (settings.getValue ("windowX"), "100");
        EXPECT_TRUE (settings.getNotice().isEmpty());
        settings.setValue ("windowX", 5);
        // The refusal is reported as a failed save.
        EXPECT_FALSE (settings.save());
    }

    EXPECT_EQ (bytesOf (settingsPath()), before);
    EXPECT_EQ (modeOf (settingsPath()), "124"); // 0444
    EXPECT_EQ (folder.getFile().findChildFiles (juce::File::findFiles, false, "*saving*").size(), 0);
}

TEST_F (SettingsFileTest, WritesTheDelayAfterTheLastChange)
{
    // Shortened from 3000 so the timed save happens within the 5000 wait below.
    options.millisecondsBeforeSaving = 200;
    SettingsFile settings (options);
    settings.setValue ("windowX", 1);
    // Right after the change nothing is written yet: the save waits for the delay.
    EXPECT_FALSE (settingsPath().exists());
    EXPECT_TRUE (lyrelle::test::pumpUntil ([&] { return settingsPath().exists(); }, 5000));
    // After the timed save, the object no longer counts itself as changed.
    EXPECT_FALSE (settings.needsToBeSaved());
    EXPECT_EQ (readByJuce (settingsPath())["windowX"], "1");
}

} // namespace
