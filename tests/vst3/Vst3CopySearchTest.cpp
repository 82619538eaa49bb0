// The installed-copy search inside the hosted plug-in, where the running code is
// the bundle's own shared object. It runs in the test build of the bundle, whose
// one addition is the probe function that starts the search with folders of the
// test's choosing.

#include "tests/vst3/HostedPlugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

namespace lyrelle::test
{
namespace
{

const char* const probeName = "lyrelleProbeFindOtherInstalledCopy";

struct ProbeReport
{
    bool shown = false;
    juce::String message, tooltip, runningCode;
};

// Asks the plug-in loaded from `bundle` to search `folders` (the product's
// default folders when empty).
ProbeReport search (const juce::File& bundle, const juce::Array<juce::File>& folders)
{
    const auto binary = bundleBinary (bundle);
    // The host has loaded it: this only finds it.
    auto* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
    {
        ADD_FAILURE() << binary.getFullPathName() << " is not loaded";
        return {};
    }

    using Probe = int (*) (const char*, char*, int);
    auto probe = reinterpret_cast<Probe> (::dlsym (handle, probeName));
    ProbeReport report;

    if (probe == nullptr)
    {
        ADD_FAILURE() << binary.getFullPathName() << " has no " << probeName;
    }
    else
    {
        juce::StringArray paths;
        for (const auto& f : folders)
            paths.add (f.getFullPathName());
        const auto list = paths.joinIntoString ("\n");

        std::vector<char> text (1 << 16);
        const int length = probe (folders.isEmpty() ? nullptr : list.toRawUTF8(), text.data(), (int) text.size());
        EXPECT_GE (length, 0);

        const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (text.data(), std::max (length, 0)));
        EXPECT_EQ (lines.size(), 4);
        report = { lines[0] == "1", lines[1], lines[2], lines[3] };
    }

    ::dlclose (handle);
    return report;
}

const juce::String bundleName = "Vellamor Santoor.vst3";

// The running copy (the test build) in one folder, and a copy of the shipped
// bundle in another.
struct InstalledCopies
{
    InstalledCopies()
    {
        EXPECT_TRUE (probeBundle().copyDirectoryTo (running));
        EXPECT_TRUE (shippedBundle().copyDirectoryTo (other));
    }

    TemporaryFolder folder { "lyrelle-vst3-test-" };
    const juce::File running = folder / ("running/" + bundleName);
    const juce::File other = folder / ("other/" + bundleName);
};

TEST (Vst3CopySearch, ShippedBundleHasNoProbe)
{
    HostedPlugin host (shippedBundle());
    ASSERT_NE (host.instance(), nullptr);
    auto* handle = ::dlopen (bundleBinary (shippedBundle()).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE (handle, nullptr);
    EXPECT_EQ (::dlsym (handle, probeName), nullptr);
    EXPECT_NE (::dlsym (handle, "GetPluginFactory"), nullptr);
    ::dlclose (handle);
}

// Any version of the other copy is reported, this build's own included.
TEST (Vst3CopySearch, AnotherCopyInASearchedFolderIsReported)
{
    for (const auto& otherVersion : { juce::String (LYRELLE_PROJECT_VERSION), juce::String ("0.1.12") })
    {
        SCOPED_TRACE (otherVersion);
        InstalledCopies copies;
        const auto plist = copies.other.getChildFile ("Contents/Info.plist");
        ASSERT_TRUE (plist.replaceWithText (plist.loadFileAsString().replace (LYRELLE_PROJECT_VERSION, otherVersion)));

        HostedPlugin host (copies.running);
        ASSERT_NE (host.instance(), nullptr);

        const auto report = search (copies.running, { copies.running.getParentDirectory(), copies.other.getParentDirectory() });
        EXPECT_EQ (report.runningCode, bundleBinary (copies.running).getFullPathName());
        EXPECT_TRUE (report.shown);
        EXPECT_EQ (report.message, expectedMessage (otherVersion, copies.other.getParentDirectory()));
        EXPECT_EQ (report.tooltip, copies.other.getFullPathName());
    }
}

TEST (Vst3CopySearch, TheRunningCopyReachedThroughALinkIsNotReported)
{
    InstalledCopies copies;
    ASSERT_TRUE (copies.other.deleteRecursively());
    ASSERT_TRUE (copies.running.createSymbolicLink (copies.other, true));

    HostedPlugin host (copies.running);
    ASSERT_NE (host.instance(), nullptr);

    const auto report = search (copies.running, { copies.running.getParentDirectory(), copies.other.getParentDirectory() });
    EXPECT_EQ (report.runningCode, bundleBinary (copies.running).getFullPathName());
    EXPECT_FALSE (report.shown);
    EXPECT_EQ (report.message, "");
}

// A host that loads the plug-in through a linked bundle runs the same copy.
TEST (Vst3CopySearch, LoadedThroughALinkTheTargetIsThisCopy)
{
    InstalledCopies copies;
    const auto linked = copies.folder / ("linked/" + bundleName);
    ASSERT_TRUE (linked.getParentDirectory().createDirectory());
    ASSERT_TRUE (copies.running.createSymbolicLink (linked, true));

    HostedPlugin host (linked);
    ASSERT_NE (host.instance(), nullptr);

    const auto report = search (linked, { copies.running.getParentDirectory(), copies.other.getParentDirectory() });
    EXPECT_EQ (report.runningCode, bundleBinary (linked).getFullPathName());
    EXPECT_TRUE (report.shown);
    EXPECT_EQ (report.message, expectedMessage (LYRELLE_PROJECT_VERSION, copies.other.getParentDirectory()));
}

// The product's own folder list: the user's folder is ~/.vst3.
TEST (Vst3CopySearch, DefaultFoldersIncludeTheUsersVst3Folder)
{
    for (const char* system : { "/usr/lib/vst3", "/usr/local/lib/vst3" })
        if (juce::File (system).getChildFile (bundleName).exists())
            GTEST_SKIP() << "a copy is installed in " << system << " on this machine";

    InstalledCopies copies;
    const auto home = copies.folder / "home";
    ASSERT_TRUE (home.getChildFile (".vst3").createDirectory());
    ASSERT_TRUE (copies.other.moveFileTo (home.getChildFile (".vst3/" + bundleName)));

    const juce::String savedHome (std::getenv ("HOME"));
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    HostedPlugin host (copies.running);
    ProbeReport report;
    if (host.instance() != nullptr)
        report = search (copies.running, {});

    ::setenv ("HOME", savedHome.toRawUTF8(), 1);

    EXPECT_TRUE (report.shown);
    EXPECT_EQ (report.message, expectedMessage (LYRELLE_PROJECT_VERSION, home.getChildFile (".vst3")));
}

} // namespace
} // namespace lyrelle::test
