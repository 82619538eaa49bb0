#include "app/SantoorWindow.h"

namespace lyrelle
{

SantoorWindow::SantoorWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (title, backgroundColour, settings, false, {}, nullptr, {}, true)
{
    // On X11 the window's own focus-in arrives about two seconds after it shows and
    // would take the keyboard focus from the editor (the computer keys would stop
    // playing until a click). A window that does not want the focus passes it on to
    // the content that does.
    setWantsKeyboardFocus (false);

    // Nor do its own buttons ("Options", minimise, close): a click on one would
    // otherwise keep the focus, and the keys would go to the button.
    for (auto* child : getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            button->setWantsKeyboardFocus (false);
            button->setMouseClickGrabsKeyboardFocus (false);
        }
    }
}

void SantoorWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

} // namespace lyrelle
