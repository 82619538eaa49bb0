// The X11 declarations that JUCE keeps to its own files: its display connection
// and its dynamically loaded Xlib functions.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/X11Window.h"

#include <dlfcn.h>

namespace lyrelle
{

void raiseWindow (juce::Component& desktopWindow)
{
    auto* peer = desktopWindow.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (peer == nullptr || windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    auto* display = windowSystem->getDisplay();
    auto* x11 = juce::X11Symbols::getInstance();
    auto window = (::Window) peer->getNativeHandle();

    juce::XWindowSystemUtilities::ScopedXLock lock;

    // Under a reparenting window manager the stack holds its frame, not our window.
    for (;;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (x11->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
            break;

        if (children != nullptr)
            x11->xFree (children);

        if (parent == 0 || parent == root)
            break;

        window = parent;
    }

    x11->xMapRaised (display, window);
    x11->xFlush (display);
}

void useDetectableKeyRepeat()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    // JUCE loads Xlib at run time and has no entry for this call: take it from the
    // library JUCE has already loaded.
    using SetDetectableAutoRepeat = int (*) (::Display*, int, int*);
    auto* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);

    if (library == nullptr)
        return;

    if (auto* setDetectable = (SetDetectableAutoRepeat)::dlsym (library, "XkbSetDetectableAutoRepeat"))
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        setDetectable (windowSystem->getDisplay(), 1, nullptr);
    }

    ::dlclose (library);
}

} // namespace lyrelle
