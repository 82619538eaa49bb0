#include "tests/support/WindowTestSupport.h"

namespace lyrelle::test
{

int runTool (const juce::StringArray& command, int timeoutMilliseconds)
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

void xdotool (const juce::String& arguments)
{
    auto command = juce::StringArray::fromTokens (arguments, " ", "\"");
    command.insert (0, "xdotool");
    EXPECT_EQ (runTool (command), 0) << arguments;
}

namespace
{

juce::Point<int> onScreen (juce::Component& component, juce::Point<float> local)
{
    return component.localPointToGlobal (local).roundToInt();
}

} // namespace

void clickOn (juce::Component& component, juce::Point<float> local)
{
    const auto p = onScreen (component, local);
    xdotool ("mousemove --sync " + juce::String (p.x) + " " + juce::String (p.y) + " click 1");
}

void moveMouseOver (juce::Component& component)
{
    const auto p = onScreen (component, component.getLocalBounds().toFloat().getCentre());
    xdotool ("mousemove --sync " + juce::String (p.x) + " " + juce::String (p.y));
}

juce::Image grabScreen (juce::Component& component, const juce::File& savedAs)
{
    const auto area = component.getScreenBounds();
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
