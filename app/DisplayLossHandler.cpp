// The X11 declarations that JUCE keeps to its own files: its dynamically loaded
// Xlib functions.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/DisplayLossHandler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace lyrelle
{

namespace
{
std::function<void()>* currentOnLost = nullptr;
XIOErrorHandler chained = nullptr;
bool handling = false;

int handleLostDisplay (::Display* display)
{
    // Storing may fail in ways that reach Xlib again; it is done once.
    if (! std::exchange (handling, true) && currentOnLost != nullptr && *currentOnLost)
        (*currentOnLost)();

    return chained != nullptr ? chained (display) : 0;
}
} // namespace

DisplayLossHandler::DisplayLossHandler (std::function<void()> callback) : onLost (std::move (callback))
{
    jassert (currentOnLost == nullptr);
    currentOnLost = &onLost;
    handling = false;
    chained = juce::X11Symbols::getInstance()->xSetIOErrorHandler (handleLostDisplay);
}

DisplayLossHandler::~DisplayLossHandler()
{
    auto* x11 = juce::X11Symbols::getInstance();

    // Only our own handler is taken away: one installed after it stays.
    if (const auto now = x11->xSetIOErrorHandler (chained); now != handleLostDisplay)
        x11->xSetIOErrorHandler (now);

    currentOnLost = nullptr;
    chained = nullptr;
}

} // namespace lyrelle
