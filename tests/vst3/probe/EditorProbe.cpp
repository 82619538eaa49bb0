// The editor probe: built only into the test build of the VST3 bundle. It
// reports what the plug-in's open editor shows, from inside the plug-in (the
// host sees the editor only as a window of another toolkit copy).

#include "editor/CopyWarning.h"
#include "editor/LyrelleSantoorEditor.h"
#include "tests/editor/CopyWarningTestAccess.h"

#include <cstring>

namespace
{

template <typename Type>
Type* findInside (juce::Component& parent)
{
    if (auto* found = dynamic_cast<Type*> (&parent))
        return found;

    for (auto* child : parent.getChildren())
        if (auto* found = findInside<Type> (*child))
            return found;

    return nullptr;
}

// One line each: the number of open editors, the first one's width and
// height, "1" or "0" (installed-copy banner showing), its message and tooltip.
juce::String describeOpenEditors()
{
    int editors = 0;
    lyrelle::LyrelleSantoorEditor* editor = nullptr;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        if (auto* found = findInside<lyrelle::LyrelleSantoorEditor> (*desktop.getComponent (i)))
        {
            ++editors;
            editor = editor != nullptr ? editor : found;
        }
    }

    juce::StringArray lines { juce::String (editors) };

    if (editor != nullptr)
    {
        auto* banner = findInside<lyrelle::CopyWarning> (*editor);
        auto& message = lyrelle::CopyWarningTestAccess::message (*banner);
        lines.add (juce::String (editor->getWidth()) + " " + juce::String (editor->getHeight()));
        lines.add (banner->isShowing() ? "1" : "0");
        lines.add (message.getText());
        lines.add (message.getTooltip());
    }

    return lines.joinIntoString ("\n");
}

} // namespace

// Writes the report, zero-terminated, into `report` on the plug-in's message
// thread; returns its length in bytes, or -1 when it did not fit.
extern "C" __attribute__ ((visibility ("default"))) int lyrelleProbeDescribeOpenEditors (char* report, int capacity)
{
    juce::String result;

    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* context) -> void* {
            *static_cast<juce::String*> (context) = describeOpenEditors();
            return nullptr;
        },
        &result);

    const auto* utf8 = result.toRawUTF8();
    const auto length = (int) std::strlen (utf8);

    if (report == nullptr || length + 1 > capacity)
        return -1;

    std::memcpy (report, utf8, (size_t) length + 1);
    return length;
}
