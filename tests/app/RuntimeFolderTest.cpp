/*
 * Tests userRuntimeFolder, which takes an $XDG_RUNTIME_DIR value and a tmp folder and returns
 * either a folder for the user's runtime files or an empty File. The fixture builds a stand-alone
 * tmp inside a temporary folder with mode 01777, like /tmp, so the real /tmp is never touched.
 * ownFolderInTmp gives the name expected there, which ends in the effective user id. The cases
 * expect a private, real XDG folder to be taken as it is, a new 0700 folder in tmp otherwise, and
 * nothing at all when the name in tmp is held by something that is not safely the user's.
 */
#include "app/RuntimeFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using lyrelle::userRuntimeFolder;

// Uses lstat rather than stat, so a symbolic link reports its own type; a failed call returns 0,
// which makes S_ISDIR false and the masked mode differ from 0700.
mode_t modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode : 0;
}

class RuntimeFolderTest : public ::testing::Test
{
protected:
    RuntimeFolderTest()
    {
        root.getFile().createDirectory();
        tmp.createDirectory();
        ::chmod (tmp.getFullPathName().toRawUTF8(), 01777);
    }

    // Includes the effective uid, so uid 1000 gives vellamor-santoor-1000 and users who share a
    // tmp get different names.
    juce::File ownFolderInTmp() const { return tmp.getChildFile ("vellamor-santoor-" + juce::String ((juce::int64)::geteuid())); }

    // Creates the folder if it is missing and forces mode 0700, so it counts as private.
    juce::File privateFolder (const juce::String& name) const
    {
        const auto folder = root.getFile().getChildFile (name);
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        return folder;
    }

    juce::TemporaryFile root;
    // Declared after root on purpose: members are initialised in declaration order, and tmp's path
    // is taken from root.
    juce::File tmp = root.getFile().getChildFile ("tmp");
};

TEST_F (RuntimeFolderTest, ThePrivateXdgRuntimeFolderIsTaken)
{
    const auto runtime = privateFolder ("run-user");
    EXPECT_EQ (userRuntimeFolder (runtime.getFullPathName(), tmp), runtime);
    EXPECT_FALSE (ownFolderInTmp().exists()) << "nothing is made under /tmp when it is not needed";
}

TEST_F (RuntimeFolderTest, WithoutOneAPrivateFolderIsMadeInTmp)
{
    const auto made = userRuntimeFolder ({}, tmp);
    ASSERT_EQ (made, ownFolderInTmp());
    EXPECT_TRUE (S_ISDIR (modeOf (made)));
    // Masks off the file-type bits so that only the permission bits are compared.
    EXPECT_EQ (modeOf (made) & 0777, 0700u);

    // The next launch finds and takes the same one.
    EXPECT_EQ (userRuntimeFolder ({}, tmp), made);
}

// $XDG_RUNTIME_DIR values that are not a safe folder of the user's: /tmp is used.
TEST_F (RuntimeFolderTest, AnUnsafeXdgRuntimeFolderIsPassedOver)
{
    const auto open = privateFolder ("open");
    ::chmod (open.getFullPathName().toRawUTF8(), 0777);
    // The link points at a folder that is itself private, so being a link is the only thing that
    // can get it refused.
    const auto link = root.getFile().getChildFile ("link");
    ASSERT_TRUE (privateFolder ("target").createSymbolicLink (link, true));

    // A world-writable folder, a link, a relative path and a path that does not exist: for each
    // one the tmp folder must be used instead.
    for (const auto& value : { open.getFullPathName(), link.getFullPathName(), juce::String ("relative/run"),
                               root.getFile().getChildFile ("missing").getFullPathName() })
        EXPECT_EQ (userRuntimeFolder (value, tmp), ownFolderInTmp()) << value;
}

// What someone else may have left at the folder's name in /tmp: never used.
TEST_F (RuntimeFolderTest, AFolderInTmpThatIsNotSafelyTheUsersIsRefused)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
    };

    // Each case builds something at the exact name ownFolderInTmp gives, in place of the user's
    // own folder.
    const Case cases[] = {
        { "open to others", [] (const juce::File& f) { f.createDirectory(); ::chmod (f.getFullPathName().toRawUTF8(), 0755); } },
        { "a symbolic link to a private folder", [this] (const juce::File& f) { privateFolder ("elsewhere").createSymbolicLink (f, true); } },
        { "a file", [] (const juce::File& f) { f.replaceWithText ("x"); } },
        { "another user's", [] (const juce::File& f) {
             f.createDirectory();
             ::chmod (f.getFullPathName().toRawUTF8(), 0700);
             // Hands the folder to the next uid up; the result is not checked because this case
             // runs only as root.
             [[maybe_unused]] const auto changed = ::chown (f.getFullPathName().toRawUTF8(), ::geteuid() + 1, (gid_t) -1);
         } },
    };

    for (const auto& c : cases)
    {
        if (juce::String (c.what) == "another user's" && ::geteuid() != 0)
            continue; // only root can give a folder away

        const auto place = ownFolderInTmp();
        // Clears whatever the previous case left, since every case builds at the same path.
        place.deleteRecursively (false);
        c.make (place);

        // The empty File is the expected answer: neither the planted item nor any other folder is
        // returned.
        EXPECT_EQ (userRuntimeFolder ({}, tmp), juce::File()) << c.what;
    }
}

} // namespace
