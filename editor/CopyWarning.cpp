#include "editor/CopyWarning.h"

#include "editor/Typefaces.h"
#include "processor/Version.h"

#include <sys/stat.h>

namespace lyrelle
{

namespace
{

const char* const helpPage = "https://santoor.vellamor.audio/help";

// The plug-in bundle that holds the running code: the running file itself or
// the nearest folder above it named like a bundle. None when the root is
// reached first.
juce::File findOwnBundle (juce::File f)
{
    for (;;)
    {
        const auto parent = f.getParentDirectory();

        if (parent == f)
            return {};

        if (f.hasFileExtension ("component;vst3;clap"))
            return f;

        f = parent;
    }
}

bool sameFileSystemEntry (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0
           && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

// A candidate is this copy when one level of symbolic link resolved on each
// side gives the same path. Linux setups often reach a plug-in folder through
// a linked folder or a chain of links, which that comparison takes for another
// copy; the same device and inode say it is this one as well.
bool isThisCopy (const juce::File& candidate, const juce::File& bundle)
{
    return candidate.getLinkedTarget() == bundle.getLinkedTarget()
           || sameFileSystemEntry (candidate, bundle);
}

// The value of CFBundleShortVersionString in the bundle's Contents/Info.plist,
// trimmed; empty when the file, its dict or the key is missing or unreadable.
juce::String bundleVersion (const juce::File& bundle)
{
    const auto plist = juce::XmlDocument (bundle.getChildFile ("Contents/Info.plist")).getDocumentElement();

    if (plist == nullptr)
        return {};

    const auto* dict = plist->getChildByName ("dict");

    if (dict == nullptr)
        return {};

    for (const auto* e = dict->getFirstChildElement(); e != nullptr; e = e->getNextElement())
    {
        if (e->hasTagName ("key") && e->getAllSubText() == "CFBundleShortVersionString")
        {
            const auto* value = e->getNextElement();
            return value != nullptr ? value->getAllSubText().trim() : juce::String();
        }
    }

    return {};
}

juce::String warningText (const juce::File& otherCopy, const juce::String& version)
{
    juce::String text ("Another copy of the santoor");

    if (version.isNotEmpty())
        text << " (" << version << ")";

    text << " is installed in " << otherCopy.getParentDirectory().getFullPathName()
         << ". Your music software may load it instead of this one (" << versionString << ").";
    return text;
}

} // namespace

//==============================================================================
CopyWarning::CopyWarning()
{
    message.setFont (gui::font (1, 13.0f));
    message.setColour (juce::Label::textColourId, juce::Colour (0xffe9dcc8));
    message.setJustificationType (juce::Justification::centredLeft);
    message.setMinimumHorizontalScale (0.8f);

    link.setButtonText ("How to fix");
    link.setURL (juce::URL (helpPage));
    link.setFont (gui::font (2, 13.0f), false, juce::Justification::centred);
    link.setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xffd8a660));

    dismiss.setTitle ("Dismiss");
    dismiss.onClick = [this] { setVisible (false); };

    addAndMakeVisible (message);
    addAndMakeVisible (link);
    addAndMakeVisible (dismiss);
}

CopyWarning::~CopyWarning()
{
    dismiss.onClick = nullptr;
}

void CopyWarning::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (0.5f);

    g.setColour (juce::Colour (0xeb17110d));
    g.fillRoundedRectangle (area, 10.0f);
    g.setColour (juce::Colour (0x99d8a660));
    g.drawRoundedRectangle (area, 10.0f, 1.0f);
}

void CopyWarning::resized()
{
    auto inner = getLocalBounds().reduced (14, 6);

    dismiss.setBounds (inner.removeFromRight (28).withSizeKeepingCentre (28, 28));
    link.setBounds (inner.removeFromRight (100));
    message.setBounds (inner);
}

//==============================================================================
juce::Array<juce::File> defaultPluginFolders()
{
    return { juce::File ("/usr/lib/vst3"),
             juce::File ("/usr/local/lib/vst3"),
             juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3") };
}

void findOtherInstalledCopy (CopyWarning& warning, const juce::Array<juce::File>& pluginFolders, const juce::File& runningCode)
{
    const auto bundle = findOwnBundle (runningCode);

    if (bundle == juce::File())
        return;

    for (const auto& folder : pluginFolders)
    {
        const auto candidate = folder.getChildFile (bundle.getFileName());

        if (candidate.getFullPathName().isEmpty() || ! candidate.isDirectory() || isThisCopy (candidate, bundle))
            continue;

        warning.message.setText (warningText (candidate, bundleVersion (candidate)), juce::dontSendNotification);
        warning.message.setTooltip (candidate.getFullPathName());
        warning.setVisible (true);
        return;
    }
}

} // namespace lyrelle
