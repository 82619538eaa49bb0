#pragma once

#include <juce_core/juce_core.h>

namespace lyrelle::test
{

// A folder of the test's own, deleted with it. CTest runs each test in its own
// process, many at once: a name that was merely free when looked at could be
// taken by a neighbour before it is created, so every folder gets a name of its
// own (the prefix, then a new UUID).
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const juce::String& prefix)
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + juce::Uuid().toString()))
    {
        root.createDirectory();
    }

    ~TemporaryFolder() { root.deleteRecursively(); }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    juce::File operator/ (const juce::String& relativePath) const { return root.getChildFile (relativePath); }

    const juce::File root;
};

} // namespace lyrelle::test
