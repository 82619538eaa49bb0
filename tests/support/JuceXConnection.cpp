// JUCE's own X connection, for the tests that need to act on it as JUCE itself
// does. A file of its own: JUCE's X11 declarations (Xlib's macros) clash with the
// test framework's headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_gui_basics/juce_gui_basics.h>

namespace lyrelle::test
{

int eventsInJucesXlibQueue()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return display != nullptr ? juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) : 0;
}

void roundTripOnJucesConnection()
{
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (display, False);
    }
}

} // namespace lyrelle::test
