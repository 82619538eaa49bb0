#include "app/SantoorWindow.h"

#include "app/OutputFallback.h"

namespace lyrelle
{

SantoorWindow::SantoorWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings,
                              const juce::String& applicationNotice)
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

    // The holder has opened the stored device set-up by now.
    fallBackToDefaultOutputs (getDeviceManager(), pluginHolder->getNumInputChannels(), pluginHolder->getNumOutputChannels());

    Component::addChildComponent (notices);
    notices.onHeightChanged = [this] { fitAroundContent(); };
    notices.showApplicationNotice (applicationNotice);
    notices.showDeviceState (getDeviceManager().getCurrentAudioDevice());
    deviceWatch.startTimer (500);

    // JUCE centred a window with no stored place before the bar was in it: it is
    // centred again with the bar, as the user will see it.
    const auto noStoredPlace = settings == nullptr || settings->getIntValue ("windowX", -100) == -100
                               || settings->getIntValue ("windowY", -100) == -100;

    if (noStoredPlace && notices.getWantedHeight() > 0)
        centreWithSize (getWidth(), getHeight());
}

void SantoorWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

juce::BorderSize<int> SantoorWindow::getContentComponentBorder()
{
    auto border = juce::StandaloneFilterWindow::getContentComponentBorder();
    border.setTop (border.getTop() + notices.getWantedHeight());
    return border;
}

void SantoorWindow::resized()
{
    juce::StandaloneFilterWindow::resized();

    const auto belowTitleBar = juce::StandaloneFilterWindow::getContentComponentBorder().subtractedFrom (getLocalBounds());
    notices.setBounds (belowTitleBar.withHeight (notices.getWantedHeight()));
}

// The content (and in it the editor) keeps its size; the window takes the bar's
// height on or off.
void SantoorWindow::fitAroundContent()
{
    if (auto* content = getContentComponent(); content != nullptr && ! content->getBounds().isEmpty())
        setContentComponentSize (content->getWidth(), content->getHeight());

    resized();
}

} // namespace lyrelle
