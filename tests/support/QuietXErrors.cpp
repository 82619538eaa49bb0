// A test program that opens JUCE windows is not a JUCE application, so JUCE
// leaves Xlib's default error handler in place, which ends the process on the
// first error. Without a window manager some atoms JUCE asks for (WM_STATE and
// others) do not exist, and asking with them is such an error. A JUCE
// application installs a handler that lets these pass; linking this file into
// a test program does the same for it.

#include <X11/Xlib.h>

namespace
{

int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}

const auto installed = XSetErrorHandler (ignoreError);

} // namespace
