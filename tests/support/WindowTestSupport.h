#pragma once

#include "tests/editor/EditorTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lyrelle::test
{

// Runs a program (xdotool, import) to its end while JUCE's message loop keeps
// running, so the window sees the events it sends as they come. Returns its
// exit code, or -1 when it did not end within the time.
int runTool (const juce::StringArray& command, int timeoutMilliseconds = 10000);

// xdotool with these arguments; fails the test when it fails.
void xdotool (const juce::String& arguments);

// A left click at a point of a component, wherever it is shown on the screen
// (transforms included), through the X server as a user's click would come.
void clickOn (juce::Component& component, juce::Point<float> local);
inline void clickOn (juce::Component& component) { clickOn (component, component.getLocalBounds().toFloat().getCentre()); }
void moveMouseOver (juce::Component& component);

// The screen's pixels under a component, read back from the X server.
juce::Image grabScreen (juce::Component& component, const juce::File& savedAs);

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
