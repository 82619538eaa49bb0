#include "app/RuntimeFolder.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace lyrelle
{

namespace
{
bool isPrivateFolder (const juce::File& folder)
{
    struct stat info
    {
    };

    return ::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0
           && S_ISDIR (info.st_mode)
           && info.st_uid == ::geteuid()
           && (info.st_mode & 077) == 0;
}
} // namespace

juce::File userRuntimeFolder()
{
    return userRuntimeFolder (juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {}), juce::File ("/tmp"));
}

juce::File userRuntimeFolder (const juce::String& xdgRuntimeDir, const juce::File& temporaryFolder)
{
    if (juce::File::isAbsolutePath (xdgRuntimeDir) && isPrivateFolder (juce::File (xdgRuntimeDir)))
        return juce::File (xdgRuntimeDir);

    // The temporary folder is sticky: once the folder is ours, nobody else can
    // rename or replace it, so what is checked here stays true.
    const auto folder = temporaryFolder.getChildFile ("vellamor-santoor-" + juce::String ((juce::int64)::geteuid()));

    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return {};

    return isPrivateFolder (folder) ? folder : juce::File();
}

} // namespace lyrelle
