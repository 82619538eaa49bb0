#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lyrelle
{

struct CopyWarningTestAccess;

// A rounded banner across the editor that says another copy of the plug-in is
// installed where a host may load it instead of this one. It starts hidden;
// only findOtherInstalledCopy shows it, and its "x" hides it for good.
class CopyWarning : public juce::Component
{
public:
    CopyWarning();
    ~CopyWarning() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    friend struct CopyWarningTestAccess;
    friend void findOtherInstalledCopy (CopyWarning&, const juce::Array<juce::File>&, const juce::File&);

    juce::Label message;
    juce::HyperlinkButton link;
    juce::TextButton dismiss { "x" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CopyWarning)
};

// The plug-in folders searched for another copy, system folders first:
// /usr/lib/vst3, /usr/local/lib/vst3, then ~/.vst3.
juce::Array<juce::File> defaultPluginFolders();

// Finds the plug-in bundle that holds the running code and looks for another
// bundle of the same file name in each plug-in folder, in order. The first one
// that is not this very copy (through symbolic links too) fills the banner with
// its version and folder and shows it. Does nothing when the running code is not
// inside a bundle (as in the standalone application) or no other copy is found.
// Message thread only.
void findOtherInstalledCopy (CopyWarning& warning,
                             const juce::Array<juce::File>& pluginFolders = defaultPluginFolders(),
                             const juce::File& runningCode = juce::File::getSpecialLocation (juce::File::currentExecutableFile));

} // namespace lyrelle
