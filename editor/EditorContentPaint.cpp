// The editor content's own painting: everything that is not a JUCE control.
// The two icon buttons have neither text nor face, so their icons are drawn here,
// under them.

#include "editor/EditorContent.h"

#include "editor/Typefaces.h"
#include "processor/Version.h"

#include <cmath>

namespace lyrelle
{

namespace
{

constexpr juce::uint32 background = 0xff17110d;
constexpr juce::uint32 gold = 0xffd8a660;
constexpr juce::uint32 mutedText = 0xff9c8a74;

// The artwork band runs from the foot of the 60-unit header down to 464; paint clips the image to
// it, and the fade over its last 70 units ends at its bottom edge.
const juce::Rectangle<float> artworkArea { 0.0f, 60.0f, 1000.0f, 404.0f };

// Draws the text on one line in the area with the given font and colour; the final true ends text
// too wide for the area with an ellipsis.
void drawText (juce::Graphics& g, const juce::String& text, int weight, float height, juce::uint32 colour,
               juce::Rectangle<float> area, juce::Justification justification)
{
    g.setFont (gui::font (weight, height));
    g.setColour (juce::Colour (colour));
    g.drawText (text, area, justification, true);
}

// Eight flat-topped teeth around a hub with a hole, filled even-odd.
void drawGear (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto centre = area.getCentre();
    const float outer = area.getWidth() * 0.5f;
    const float inner = 0.72f * outer;

    juce::Path gear;

    // Thirty-two vertices 11.25 degrees apart, clockwise from 12 o'clock. In each group of four,
    // the second and third lie on the outer radius and the others on the inner one, at 0.72 of it,
    // so each group makes one flat-topped tooth and the eight groups make eight teeth.
    for (int j = 0; j < 32; ++j)
    {
        const float angle = (float) j * juce::MathConstants<float>::twoPi / 32.0f;
        const float radius = (j % 4 == 1 || j % 4 == 2) ? outer : inner;
        const juce::Point<float> vertex (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));

        if (j == 0)
            gear.startNewSubPath (vertex);
        else
            gear.lineTo (vertex);
    }

    gear.closeSubPath();

    const float hole = 0.7f * outer;
    gear.addEllipse (centre.x - hole * 0.5f, centre.y - hole * 0.5f, hole, hole);
    // The hole, of diameter 0.7 times the outer radius, is a second sub-path; even-odd filling
    // leaves it empty whichever way either sub-path runs.
    gear.setUsingNonZeroWinding (false);
    g.fillPath (gear);
}

// A small piano: an outline, six white-key lines and five black keys.
void drawKeyboardIcon (juce::Graphics& g, juce::Rectangle<float> k)
{
    g.drawRoundedRectangle (k, 2.0f, 1.4f);

    const float u = k.getWidth() / 7.0f;

    if (k.getHeight() > 0.0f)
        for (int n = 1; n <= 6; ++n)
            g.drawVerticalLine (juce::roundToInt (k.getX() + (float) n * u), k.getY(), k.getBottom());

    // Black keys sit on the boundaries after white keys 1, 2, 4, 5 and 6, with none after the
    // third; each is 0.6 of a white key wide and 58% of the icon's height.
    for (const int n : { 1, 2, 4, 5, 6 })
        g.fillRect (juce::Rectangle<float> (k.getX() + (float) n * u - 0.3f * u, k.getY(), 0.6f * u, 0.58f * k.getHeight()));
}

// Puts a space after every character and trims the last one: "Reverb" becomes "R e v e r b", and
// an empty title stays empty.
juce::String letterSpaced (const juce::String& text)
{
    juce::String spaced;

    for (const auto c : text)
        spaced << juce::String::charToString (c) << " ";

    return spaced.trim();
}

} // namespace

//==============================================================================
void EditorContent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (background));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff221a14), 0.0f, 0.0f, juce::Colour (0xff15100c), 0.0f, 60.0f, false));
    g.fillRect (0, 0, 1000, 60);

    drawText (g, "S A N T O O R", 0, 24.0f, gold, { 34.0f, 0.0f, 300.0f, 60.0f }, juce::Justification::centredLeft);

    // The preset bar, under "<", the preset's name and ">".
    const juce::Rectangle<float> presetBar (340.0f, 13.0f, 320.0f, 34.0f);
    g.setColour (juce::Colour (0x4c000000));
    // A radius of 17, half the bar's height, rounds both ends fully.
    g.fillRoundedRectangle (presetBar, 17.0f);
    g.setColour (juce::Colour (0x4cd8a660));
    g.drawRoundedRectangle (presetBar, 17.0f, 1.0f);

    drawText (g, "THAAT", 2, 9.0f, mutedText, { (float) thaatBox.getX() + 2.0f, 2.0f, 100.0f, 16.0f },
              juce::Justification::centredLeft);
    drawText (g, juce::String ("v") + versionString, 1, 10.0f, 0x8c9c8a74, { 236.0f, 2.0f, 80.0f, 60.0f },
              juce::Justification::centredLeft);

    const bool settingsOn = settingsButton.getToggleState();
    g.setColour (juce::Colour (settingsOn ? gold : 0xbfe9dcc8));
    drawGear (g, settingsButton.getBounds().toFloat().reduced (8.0f));

    {
        // Dimmed under the closed page; full strength beneath the open one.
        const juce::Graphics::ScopedSaveState saved (g);
        // With fillDestination the centred image is scaled to cover the whole area and may
        // overflow it; the clip cuts the overflow off, and the saved state undoes the clip and the
        // opacity afterwards.
        g.reduceClipRegion (artworkArea.toNearestInt());
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setOpacity (settingsOn ? 1.0f : 191.0f / 255.0f);

        if (artwork.isValid())
            g.drawImage (artwork, artworkArea,
                         juce::RectanglePlacement (juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination));
    }

    // The artwork's lowest 70 units melt into the background.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x0017110d), 0.0f, 394.0f, juce::Colour (background), 0.0f, 464.0f, false));
    g.fillRect (0.0f, 394.0f, 1000.0f, 70.0f);

    paintIcons (g);
    paintKnobCaptions (g);
    paintHintLine (g);
}

void EditorContent::paintIcons (juce::Graphics& g)
{
    juce::uint32 colour = gold;

    // Gold when toggled on. When toggled off it is dimmer while the button rests and brighter in
    // any other state, such as hovered or pressed.
    if (! keyboardButton.getToggleState())
        colour = keyboardButton.getState() == juce::Button::buttonNormal ? 0x73e9dcc8 : 0xbfe9dcc8;

    g.setColour (juce::Colour (colour));

    const auto b = keyboardButton.getBounds().toFloat();
    // Inset 6 units left and right and 7 top and bottom; a button narrower than 12 or lower than
    // 14 gives the icon a zero size rather than a negative one.
    drawKeyboardIcon (g, { b.getX() + 6.0f, b.getY() + 7.0f, juce::jmax (0.0f, b.getWidth() - 12.0f),
                           juce::jmax (0.0f, b.getHeight() - 14.0f) });
}

void EditorContent::paintKnobCaptions (juce::Graphics& g)
{
    // Each knob owns a 250-unit column, so four knobs fill the 1000-unit width. For i 2, x is 500:
    // the title is centred in 500 to 750, the minimum text ends at 567 and the maximum text starts
    // at 683.
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& knob = *knobs[i];
        const float x = 250.0f * (float) i;

        drawText (g, letterSpaced (knob.title), 1, 14.0f, 0xd9e9dcc8, { x, 624.0f, 250.0f, 24.0f }, juce::Justification::centred);
        drawText (g, knob.minText, 1, 10.5f, mutedText, { x + 7.0f, 594.0f, 60.0f, 16.0f }, juce::Justification::centredRight);
        drawText (g, knob.maxText, 1, 10.5f, mutedText, { x + 183.0f, 594.0f, 60.0f, 16.0f }, juce::Justification::centredLeft);

        // Between the knobs' columns only: none left of the first.
        if (i > 0)
        {
            g.setColour (juce::Colour (0x1fd8a660));
            g.fillRect (juce::Rectangle<float> (x, 494.0f, 1.0f, 150.0f));
        }
    }
}

void EditorContent::paintHintLine (juce::Graphics& g)
{
    // Drawn only in the standalone application and only with the keyboard shown, inside the band
    // from 744 that repaintHintLine repaints.
    if (! isStandalone || ! keyboard.isVisible())
        return;

    // Shows the octave number and the velocity table's value, not the level index; at octave 4 the
    // first note key plays note 60, from 0 + 12 * 4 + 12 in keyStateChanged.
    const auto text = juce::String (juce::CharPointer_UTF8 ("Computer keyboard:  A W S E D \xe2\x80\xa6 play from C"))
                      + juce::String (octave)
                      + juce::String (juce::CharPointer_UTF8 ("   \xc2\xb7   Z X octave   \xc2\xb7   C V velocity "))
                      + juce::String (velocityTable[velocityLevel]);

    drawText (g, text, 1, 10.0f, 0xcc9c8a74, { 0.0f, 745.0f, 1000.0f, 14.0f }, juce::Justification::centred);
}

} // namespace lyrelle
