/*
 * Tests the search for another installed copy of the plug-in and the CopyWarning banner that
 * reports it. Each search test builds bundle folders under its own temporary root with
 * Installation. It then calls findOtherInstalledCopy with a list of folders and the path of the
 * running code, and reads the banner's visibility, message and tooltip through
 * CopyWarningTestAccess. The cases cover how the other copy's version is read from its Info.plist,
 * which candidates are passed over (the running copy itself, also through links, other names or
 * formats), the order of the folders, and how the bundle is found above the running code. The
 * banner tests check its children, its layout at fixed sizes and the pixels it paints.
 */
#include "editor/CopyWarning.h"
#include "tests/editor/CopyWarningTestAccess.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace lyrelle
{
namespace
{

using Access = CopyWarningTestAccess;

// Default name for both bundles; ShowsNothingWithoutAnotherCopy shows that a candidate whose file
// name differs from the running bundle's, in case or extension, is not reported.
const juce::String bundleName = "Vellamor Santoor.vst3";

// A minimal Info.plist whose CFBundleShortVersionString holds the given text, laid out one element
// per line, as the search's normal input.
juce::String plistWithVersion (const juce::String& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleName</key>\n  <string>Vellamor Santoor</string>\n"
           "  <key>CFBundleShortVersionString</key>\n  <string>"
           + version
           + "</string>\n</dict>\n</plist>\n";
}

// Plug-in folders in a temporary folder of the test's own. The running code
// is a stand-in for the bundle's shared object; the search only looks at paths.
class Installation : public test::TemporaryFolder
{
public:
    // Each Installation gets a root of its own, so the cases of one loop, each building a fresh
    // Installation, never see each other's bundles.
    Installation() : TemporaryFolder ("lyrelle-copy-warning-test-") {}

    juce::File folder (const juce::String& name) const
    {
        // Creates the folder on demand and returns it even when it already exists, so a test can
        // search a folder that holds no bundle, such as "system".
        auto f = root.getChildFile (name);
        f.createDirectory();
        return f;
    }

    // A bundle in the folder; with a version line in its Info.plist unless `plist` says otherwise.
    juce::File addBundle (const juce::String& folderName, const juce::String& plist, const juce::String& name = bundleName) const
    {
        auto bundle = folder (folderName).getChildFile (name);
        // The bundle is a directory with an architecture subfolder, so the running-code path can
        // point two levels inside it.
        bundle.getChildFile ("Contents/x86_64-linux").createDirectory();
        bundle.getChildFile ("Contents/x86_64-linux/Vellamor Santoor.so").replaceWithText ("not really code");
        // An empty plist leaves Info.plist out entirely, which the "no Info.plist" case relies on.
        if (plist.isNotEmpty())
            bundle.getChildFile ("Contents/Info.plist").replaceWithText (plist);
        return bundle;
    }

    static juce::File codeIn (const juce::File& bundle)
    {
        // Must match the file addBundle writes, so the path passed as running code exists.
        return bundle.getChildFile ("Contents/x86_64-linux/Vellamor Santoor.so");
    }
};

juce::String expectedMessage (const juce::String& versionPart, const juce::File& folder)
{
    // versionPart is either " (x.y.z)" or empty when no version could be read; the folder is the
    // other copy's parent; the last parenthesis always carries this build's own version.
    return "Another copy of the santoor" + versionPart + " is installed in " + folder.getFullPathName()
           + ". Your music software may load it instead of this one (" LYRELLE_PROJECT_VERSION ").";
}

//==============================================================================
TEST (CopyWarningSearch, ReportsAnotherCopyWithItsVersionAndFolder)
{
    Installation install;
    // The running bundle lies in "running", which is never in the search list below, so only the
    // copy in "user" can be found; "system" is searched first but holds nothing.
    const auto running = install.addBundle ("running", plistWithVersion (LYRELLE_PROJECT_VERSION));
    const auto other = install.addBundle ("user", plistWithVersion ("0.1.12"));

    CopyWarning warning;
    findOtherInstalledCopy (warning, { install.folder ("system"), install.folder ("user") }, Installation::codeIn (running));

    EXPECT_TRUE (warning.isVisible());
    // The message names the folder holding the copy, while the tooltip gives the full path of the
    // bundle itself.
    EXPECT_EQ (Access::message (warning).getText(), expectedMessage (" (0.1.12)", other.getParentDirectory()));
    EXPECT_EQ (Access::message (warning).getTooltip(), other.getFullPathName());
}

// What the banner shows for each Info.plist of the other copy: its version, or
// none at all when the version cannot be read.
TEST (CopyWarningSearch, VersionFromTheOtherCopysInfoPlist)
{
    // Hand-written plists start from this prefix, so they can vary spacing, case and element order
    // away from plistWithVersion's layout.
    const juce::String dict = "<?xml version=\"1.0\"?><plist><dict>";
    const struct
    {
        const char* what;
        juce::String plist;
        const char* versionPart;
    } cases[] = {
        { "plain", plistWithVersion ("0.1.12"), " (0.1.12)" },
        { "same version as this one", plistWithVersion (LYRELLE_PROJECT_VERSION), " (" LYRELLE_PROJECT_VERSION ")" },
        { "newer", plistWithVersion ("2.0.0"), " (2.0.0)" },
        { "white space trimmed", dict + "<key>CFBundleShortVersionString</key><string>\n  0.1.7 \t</string></dict></plist>", " (0.1.7)" },
        { "key tag in other case", dict + "<KEY>CFBundleShortVersionString</KEY><string>0.1.8</string></dict></plist>", " (0.1.8)" },
        { "first key wins",
          dict + "<key>CFBundleShortVersionString</key><string>0.1.9</string><key>CFBundleShortVersionString</key><string>0.9.9</string></dict></plist>",
          " (0.1.9)" },
        { "key name in other case", dict + "<key>cfbundleshortversionstring</key><string>0.1.8</string></dict></plist>", "" },
        { "key is the last element", dict + "<key>CFBundleName</key><string>x</string><key>CFBundleShortVersionString</key></dict></plist>", "" },
        { "no version key", dict + "<key>CFBundleName</key><string>x</string></dict></plist>", "" },
        { "no dict", "<?xml version=\"1.0\"?><plist><array/></plist>", "" },
        { "not XML", "CFBundleShortVersionString = 0.1.12", "" },
        { "no Info.plist", "", "" },
    };

    // Each case gets a fresh root with the running copy at this build's version, so the "same
    // version" case shows that an equal version is still reported.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Installation install;
        const auto running = install.addBundle ("running", plistWithVersion (LYRELLE_PROJECT_VERSION));
        const auto other = install.addBundle ("user", c.plist);

        CopyWarning warning;
        // Only "user" is searched, so the single candidate is the bundle built from c.plist.
        findOtherInstalledCopy (warning, { install.folder ("user") }, Installation::codeIn (running));

        // Visible in every case, including an unreadable or missing plist: a copy is reported even
        // when its version is unknown, and only the version part disappears.
        EXPECT_TRUE (warning.isVisible());
        EXPECT_EQ (Access::message (warning).getText(), expectedMessage (c.versionPart, other.getParentDirectory()));
    }
}

// Cases where nothing is shown: no bundle, this very copy, or no usable candidate.
TEST (CopyWarningSearch, ShowsNothingWithoutAnotherCopy)
{
    // Holds what a case's arrange step may change: runningCode and folders are writable so a case
    // can replace them, while install and running stay fixed.
    struct Setup
    {
        const Installation& install;
        const juce::File running;
        juce::File runningCode;
        juce::Array<juce::File> folders;

        // Goes through Installation::folder, so the "user" directory exists before a case writes
        // into it.
        juce::File user() const { return install.folder ("user"); }
    };

    const struct
    {
        const char* what;
        std::function<void (Setup&)> arrange;
    } cases[] = {
        { "empty folders", [] (Setup&) {} },
        { "a plain file of that name",
          [] (Setup& s) { EXPECT_TRUE (s.user().getChildFile (bundleName).replaceWithText ("a file, not a bundle")); } },
        { "the running copy's own folder in the list",
          [] (Setup& s) { s.folders.add (s.running.getParentDirectory()); } },
        { "the running copy through a link",
          [] (Setup& s) { EXPECT_TRUE (s.running.createSymbolicLink (s.user().getChildFile (bundleName), true)); } },
        { "the running copy through a link to a link",
          [] (Setup& s) {
              // Builds a chain: links/first.vst3 points at the running bundle and user's bundle
              // name points at first.vst3, so the search has to follow two links to see it is the
              // running copy.
              const auto first = s.install.folder ("links").getChildFile ("first.vst3");
              EXPECT_TRUE (s.running.createSymbolicLink (first, true));
              EXPECT_TRUE (first.createSymbolicLink (s.user().getChildFile (bundleName), true));
          } },
        { "the running copy through a linked plug-in folder",
          [] (Setup& s) {
              const auto linked = s.install.root.getChildFile ("linked");
              // "linked" is a link to the running bundle's folder; adding it to the list puts the
              // running bundle in front of the search under another path.
              EXPECT_TRUE (s.running.getParentDirectory().createSymbolicLink (linked, true));
              s.folders.add (linked);
          } },
        { "a name that differs in case",
          [] (Setup& s) { s.install.addBundle ("user", plistWithVersion ("0.1.12"), "vellamor santoor.vst3"); } },
        { "another format",
          [] (Setup& s) { s.install.addBundle ("user", plistWithVersion ("0.1.12"), "Vellamor Santoor.clap"); } },
        { "running code outside any bundle, as in the standalone application",
          [] (Setup& s) {
              s.install.addBundle ("user", plistWithVersion ("0.1.12"));
              // The running code is a plain file in "bin" with no bundle above it; the copy in
              // "user" exists, yet nothing may be reported.
              s.runningCode = s.install.folder ("bin").getChildFile ("Vellamor Santoor");
              EXPECT_TRUE (s.runningCode.replaceWithText ("not really code"));
          } },
        { "a folder that does not exist",
          [] (Setup& s) { s.folders = { s.install.root.getChildFile ("missing") }; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Installation install;
        const auto running = install.addBundle ("running", plistWithVersion (LYRELLE_PROJECT_VERSION));
        // The defaults every case starts from: running code inside the running bundle, and the
        // list "system" then "user", both empty unless arrange fills them.
        Setup setup { install, running, Installation::codeIn (running), { install.folder ("system"), install.folder ("user") } };
        c.arrange (setup);

        CopyWarning warning;
        findOtherInstalledCopy (warning, setup.folders, setup.runningCode);

        EXPECT_FALSE (warning.isVisible());
        // The message stays empty when nothing is found, not only hidden.
        EXPECT_EQ (Access::message (warning).getText(), "");
    }
}

// System folders come first: whichever copy runs, the first other one is named.
TEST (CopyWarningSearch, FoldersAreSearchedInOrder)
{
    Installation install;
    const auto system = install.addBundle ("system", plistWithVersion ("0.1.1"));
    const auto local = install.addBundle ("local", plistWithVersion ("0.1.2"));
    const auto user = install.addBundle ("user", plistWithVersion ("0.1.3"));
    // Every bundle lies in a searched folder, so each case must skip the running one and name the
    // first other in list order.
    const juce::Array<juce::File> folders { system.getParentDirectory(), local.getParentDirectory(), user.getParentDirectory() };

    const struct
    {
        juce::File running;
        juce::File reported;
        const char* versionPart;
    } cases[] = {
        { system, local, " (0.1.2)" },
        { local, system, " (0.1.1)" },
        { user, system, " (0.1.1)" },
    };

    // Running the system copy names the local one (0.1.2); running the local or user copy names
    // the system one (0.1.1), the first folder in the list.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.running.getFullPathName());
        CopyWarning warning;
        findOtherInstalledCopy (warning, folders, Installation::codeIn (c.running));
        EXPECT_TRUE (warning.isVisible());
        EXPECT_EQ (Access::message (warning).getText(), expectedMessage (c.versionPart, c.reported.getParentDirectory()));
        EXPECT_EQ (Access::message (warning).getTooltip(), c.reported.getFullPathName());
    }
}

// The running code may be the bundle itself or lie at any depth inside it; the
// bundle's extension is recognised in any case.
TEST (CopyWarningSearch, FindsTheBundleAboveTheRunningCode)
{
    // The upper-case ".VST3" checks that the extension is matched in any case; ".clap" and
    // ".component" check the other formats.
    for (const auto& name : { juce::String ("Vellamor Santoor.vst3"), juce::String ("Vellamor Santoor.VST3"),
                              juce::String ("Vellamor Santoor.clap"), juce::String ("Vellamor Santoor.component") })
    {
        SCOPED_TRACE (name);
        Installation install;
        // The running bundle has no Info.plist; the search needs only the other copy's.
        const auto running = install.addBundle ("running", {}, name);
        const auto other = install.addBundle ("user", plistWithVersion ("0.1.4"), name);

        // The bundle directory itself, the shared object two levels down and "Contents" one level
        // down must all lead to the same bundle and so report the same copy.
        for (const auto& code : { running, Installation::codeIn (running), running.getChildFile ("Contents") })
        {
            CopyWarning warning;
            findOtherInstalledCopy (warning, { other.getParentDirectory() }, code);
            EXPECT_TRUE (warning.isVisible()) << code.getFullPathName();
            EXPECT_EQ (Access::message (warning).getTooltip(), other.getFullPathName());
        }
    }
}

TEST (CopyWarningSearch, DefaultFoldersAreTheSystemsThenTheUsers)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::Array<juce::File> expected { juce::File ("/usr/lib/vst3"), juce::File ("/usr/local/lib/vst3"),
                                             home.getChildFile (".vst3") };
    // The whole array is compared, so the order counts: the two system folders first, then the
    // user's folder under the home directory.
    EXPECT_EQ (defaultPluginFolders(), expected);
}

//==============================================================================
TEST (CopyWarningBanner, StartsHiddenAndItsXHidesItAgain)
{
    Installation install;
    // The running bundle has no Info.plist, so the banner shows without a version part.
    const auto running = install.addBundle ("running", {});
    install.addBundle ("user", plistWithVersion ("0.1.12"));

    CopyWarning warning;
    // The banner starts hidden while each of its children is visible, so showing the banner alone
    // reveals them all.
    EXPECT_FALSE (warning.isVisible());
    for (auto* child : warning.getChildren())
        EXPECT_TRUE (child->isVisible());

    findOtherInstalledCopy (warning, { install.folder ("user") }, Installation::codeIn (running));
    ASSERT_TRUE (warning.isVisible());

    // triggerClick delivers the click through JUCE's message loop, so the loop runs for up to 50
    // ms before the banner can be hidden.
    Access::dismiss (warning).triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (warning.isVisible());
}

TEST (CopyWarningBanner, ChildrenAndTheirTexts)
{
    CopyWarning warning;
    // The index order is also the drawing order: message at the back, the "x" in front.
    EXPECT_EQ (warning.getNumChildComponents(), 3);
    EXPECT_EQ (warning.getChildComponent (0), &Access::message (warning));
    EXPECT_EQ (warning.getChildComponent (1), &Access::link (warning));
    EXPECT_EQ (warning.getChildComponent (2), &Access::dismiss (warning));

    EXPECT_EQ (Access::link (warning).getButtonText(), "How to fix");
    const auto url = Access::link (warning).getURL();
    // Only the scheme and the sub-path are checked, not the host.
    EXPECT_EQ (url.getScheme(), "https");
    EXPECT_EQ (url.getSubPath(), "help");
    EXPECT_EQ (Access::dismiss (warning).getButtonText(), "x");
    EXPECT_EQ (Access::dismiss (warning).getTitle(), "Dismiss");
    // The label is blank until a search reports a copy.
    EXPECT_EQ (Access::message (warning).getText(), "");
    EXPECT_EQ (Access::message (warning).getFont().getTypefaceName(), "Inter");
    EXPECT_FLOAT_EQ (Access::message (warning).getFont().getHeight(), 13.0f);
}

TEST (CopyWarningBanner, LayoutAtItsSizeAndWhenTooSmall)
{
    const struct
    {
        int width, height;
        // Expected bounds for the dismiss button, the link and the message, in banner coordinates.
        juce::Rectangle<int> dismiss, link, message;
    } cases[] = {
        { 952, 44, { 910, 8, 28, 28 }, { 810, 6, 100, 32 }, { 14, 6, 796, 32 } },
        { 100, 20, { 58, -4, 28, 28 }, { 14, 6, 44, 8 }, { 14, 6, 0, 8 } },
        { 20, 8, { 0, -8, 28, 28 }, { 14, 6, 0, 0 }, { 14, 6, 0, 0 } },
    };

    // At 952 x 44, margins of 14 and 6 leave a strip 924 x 32 from x 14; the 28 x 28 "x" sits at
    // its right end, centred on it (x 910, y 8), the link takes the next 100 (x 810) and the
    // message the 796 left. At 100 x 20 the strip is 72 x 8, so the "x" overflows upward (y -4),
    // the link gets only 44 and the message 0. At 20 x 8 the strip is empty and only the "x" keeps
    // its size.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        CopyWarning warning;
        warning.setSize (c.width, c.height);
        EXPECT_EQ (Access::dismiss (warning).getBounds(), c.dismiss);
        EXPECT_EQ (Access::link (warning).getBounds(), c.link);
        EXPECT_EQ (Access::message (warning).getBounds(), c.message);
    }
}

TEST (CopyWarningBanner, PaintsARoundedDarkPanelWithAGoldEdge)
{
    CopyWarning warning;
    warning.setSize (952, 44);
    // The image starts fully transparent, so any alpha left at a pixel comes from the banner's own
    // painting.
    juce::Image image (juce::Image::ARGB, 952, 44, true);
    {
        juce::Graphics g (image);
        warning.paintEntireComponent (g, false);
    }

    // The rounded corner leaves the very corner empty.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    // The opposite corner is checked as well, so both ends of the panel are rounded.
    EXPECT_EQ (image.getPixelAt (951, 43).getAlpha(), 0);

    // Inside: the panel colour (nothing else is drawn where the message is blank).
    const auto inside = image.getPixelAt (400, 22);
    // A tolerance of 2 allows for rounding when the translucent panel colour is blended into the
    // image.
    EXPECT_NEAR (inside.getAlpha(), 0xeb, 2);
    EXPECT_NEAR (inside.getRed(), 0x17, 2);
    EXPECT_NEAR (inside.getGreen(), 0x11, 2);
    EXPECT_NEAR (inside.getBlue(), 0x0d, 2);

    // On the top edge, the gold line over the panel: more red than the panel.
    const auto edge = image.getPixelAt (400, 0);
    // At the top row the gold edge is drawn over the panel, so its red exceeds the panel's by more
    // than 40 and exceeds its own blue.
    EXPECT_GT (edge.getRed(), inside.getRed() + 40);
    EXPECT_GT (edge.getRed(), edge.getBlue());
}

} // namespace
} // namespace lyrelle
