/*
 * Keeps up to two label rows, the application's notice above the device notice. Both public show
 * calls go through setLine, which changes a row's text and visibility, sets the bar's own
 * visibility and layout, and then calls onHeightChanged. The bar's wanted height is lineHeight for
 * each visible row, and paint draws a rule under each row.
 */
#include "app/NoticeBar.h"

namespace lyrelle
{

namespace
{

// The line for a device that cannot sound; empty while it plays to an output.
juce::String silenceNotice (juce::AudioIODevice* device)
{
    // The null check comes first, so the device's methods are only called on a real device.
    if (device == nullptr || ! device->isOpen() || ! device->isPlaying())
        return "No audio device is playing, so the instrument is silent. Choose one in Options > Audio/MIDI Settings...";

    // An open, playing device with an empty output bitmask still sounds nothing, so it gets its
    // own notice.
    if (device->getActiveOutputChannels().isZero())
        return "The audio device plays to no outputs, so the instrument is silent. Choose outputs in Options > Audio/MIDI Settings...";

    return {};
}

// Dark text on pale amber with a darker rule below, as JUCE's own notice, in the
// instrument's warmer colours.
const juce::Colour backgroundColour (0xfff4dfa8);
const juce::Colour ruleColour (0xff9a6b1c);
const juce::Colour textColour (0xff241708);

} // namespace

NoticeBar::NoticeBar()
{
    setOpaque (true);

    for (auto* line : { &applicationLine, &deviceLine })
    {
        line->setColour (juce::Label::textColourId, textColour);
        line->setJustificationType (juce::Justification::centredLeft);
        line->setMinimumHorizontalScale (0.7f);
        line->setFont (juce::Font (14.0f));
        addChildComponent (*line);
    }

    // A click on the "x" must leave the keyboard focus with the editor, which plays
    // the computer keys.
    dismiss.setWantsKeyboardFocus (false);
    dismiss.setMouseClickGrabsKeyboardFocus (false);
    // An empty notice hides the application row and, in showApplicationNotice, the "x" with it.
    dismiss.onClick = [this] { showApplicationNotice ({}); };
    addChildComponent (dismiss);
}

void NoticeBar::showDeviceState (juce::AudioIODevice* device)
{
    setLine (deviceLine, silenceNotice (device));
}

void NoticeBar::showApplicationNotice (const juce::String& notice)
{
    setLine (applicationLine, notice);
    dismiss.setVisible (notice.isNotEmpty());
}

void NoticeBar::setLine (juce::Label& line, const juce::String& newText)
{
    // Unchanged text returns here, so repeated calls with the same device state do not lay out the
    // bar again or call onHeightChanged.
    if (line.getText() == newText)
        return;

    line.setText (newText, juce::dontSendNotification);
    // getLines counts visible labels, so each label's visibility must be set before the bar's own
    // height is worked out.
    line.setVisible (newText.isNotEmpty());
    setVisible (getWantedHeight() > 0);
    resized();

    if (onHeightChanged)
        onHeightChanged();
}

juce::StringArray NoticeBar::getLines() const
{
    juce::StringArray lines;

    for (const auto* line : { &applicationLine, &deviceLine })
        if (line->isVisible())
            lines.add (line->getText());

    return lines;
}

int NoticeBar::getWantedHeight() const
{
    // Two rows give 60 and none gives 0, which hides the bar.
    return lineHeight * getLines().size();
}

void NoticeBar::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (ruleColour);

    // A height of 60 draws rules at y 29 and 59, the last pixel row of each line.
    for (int y = lineHeight; y <= getHeight(); y += lineHeight)
        g.fillRect (0, y - 1, getWidth(), 1);
}

void NoticeBar::resized()
{
    auto area = getLocalBounds();

    for (auto* line : { &applicationLine, &deviceLine })
    {
        if (! line->isVisible())
            continue;

        // A 30-pixel row shrinks to 22 pixels high, so the "x" takes a 22 by 22 square at its
        // right.
        auto row = area.removeFromTop (lineHeight).reduced (8, 4);

        if (line == &applicationLine)
            dismiss.setBounds (row.removeFromRight (row.getHeight()));

        line->setBounds (row);
    }
}

} // namespace lyrelle
