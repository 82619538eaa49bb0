// The copy-search probe: built only into the test build of the VST3 bundle
// (never into the shipped one), so that the host test can run the installed-copy
// search inside a hosted plug-in, where the running code is the bundle's own
// shared object, with search folders of its choosing.
//
// The host and the plug-in each carry their own copy of JUCE, so nothing but
// plain C data crosses between them.

#include "editor/CopyWarning.h"
#include "tests/editor/CopyWarningTestAccess.h"

#include <cstring>

namespace
{

// "1" or "0" (banner shown), the message, its tooltip and the running code's
// file, one per line.
juce::String runSearch (const char* folders)
{
    lyrelle::CopyWarning warning;

    if (folders == nullptr)
    {
        lyrelle::findOtherInstalledCopy (warning);
    }
    else
    {
        juce::Array<juce::File> list;

        for (const auto& path : juce::StringArray::fromLines (juce::String::fromUTF8 (folders)))
            if (path.isNotEmpty())
                list.add (juce::File (path));

        lyrelle::findOtherInstalledCopy (warning, list);
    }

    auto& message = lyrelle::CopyWarningTestAccess::message (warning);
    return juce::StringArray { warning.isVisible() ? "1" : "0",
                               message.getText(),
                               message.getTooltip(),
                               juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName() }
        .joinIntoString ("\n");
}

} // namespace

// Runs the search on the plug-in's message thread over the folders given one
// per line (UTF-8), or over the product's default folders when `folders` is
// null, and writes the report, zero-terminated, into `report`. Returns the
// report's length in bytes, or -1 when it did not fit.
extern "C" __attribute__ ((visibility ("default"))) int lyrelleProbeFindOtherInstalledCopy (const char* folders, char* report, int capacity)
{
    struct Search
    {
        const char* folders;
        juce::String result;
    } search { folders, {} };

    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* context) -> void* {
            auto& s = *static_cast<Search*> (context);
            s.result = runSearch (s.folders);
            return nullptr;
        },
        &search);

    const auto* utf8 = search.result.toRawUTF8();
    const auto length = (int) std::strlen (utf8);

    if (report == nullptr || length + 1 > capacity)
        return -1;

    std::memcpy (report, utf8, (size_t) length + 1);
    return length;
}
