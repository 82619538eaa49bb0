// A few X11 requests that xdotool and xwininfo do not make, for the application's
// end-to-end tests:
//   XWindowTool close WINDOW          ask a window to close (WM_DELETE_WINDOW), as a window
//                                     manager's close button does
//   XWindowTool cover X Y W H         open a plain window there, print its id, keep it until
//                                     SIGTERM
//   XWindowTool above WINDOW OTHER    exit 0 when WINDOW is stacked above OTHER
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

Display* openDisplay()
{
    // XOpenDisplay with a null name uses the DISPLAY environment variable; on failure the tool
    // exits with 2, the same status as a usage error, so a caller can tell it apart from the 1
    // that isAbove returns for "not above".
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "XWindowTool: cannot open the display\n");
        std::exit (2);
    }
    return display;
}

// strtoul with base 0 reads decimal, hex with a 0x prefix (as xdotool and xwininfo print ids) or
// octal with a leading 0; text that is not a number gives window 0.
Window parseWindow (const char* text) { return static_cast<Window> (std::strtoul (text, nullptr, 0)); }

// The child of the root window that holds the given window.
Window topLevelOf (Display* display, Window window)
{
    // Climbs one parent at a time until the parent is the root, so a client window that a window
    // manager has put inside a frame resolves to that frame, which is what the root's child list
    // ranks; if a query fails, the window reached so far is returned.
    for (;;)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return window;
        // XQueryTree allocates the child list on every call; only the parent is used, so the list
        // is freed each time round.
        if (children != nullptr)
            XFree (children);
        if (parent == 0 || parent == root)
            return window;
        window = parent;
    }
}

int closeWindow (Window window)
{
    Display* display = openDisplay();
    XEvent event {};
    // A ClientMessage of type WM_PROTOCOLS carrying WM_DELETE_WINDOW in data.l[0] is the ICCCM
    // close request; format 32 makes the receiver read data as longs.
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (XInternAtom (display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With NoEventMask and no propagation the event goes to the client that created the window.
    XSendEvent (display, window, False, NoEventMask, &event);
    // XSync flushes the request and waits for the server, so it is delivered before the connection
    // closes.
    XSync (display, False);
    XCloseDisplay (display);
    return 0;
}

// The only state the SIGTERM handler touches, hence volatile sig_atomic_t.
volatile std::sig_atomic_t stopCovering = 0;

int cover (int x, int y, unsigned int width, unsigned int height)
{
    Display* display = openDisplay();
    const int screen = DefaultScreen (display);
    Window window = XCreateSimpleWindow (display, RootWindow (display, screen), x, y, width, height, 0,
                                         BlackPixel (display, screen), 0x3060c0);
    XStoreName (display, window, "cover");
    XSizeHints hints {};
    // USPosition and USSize mark the geometry as the user's own, so a window manager keeps it at
    // X, Y with the given size instead of placing it itself.
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = static_cast<int> (width);
    hints.height = static_cast<int> (height);
    XSetWMNormalHints (display, window, &hints);
    XMapRaised (display, window);
    // Synced and flushed before and after printing, so by the time a test reads the id from the
    // pipe the window exists and is mapped on top.
    XSync (display, False);
    std::printf ("%lu\n", static_cast<unsigned long> (window));
    std::fflush (stdout);

    // A capture-less lambda converts to the plain function pointer std::signal takes.
    std::signal (SIGTERM, [] (int) { stopCovering = 1; });
    // Pending events are drained so they do not pile up, and the flag is polled every 20 ms, so
    // SIGTERM ends the tool within about that long.
    while (stopCovering == 0)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
        }
        usleep (20000);
    }
    XDestroyWindow (display, window);
    XCloseDisplay (display);
    return 0;
}

int isAbove (Window window, Window other)
{
    Display* display = openDisplay();
    const Window a = topLevelOf (display, window);
    const Window b = topLevelOf (display, other);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // The root's children come back in stacking order, bottom first, so a larger index means
    // higher on the screen.
    XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count);
    int positionA = -1, positionB = -1; // bottom to top
    for (unsigned int i = 0; i < count; ++i)
    {
        if (children[i] == a)
            positionA = static_cast<int> (i);
        if (children[i] == b)
            positionB = static_cast<int> (i);
    }
    if (children != nullptr)
        XFree (children);
    XCloseDisplay (display);
    std::printf ("stack position %d, other %d\n", positionA, positionB);
    // Exits 0 only when both top-levels are direct children of the root and WINDOW's is higher; a
    // window not found, or both resolving to the same frame, gives 1.
    return positionA >= 0 && positionB >= 0 && positionA > positionB ? 0 : 1;
}

} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "close" && argc == 3)
        return closeWindow (parseWindow (argv[2]));
    if (command == "cover" && argc == 6)
        return cover (std::atoi (argv[2]), std::atoi (argv[3]), static_cast<unsigned> (std::atoi (argv[4])),
                      static_cast<unsigned> (std::atoi (argv[5])));
    if (command == "above" && argc == 4)
        return isAbove (parseWindow (argv[2]), parseWindow (argv[3]));
    std::fprintf (stderr, "usage: XWindowTool close WINDOW | cover X Y W H | above WINDOW OTHER\n");
    return 2;
}
