#pragma once

#include "tests/editor/EditorTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lyrelle::test
{

// xdotool with these arguments; fails the test when it fails.
void xdotool (const juce::String& arguments);

// A left click at a point of a component, wherever it is shown on the screen
// (transforms included), through the X server as a user's click would come:
// the pointer moves there, then the button is held for 80 ms (or, not held,
// pressed and let go at once: for a button that opens a menu on the press, whose
// menu would otherwise see the held button).
void clickOn (juce::Component& component, juce::Point<float> local, bool held = true);
inline void clickOn (juce::Component& component, bool held = true)
{
    clickOn (component, component.getLocalBounds().toFloat().getCentre(), held);
}
void moveMouseOver (juce::Component& component);

// The popup menu open now (a window of its own on the desktop), or nullptr.
juce::Component* openMenu();

// A left click on the item at this position of the open menu (from 0, separators
// counted), through the X server as a user's click would come.
void clickMenuItem (int index);

// The X window that has the keyboard focus, as the X server has it (0 for none,
// 1 for the pointer's window).
unsigned long xFocusWindow();

// Whether the X keyboard focus is on this window or on a window inside it.
bool xFocusIsIn (unsigned long window);

// Whether the X window is mapped and all its ancestors are (it can take the focus).
bool xIsViewable (unsigned long window);

// Where the X window is on the screen and how large, as the X server has it.
juce::Rectangle<int> xWindowArea (unsigned long window);

// The same for the outermost window holding it: the window manager's frame
// around it, or the window itself when there is no manager.
juce::Rectangle<int> xFrameArea (unsigned long window);

// A window of another X client, as another application's would be: the editor's
// process has no part in it. Shown at once; viewable (under a window manager,
// once the manager has mapped it) when the constructor returns.
class OtherApplicationWindow
{
public:
    explicit OtherApplicationWindow (juce::Rectangle<int> area);
    ~OtherApplicationWindow();

    unsigned long xWindow() const { return window; }

private:
    void* display = nullptr;
    unsigned long window = 0;

    JUCE_DECLARE_NON_COPYABLE (OtherApplicationWindow)
};

// The number of events Xlib has read from JUCE's own X connection and holds in
// its queue, where JUCE has not taken them yet.
int eventsInJucesXlibQueue();

// A request on JUCE's own X connection that waits for its answer, as JUCE makes
// them from its timers and repaints: Xlib reads every event that came before the
// answer into its queue.
void roundTripOnJucesConnection();

// Where a screenshot of this name goes: a folder of its own for each window
// manager the tests run under ($LYRELLE_WM, set by run-with-xvfb.sh).
juce::File screenshotFile (const juce::String& name);

// The screen's pixels under a component, or in an area of the screen, read back
// from the X server.
juce::Image grabScreen (juce::Component& component, const juce::File& savedAs);
juce::Image grabScreen (juce::Rectangle<int> area, const juce::File& savedAs);

// A plain JUCE window holding a component (an editor), as the standalone
// application's will: its own title bar (there is no window manager) and, by
// default, no wish for the keyboard focus, which so stays with the editor.
class TestWindow : public juce::DocumentWindow
{
public:
    TestWindow (juce::Component& content, juce::Point<int> topLeft, bool wantsFocus = false);
    void closeButtonPressed() override {}

    unsigned long xWindow() const;
};

} // namespace lyrelle::test
