// Interns X atoms on the display in $DISPLAY, as a window manager would when it
// starts. JUCE looks WM_PROTOCOLS and WM_DELETE_WINDOW up "only if they exist",
// and a fresh Xvfb has neither, so without this a JUCE window never hears of a
// close request. Run it before the application starts; Xvfb's -noreset keeps
// the atoms for the server's whole life.
//
//   x_intern_atoms [ATOM...]      (default: WM_PROTOCOLS WM_DELETE_WINDOW)

#include <X11/Xlib.h>

#include <cstdio>
#include <vector>

int main (int argc, char** argv)
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "x_intern_atoms: cannot open the display\n");
        return 2;
    }

    std::vector<const char*> names;

    for (int i = 1; i < argc; ++i)
        names.push_back (argv[i]);

    if (names.empty())
        names = { "WM_PROTOCOLS", "WM_DELETE_WINDOW" };

    int status = 0;

    for (const char* name : names)
    {
        if (XInternAtom (display, name, False) == None)
        {
            std::fprintf (stderr, "x_intern_atoms: could not intern %s\n", name);
            status = 1;
        }
    }

    XSync (display, False);
    XCloseDisplay (display);
    return status;
}
