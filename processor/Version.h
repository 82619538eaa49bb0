#pragma once

namespace lyrelle
{

// The build's version. CMake's project VERSION is its only source: juce_add_plugin
// hands it to the code as JucePlugin_VersionString (which the plug-in wrappers also
// report to hosts and the application reports as its own), and the VST3 bundle's
// Info.plist is written from the same value.
inline constexpr const char* versionString = JucePlugin_VersionString;

} // namespace lyrelle
