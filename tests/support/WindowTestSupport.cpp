#include "tests/support/WindowTestSupport.h"

#include <X11/Xlib.h>

namespace lyrelle::test
{

namespace
{

// Runs a program (xdotool, import) to its end while JUCE's message loop keeps
// running, so the window sees the events it sends as they come. Returns its
// exit code, or -1 when it did not end within the time.
int runTool (const juce::StringArray& command, int timeoutMilliseconds = 10000)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;

    const auto finished = pumpUntil ([&] { return ! process.isRunning(); }, timeoutMilliseconds);

    if (! finished)
    {
        process.kill();
        return -1;
    }

    const auto output = process.readAllProcessOutput();
    const auto code = (int) process.getExitCode();

    if (code != 0)
        ADD_FAILURE() << command.joinIntoString (" ") << " ended with " << code << ": " << output;

    return code;
}

struct XConnection
{
    XConnection() : display (XOpenDisplay (nullptr)) {}
    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    Display* display;
};

Display* testDisplay()
{
    static XConnection connection;
    return connection.display;
}

juce::Point<int> pointerPosition()
{
    ::Window root = 0, child = 0;
    int x = -1, y = -1, windowX = 0, windowY = 0;
    unsigned int mask = 0;

    if (auto* display = testDisplay())
        XQueryPointer (display, DefaultRootWindow (display), &root, &child, &x, &y, &windowX, &windowY, &mask);

    return { x, y };
}

// The pointer moves there, as a hand's would, so that the window sees it
// arrive even when it was there already (after the window changed under it, a
// press without a move can go to what the window last saw under the pointer).
// xdotool's --sync waits for the pointer to leave where it was: it would wait
// for ever when the pointer is there already, so it first steps aside.
void moveMouseTo (juce::Point<int> p)
{
    if (pointerPosition() == p)
        xdotool ("mousemove --sync " + juce::String (p.x) + " " + juce::String (p.y - 1));

    xdotool ("mousemove --sync " + juce::String (p.x) + " " + juce::String (p.y));
}

juce::Point<int> onScreen (juce::Component& component, juce::Point<float> local)
{
    return component.localPointToGlobal (local).roundToInt();
}

} // namespace

void xdotool (const juce::String& arguments)
{
    auto command = juce::StringArray::fromTokens (arguments, " ", "\"");
    command.insert (0, "xdotool");
    EXPECT_EQ (runTool (command), 0) << arguments;
}

void clickOn (juce::Component& component, juce::Point<float> local, bool held)
{
    moveMouseTo (onScreen (component, local));

    // The button held a moment, as by a hand: a menu looks at the button's state
    // from a timer as well, and a press and release in one instant can pass it by.
    xdotool (held ? "mousedown 1 sleep 0.08 mouseup 1" : "click 1");
}

void moveMouseOver (juce::Component& component)
{
    moveMouseTo (onScreen (component, component.getLocalBounds().toFloat().getCentre()));
}

juce::Component* openMenu()
{
    // A menu is modal while it is open; a combo box's or a window's alike.
    auto* modal = juce::Component::getCurrentlyModalComponent();
    return modal != nullptr && modal->isOnDesktop() && modal->isShowing() ? modal : nullptr;
}

void clickMenuItem (int index)
{
    auto* menu = openMenu();

    if (menu == nullptr || index < 0 || index >= menu->getNumChildComponents())
    {
        ADD_FAILURE() << "no menu open with an item " << index;
        return;
    }

    clickOn (*menu->getChildComponent (index));
}

unsigned long xFocusWindow()
{
    ::Window focus = 0;
    int revert = 0;

    if (auto* display = testDisplay())
        XGetInputFocus (display, &focus, &revert);

    return (unsigned long) focus;
}

bool xFocusIsIn (unsigned long window)
{
    auto* display = testDisplay();
    auto w = (::Window) xFocusWindow();

    while (display != nullptr && w > PointerRoot)
    {
        if (w == (::Window) window)
            return true;

        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
            return false;

        if (children != nullptr)
            XFree (children);

        if (w == root)
            return false;

        w = parent;
    }

    return false;
}

bool xIsViewable (unsigned long window)
{
    XWindowAttributes attributes {};
    auto* display = testDisplay();
    return display != nullptr && XGetWindowAttributes (display, (::Window) window, &attributes) != 0
           && attributes.map_state == IsViewable;
}

juce::Rectangle<int> xWindowArea (unsigned long window)
{
    ::Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;

    if (auto* display = testDisplay())
    {
        XGetGeometry (display, (::Window) window, &root, &x, &y, &width, &height, &border, &depth);
        XTranslateCoordinates (display, (::Window) window, root, 0, 0, &x, &y, &child);
    }

    return { x, y, (int) width, (int) height };
}

juce::Rectangle<int> xFrameArea (unsigned long window)
{
    auto* display = testDisplay();
    auto outermost = (::Window) window;

    while (display != nullptr)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, outermost, &root, &parent, &children, &count) == 0)
            break;

        if (children != nullptr)
            XFree (children);

        if (parent == 0 || parent == root)
            break;

        outermost = parent;
    }

    return xWindowArea ((unsigned long) outermost);
}

OtherApplicationWindow::OtherApplicationWindow (juce::Rectangle<int> area)
{
    auto* x = XOpenDisplay (nullptr);
    display = x;

    if (x == nullptr)
    {
        ADD_FAILURE() << "no X display for another application";
        return;
    }

    const auto screen = DefaultScreen (x);
    window = XCreateSimpleWindow (x, RootWindow (x, screen), area.getX(), area.getY(), (unsigned int) area.getWidth(),
                                  (unsigned int) area.getHeight(), 0, BlackPixel (x, screen), WhitePixel (x, screen));
    XStoreName (x, (::Window) window, "Another application");
    XMapRaised (x, (::Window) window);
    XSync (x, False);

    EXPECT_TRUE (pumpUntil ([this] { return xIsViewable (window); }, 5000)) << "the other application's window did not show";
}

OtherApplicationWindow::~OtherApplicationWindow()
{
    if (auto* x = static_cast<Display*> (display))
    {
        XDestroyWindow (x, (::Window) window);
        XCloseDisplay (x);
    }
}

juce::File screenshotFile (const juce::String& name)
{
    const auto wm = juce::SystemStats::getEnvironmentVariable ("LYRELLE_WM", "none");
    return juce::File (LYRELLE_SCREENSHOT_FOLDER).getChildFile (wm).getChildFile (name);
}

juce::Image grabScreen (juce::Component& component, const juce::File& savedAs)
{
    return grabScreen (component.getScreenBounds(), savedAs);
}

juce::Image grabScreen (juce::Rectangle<int> area, const juce::File& savedAs)
{
    savedAs.getParentDirectory().createDirectory();
    savedAs.deleteFile();

    const auto geometry = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+" + juce::String (area.getX())
                          + "+" + juce::String (area.getY());
    EXPECT_EQ (runTool ({ "/usr/bin/import", "-window", "root", "-crop", geometry, "+repage", savedAs.getFullPathName() }), 0);

    return juce::ImageFileFormat::loadFrom (savedAs);
}

TestWindow::TestWindow (juce::Component& content, juce::Point<int> topLeft, bool wantsFocus)
    : juce::DocumentWindow ("Test window", juce::Colours::black, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (false);
    setContentNonOwned (&content, true);
    setWantsKeyboardFocus (wantsFocus);
    setTopLeftPosition (topLeft);
    setVisible (true);
}

unsigned long TestWindow::xWindow() const
{
    return (unsigned long) (juce::pointer_sized_uint) getWindowHandle();
}

} // namespace lyrelle::test
