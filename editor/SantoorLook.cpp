/*
 * Sets the editor's control colours once in its constructor, gives popup menus and combo boxes one
 * shared font, and lets labels keep their own. It draws every rotary slider as a knob, back to
 * front: a thin full-sweep track, a gold arc up to the value, eleven tick dots, then a shadowed
 * and shaded body and cap with a cream pointer at the value's angle. Every size comes from the
 * smaller side of the slider's bounds, so the knob stays round and scales with it.
 */
#include "editor/SantoorLook.h"

#include "editor/Typefaces.h"

#include <cmath>

namespace lyrelle
{

namespace
{

// The accent and text colours of the whole editor.
constexpr juce::uint32 gold = 0xffd8a660;
constexpr juce::uint32 cream = 0xffe9dcc8;
constexpr juce::uint32 mutedText = 0xff9c8a74;

// Angle 0 gives (cx, cy - r), straight up; an angle of half pi gives (cx + r, cy), to the right.
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    // Angles run clockwise from 12 o'clock, as JUCE's rotary sliders give them.
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

} // namespace

SantoorLook::SantoorLook()
{
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (gold));
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (cream));
    // A transparent colour here hides the outline rather than colouring it.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xff362d28));
    setColour (juce::BubbleComponent::outlineColourId, juce::Colour (0x80d8a660));
    setColour (juce::Label::textColourId, juce::Colour (mutedText));
    setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff221913));
    setColour (juce::ComboBox::textColourId, juce::Colour (cream));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x59d8a660));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (gold));
    setColour (juce::ComboBox::focusedOutlineColourId, juce::Colour (gold));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff221913));
    setColour (juce::PopupMenu::textColourId, juce::Colour (cream));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x59d8a660));
    // Text buttons have no face: their text (cream off, gold on) is their look.
    setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::textColourOffId, juce::Colour (cream));
    setColour (juce::TextButton::textColourOnId, juce::Colour (gold));
}

juce::Font SantoorLook::getPopupMenuFont()
{
    return gui::font (1, 14.0f);
}

juce::Font SantoorLook::getComboBoxFont (juce::ComboBox&)
{
    return gui::font (1, 14.0f);
}

// Returns the label's own font, so each label's setFont decides its text size.
juce::Font SantoorLook::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

void SantoorLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    // Two units in from every side, clamped at zero: bounds 3 wide give an area of width 0.
    const juce::Rectangle<float> area ((float) x + 2.0f, (float) y + 2.0f,
                                       (float) juce::jmax (0, width - 4), (float) juce::jmax (0, height - 4));
    const float d = juce::jmin (area.getWidth(), area.getHeight());
    const float cx = area.getCentreX();
    const float cy = area.getCentreY();

    // For d 100, r is 44 and t below is 3; d 40 would give t 1.2, which the floor raises to 2.
    const float r = 0.44f * d;
    // sliderPos runs from 0 to 1 across the sweep: with a start of -2.4 and an end of 2.4 radians,
    // 0.25 gives -1.2.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    // The arcs and dots keep a readable thickness on the smallest knobs.
    const float t = juce::jmax (2.0f, 0.03f * d);

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    juce::Path value;
    value.addCentredArc (cx, cy, r, r, 0.0f, rotaryStartAngle, angle, true);

    g.setColour (juce::Colour (0xff5b5450));
    // The track is drawn first and thinner, so the value arc covers it where the two overlap.
    g.strokePath (track, juce::PathStrokeType (0.6f * t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colour (gold));
    g.strokePath (value, juce::PathStrokeType (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Eleven dots, both ends included, on a ring just outside the arcs.
    g.setColour (juce::Colour (0x739c8a74));
    const float dot = 0.55f * t;
    // For d 100 the dots sit on a ring of radius 44 + 5.7 = 49.7, just outside the arcs, and are
    // 1.65 across.
    const float ring = r + 1.9f * t;

    for (int k = 0; k <= 10; ++k)
    {
        // Step k is k tenths of the sweep, so k 0 and k 10 land on the two ends.
        const float a = rotaryStartAngle + (float) k * (rotaryEndAngle - rotaryStartAngle) / 10.0f;
        const auto centre = onCircle (cx, cy, ring, a);
        g.fillEllipse (centre.x - 0.5f * dot, centre.y - 0.5f * dot, dot, dot);
    }

    const float b = 0.33f * d;

    // A knob too small to have a body draws only its dots: stroking the
    // outline or the pointer of a body of no size would still leave a smudge.
    if (b <= 0.0f)
        return;

    const juce::Rectangle<float> body (cx - b, cy - b, 2.0f * b, 2.0f * b);

    g.setColour (juce::Colour (0x8c000000));
    // The shadow is the body moved down by 0.03 d and grown by 0.02 d on each side.
    g.fillEllipse (body.translated (0.0f, 0.03f * d).expanded (0.02f * d));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5a4a3a), body.getTopLeft(),
                                             juce::Colour (0xff120d0a), body.getBottomRight(), false));
    g.fillEllipse (body);

    const auto cap = body.reduced (0.12f * b);
    // A radial gradient from the cap's centre out to the bottom-right corner of its bounds, with
    // an extra stop 0.6 of the way out.
    juce::ColourGradient capFill (juce::Colour (0xff3a2f26), cap.getCentre(),
                                  juce::Colour (0xff15100c), cap.getBottomRight(), true);
    capFill.addColour (0.6, juce::Colour (0xff261e18));
    g.setGradientFill (capFill);
    g.fillEllipse (cap);

    g.setColour (juce::Colour (0x0fffffff));
    g.drawEllipse (cap, 1.0f);

    g.setColour (juce::Colour (cream));
    // The pointer runs along the value's angle from 0.25 to 0.82 of the body's radius, at least
    // 1.5 wide: for d 100 it goes from 8.25 to about 27.1 and is 1.8 wide.
    g.drawLine (juce::Line<float> (onCircle (cx, cy, 0.25f * b, angle), onCircle (cx, cy, 0.82f * b, angle)),
                juce::jmax (1.5f, 0.018f * d));
}

} // namespace lyrelle
