#pragma once

#include <juce_core/juce_core.h>

namespace lyrelle
{

// A folder of the user's own for things that only live while a program runs
// (the single-instance lock and pipe, when they cannot be made beside the
// settings): $XDG_RUNTIME_DIR when it is set to such a folder, otherwise a folder
// of the user's under /tmp, made with mode 0700. Either one must be a real folder
// (no symbolic link), owned by the user, that nobody else can enter: one that
// another user made or can write could let them pose as the running instrument.
// An empty File when neither is safe.
juce::File userRuntimeFolder();

// The same, with the environment's value and the temporary folder given.
juce::File userRuntimeFolder (const juce::String& xdgRuntimeDir, const juce::File& temporaryFolder);

} // namespace lyrelle
