// The X11 declarations that JUCE keeps to its own files: its display connection
// and its dynamically loaded Xlib functions.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/XEventQueueWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lyrelle
{
namespace
{

::Display* juceDisplay()
{
    // Never creates the window system, so the timer and the destructor do nothing once it is gone.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

} // namespace

XEventQueueWatch::XEventQueueWatch()
{
    // Only the constructor may create JUCE's window system, so the watch can exist before the
    // first window.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    XSetWindowAttributes attributes {};
    // A 1×1 input-only child of the root that is never mapped: the target of every empty event.
    window = (unsigned long) x11->xCreateWindow (display, x11->xDefaultRootWindow (display), 0, 0, 1, 1, 0, 0, InputOnly,
                                                 nullptr, 0, &attributes);
    messageType = (unsigned long) x11->xInternAtom (display, "_LYRELLE_QUEUED_EVENTS", False);

    // Without a window the timer never starts, so no event is ever sent to window 0.
    if (window != 0)
        startTimer (intervalMilliseconds);
}

XEventQueueWatch::~XEventQueueWatch()
{
    stopTimer();

    if (auto* display = juceDisplay(); display != nullptr && window != 0)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xDestroyWindow (display, (::Window) window);
    }
}

void XEventQueueWatch::timerCallback()
{
    auto* display = juceDisplay();

    if (display == nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    // Only what Xlib holds already: this reads nothing from the connection.
    if (x11->xEventsQueued (display, QueuedAlready) == 0)
        return;

    // Zeroed first, so the message's data carries nothing.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = (::Window) window;
    event.xclient.message_type = (Atom) messageType;
    event.xclient.format = 32;
    // With an event mask of zero, X delivers the event to the client that created the window,
    // which is this application.
    x11->xSendEvent (display, (::Window) window, False, NoEventMask, &event);
    // Flushed at once, since a request left in Xlib's output buffer would not reach the server,
    // and so would not wake the reader.
    x11->xFlush (display);
}

} // namespace lyrelle
