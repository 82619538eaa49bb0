// The plug-in's own editor opened by the host in a window of its own, under the
// test's X server, as a host opens it: JUCE's VST3 hosting embeds the plug-in's
// view and runs its events through the host's run loop.

#include "tests/support/WindowTestSupport.h"
#include "tests/vst3/HostedPlugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

namespace lyrelle::test
{
namespace
{

const juce::String bundleName = "Vellamor Santoor.vst3";

// The host's window around the plug-in's editor.
struct OpenEditor
{
    explicit OpenEditor (HostedPlugin& host)
        : editor (host.instance()->createEditorIfNeeded())
    {
        if (editor == nullptr)
        {
            ADD_FAILURE() << "the plug-in made no editor";
            return;
        }

        window = std::make_unique<TestWindow> (*editor, juce::Point<int> (40, 40));
        pumpMessages (1000);
    }

    ~OpenEditor()
    {
        window.reset();
        editor.reset();
        pumpMessages (100);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<TestWindow> window;
};

struct EditorReport
{
    int editors = 0;
    int width = 0, height = 0;
    bool bannerShown = false;
    juce::String message, tooltip;
};

// What the plug-in's open editor shows, read inside the test build of the bundle.
EditorReport describeOpenEditors (const juce::File& bundle)
{
    const auto binary = bundleBinary (bundle);
    auto* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
    {
        ADD_FAILURE() << binary.getFullPathName() << " is not loaded";
        return {};
    }

    using Probe = int (*) (char*, int);
    auto probe = reinterpret_cast<Probe> (::dlsym (handle, "lyrelleProbeDescribeOpenEditors"));
    EditorReport report;

    if (probe == nullptr)
    {
        ADD_FAILURE() << "no editor probe in " << binary.getFullPathName();
    }
    else
    {
        std::vector<char> text (1 << 16);
        const int length = probe (text.data(), (int) text.size());
        EXPECT_GE (length, 0);
        const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (text.data(), std::max (length, 0)));
        report.editors = lines[0].getIntValue();
        report.width = lines[1].upToFirstOccurrenceOf (" ", false, false).getIntValue();
        report.height = lines[1].fromFirstOccurrenceOf (" ", false, false).getIntValue();
        report.bannerShown = lines[2] == "1";
        report.message = lines[3];
        report.tooltip = lines[4];
    }

    ::dlclose (handle);
    return report;
}

bool copyInstalledSystemWide()
{
    for (const char* system : { "/usr/lib/vst3", "/usr/local/lib/vst3" })
        if (juce::File (system).getChildFile (bundleName).exists())
            return true;

    return false;
}

// HOME for the plug-in while a test runs: its editor searches the user's
// folder, ~/.vst3, with the product's own folder list.
class ScopedHome
{
public:
    explicit ScopedHome (const juce::File& home) : saved (std::getenv ("HOME"))
    {
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome() { ::setenv ("HOME", saved.toRawUTF8(), 1); }

private:
    const juce::String saved;
};

TEST (Vst3Editor, TheHostOpensThePlugInsOwnEditorAtItsStoredScale)
{
    HostedPlugin host (shippedBundle());
    ASSERT_NE (host.instance(), nullptr);
    ASSERT_TRUE (host.instance()->hasEditor());

    OpenEditor open (host);
    ASSERT_NE (open.editor, nullptr);
    EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (open.editor.get()), nullptr);

    // 0.8 with the keyboard shown, the state a fresh instrument starts in.
    EXPECT_EQ (open.editor->getWidth(), 800);
    EXPECT_EQ (open.editor->getHeight(), 608);

    // The plug-in draws in the host's window: its header and its background.
    const auto shot = grabScreen (*open.editor, juce::File (LYRELLE_SCREENSHOT_FOLDER).getChildFile ("hosted-editor.png"));
    ASSERT_TRUE (shot.isValid());
    const auto near = [] (juce::Colour a, juce::uint32 b) {
        const juce::Colour c (b);
        return std::abs (a.getRed() - c.getRed()) <= 6 && std::abs (a.getGreen() - c.getGreen()) <= 6
               && std::abs (a.getBlue() - c.getBlue()) <= 6;
    };
    EXPECT_TRUE (near (shot.getPixelAt (560, 24), 0xff1c1510)) << shot.getPixelAt (560, 24).toDisplayString (false);
    EXPECT_TRUE (near (shot.getPixelAt (180, 416), 0xff17110d)) << shot.getPixelAt (180, 416).toDisplayString (false);
}

struct InstalledCopies
{
    InstalledCopies()
    {
        EXPECT_TRUE (probeBundle().copyDirectoryTo (running));
        EXPECT_TRUE (userFolder.createDirectory());
    }

    TemporaryFolder folder { "lyrelle-vst3-test-" };
    const juce::File running = folder / ("running/" + bundleName);
    const juce::File home = folder / "home";
    const juce::File userFolder = home.getChildFile (".vst3");
    const juce::File userCopy = userFolder.getChildFile (bundleName);
};

// Another copy in ~/.vst3, of an older version or of this very one: the
// editor's banner says so and names its folder.
TEST (Vst3Editor, TheBannerShowsWhenAnotherCopyIsInstalledInASearchedFolder)
{
    if (copyInstalledSystemWide())
        GTEST_SKIP() << "a copy is installed system-wide on this machine";

    for (const juce::String otherVersion : { "0.1.12", LYRELLE_PROJECT_VERSION })
    {
        SCOPED_TRACE (otherVersion);
        InstalledCopies copies;
        ASSERT_TRUE (shippedBundle().copyDirectoryTo (copies.userCopy));
        const auto plist = copies.userCopy.getChildFile ("Contents/Info.plist");
        ASSERT_TRUE (plist.replaceWithText (plist.loadFileAsString().replace (LYRELLE_PROJECT_VERSION, otherVersion)));

        const ScopedHome home (copies.home);
        HostedPlugin host (copies.running);
        ASSERT_NE (host.instance(), nullptr);
        OpenEditor open (host);

        const auto report = describeOpenEditors (copies.running);
        EXPECT_EQ (report.editors, 1);
        EXPECT_EQ (report.width, 800);
        EXPECT_TRUE (report.bannerShown);
        EXPECT_EQ (report.message, expectedMessage (otherVersion, copies.userFolder));
        EXPECT_EQ (report.tooltip, copies.userCopy.getFullPathName());

        if (otherVersion == "0.1.12")
            grabScreen (*open.editor, juce::File (LYRELLE_SCREENSHOT_FOLDER).getChildFile ("hosted-editor-banner.png"));
    }
}

TEST (Vst3Editor, NoBannerForTheSameCopyThroughALinkOrForNoOtherCopy)
{
    if (copyInstalledSystemWide())
        GTEST_SKIP() << "a copy is installed system-wide on this machine";

    for (const bool linked : { true, false })
    {
        SCOPED_TRACE (linked ? "~/.vst3 links to the running copy" : "~/.vst3 is empty");
        InstalledCopies copies;
        if (linked)
        {
            ASSERT_TRUE (copies.running.createSymbolicLink (copies.userCopy, true));
        }

        const ScopedHome home (copies.home);
        HostedPlugin host (copies.running);
        ASSERT_NE (host.instance(), nullptr);
        OpenEditor open (host);

        const auto report = describeOpenEditors (copies.running);
        EXPECT_EQ (report.editors, 1);
        EXPECT_FALSE (report.bannerShown);
        EXPECT_EQ (report.message, "");
    }
}

} // namespace
} // namespace lyrelle::test
