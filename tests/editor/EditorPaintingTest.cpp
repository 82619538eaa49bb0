// The content's own painting, checked on the pixels of an image it paints at
// scale 1 (its children, which JUCE paints over it, are left out). Colours are
// compared with a small tolerance; texts against the same text drawn by the
// test in the same font, so that no text width is assumed.

#include "EditorTestAccess.h"
#include "EditorTestSupport.h"

#include <LyrelleData.h>

namespace lyrelle::test
{
namespace
{

const juce::Colour background (0xff17110d);

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

std::string hex (juce::Colour c) { return c.toDisplayString (true).toStdString(); }

#define EXPECT_COLOUR_NEAR(actual, expected, tolerance) \
    EXPECT_TRUE (near (actual, expected, tolerance)) << hex (actual) << " instead of " << hex (expected)

// The header band's gradient, 0xff221a14 at the top to 0xff15100c at 60, at a pixel row.
juce::Colour headerAt (int y)
{
    return juce::Colour (0xff221a14).interpolatedWith (juce::Colour (0xff15100c), ((float) y + 0.5f) / 60.0f);
}

class EditorPaintingTest : public ::testing::Test
{
protected:
    void open (bool standalone, bool keyboardShown)
    {
        editor.reset();
        processor = standalone ? makeStandaloneProcessor (folder) : makeProcessor (folder);
        processor->showKeys = keyboardShown;
        editor = std::make_unique<LyrelleSantoorEditor> (*processor);
        content = &LyrelleSantoorEditorTestAccess::content (*editor);
    }

    EditorContentTestAccess access() { return EditorContentTestAccess (*content); }

    juce::Image paint()
    {
        juce::Image image (juce::Image::ARGB, content->getWidth(), content->getHeight(), true);
        juce::Graphics g (image);
        content->paint (g);
        return image;
    }

    // The same text drawn by the test over the background.
    static juce::Image textOver (juce::Colour under, int width, int height, const juce::String& text, int weight, float size,
                                 juce::uint32 colour, juce::Rectangle<float> area, juce::Justification justification)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (under);
        g.setFont (gui::font (weight, size));
        g.setColour (juce::Colour (colour));
        g.drawText (text, area, justification, true);
        return image;
    }

    // Pixels that differ by more than the tolerance inside the area.
    static int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance = 1)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += near (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance) ? 0 : 1;
        return count;
    }

    static int pixelsNotOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += near (image.getPixelAt (x, y), colour, 1) ? 0 : 1;
        return count;
    }

    PresetsFolder folder;
    std::unique_ptr<LyrelleSantoorProcessor> processor;
    std::unique_ptr<LyrelleSantoorEditor> editor;
    EditorContent* content = nullptr;
};

TEST_F (EditorPaintingTest, HeaderBandTitleAndVersionFromTheBuild)
{
    open (true, true);
    const auto image = paint();

    for (const int y : { 0, 30, 59 })
        EXPECT_COLOUR_NEAR (image.getPixelAt (700, y), headerAt (y), 2) << y;

    // Title and version, and nothing else, left of the preset bar; "THAAT"
    // above the thaat box.
    juce::Image expected (juce::Image::ARGB, 1000, 60, true);
    {
        juce::Graphics g (expected);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff221a14), 0.0f, 0.0f, juce::Colour (0xff15100c), 0.0f, 60.0f, false));
        g.fillAll();
        const auto text = [&g] (const juce::String& t, int weight, float size, juce::uint32 colour, juce::Rectangle<float> area) {
            g.setColour (juce::Colour (colour));
            g.setFont (gui::font (weight, size));
            g.drawText (t, area, juce::Justification::centredLeft, true);
        };
        text ("S A N T O O R", 0, 24.0f, 0xffd8a660, { 34.0f, 0.0f, 300.0f, 60.0f });
        text ("v" LYRELLE_PROJECT_VERSION, 1, 10.0f, 0x8c9c8a74, { 236.0f, 2.0f, 80.0f, 60.0f });
        text ("THAAT", 2, 9.0f, 0xff9c8a74, { 762.0f, 2.0f, 100.0f, 16.0f });
    }

    EXPECT_EQ (differingPixels (image, expected, { 0, 0, 339, 60 }), 0); // the preset bar's edge is at 339.5
    EXPECT_EQ (differingPixels (image, expected, { 680, 0, 250, 18 }), 0);
    EXPECT_GT (pixelsNotOf (image, { 34, 0, 190, 60 }, headerAt (30)), 100) << "the title was drawn";
    EXPECT_GT (pixelsNotOf (image, { 236, 2, 80, 58 }, headerAt (30)), 20) << "the version was drawn";
    EXPECT_GT (pixelsNotOf (image, { 762, 2, 100, 16 }, headerAt (10)), 10) << "the caption was drawn";
}

TEST_F (EditorPaintingTest, PresetBarIsADarkPillWithAGoldOutline)
{
    open (true, true);
    const auto image = paint();

    // Inside the pill, where the preset label (a child) is transparent.
    for (const auto& p : { juce::Point<int> (480, 40), juce::Point<int> (345, 30), juce::Point<int> (655, 30) })
        EXPECT_COLOUR_NEAR (image.getPixelAt (p.x, p.y), headerAt (p.y).overlaidWith (juce::Colour (0x4c000000)), 2) << p.toString();

    // Its outline on the top edge, half a pixel on each of rows 12 and 13, is gold-tinted.
    const auto edge = image.getPixelAt (500, 12);
    EXPECT_GT (edge.getRed() - edge.getBlue(), headerAt (12).getRed() - headerAt (12).getBlue() + 15) << hex (edge);

    // Outside it, the plain header; the corners are round.
    EXPECT_COLOUR_NEAR (image.getPixelAt (500, 8), headerAt (8), 2);
    EXPECT_COLOUR_NEAR (image.getPixelAt (341, 14), headerAt (14), 2);
}

TEST_F (EditorPaintingTest, GearIsCreamWhileThePageIsClosedAndGoldWhileItIsOpen)
{
    open (true, true);

    // Hub ring and a tooth of the gear in (948, 20, 20, 20); its hole and the
    // gap between two teeth show the header.
    const juce::Point<int> ring (963, 29), tooth (960, 22), hole (957, 29), gap (957, 20);

    for (const bool open : { false, true })
    {
        SCOPED_TRACE (open ? "page open" : "page closed");
        access().settingsButton().setToggleState (open, juce::dontSendNotification);
        const auto image = paint();
        const juce::Colour gear (open ? 0xffd8a660 : 0xbfe9dcc8);

        EXPECT_COLOUR_NEAR (image.getPixelAt (ring.x, ring.y), headerAt (ring.y).overlaidWith (gear), 2);
        EXPECT_COLOUR_NEAR (image.getPixelAt (tooth.x, tooth.y), headerAt (tooth.y).overlaidWith (gear), 2);
        EXPECT_COLOUR_NEAR (image.getPixelAt (hole.x, hole.y), headerAt (hole.y), 2);
        EXPECT_COLOUR_NEAR (image.getPixelAt (gap.x, gap.y), headerAt (gap.y), 2);
    }
}

// The artwork at 0.625 with its top-left corner at (0, 12), clipped to the band
// (0, 60, 1000, 404); at 191/255 under the closed page, opaque under the open one.
TEST_F (EditorPaintingTest, ArtworkCoversItsBandDimmedUnlessThePageIsOpenAndFadesOut)
{
    open (true, true);
    const auto& artwork = access().artwork();
    ASSERT_TRUE (artwork.isValid());

    juce::Image band (juce::Image::ARGB, 1000, 404, true);
    {
        juce::Graphics g (band);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (artwork, juce::AffineTransform::scale (0.625f).translated (0.0f, 12.0f - 60.0f));
    }

    for (const bool open : { false, true })
    {
        SCOPED_TRACE (open ? "page open" : "page closed");
        access().settingsButton().setToggleState (open, juce::dontSendNotification);
        const auto image = paint();
        int checked = 0, differing = 0;

        // Above the fade, every tenth pixel each way.
        for (int y = 60; y < 394; y += 10)
        {
            for (int x = 0; x < 1000; x += 10)
            {
                const auto art = band.getPixelAt (x, y - 60);
                const auto expected = open ? background.overlaidWith (art) : background.overlaidWith (art.withMultipliedAlpha (191.0f / 255.0f));
                differing += near (image.getPixelAt (x, y), expected, 3) ? 0 : 1;
                ++checked;
            }
        }

        EXPECT_EQ (differing, 0) << "of " << checked;
        EXPECT_COLOUR_NEAR (image.getPixelAt (500, 463), background, 3) << "faded out";
        EXPECT_EQ (pixelsNotOf (image, { 0, 464, 1000, 4 }, background), 0) << "nothing below the band";
    }

    // The artwork's own bright parts really show (it is not a dark picture
    // against a dark background by accident).
    const auto image = paint();
    EXPECT_GT (image.getPixelAt (500, 220).getBrightness(), background.getBrightness() + 0.1f);
}

TEST_F (EditorPaintingTest, WithoutArtworkTheBandShowsTheBackground)
{
    open (true, true);
    access().setArtwork ({});
    const auto image = paint();
    EXPECT_EQ (pixelsNotOf (image, { 0, 60, 1000, 334 }, background), 0);
    EXPECT_EQ (pixelsNotOf (image, { 0, 394, 1000, 70 }, background), 0) << "the fade is the background's own colour";
}

TEST_F (EditorPaintingTest, ExactlyThreeSeparatorsStandBetweenTheKnobs)
{
    open (true, true);
    const auto image = paint();
    const auto line = background.overlaidWith (juce::Colour (0x1fd8a660));

    for (const int y : { 494, 520, 580 })
    {
        std::vector<int> marked;
        for (int x = 0; x < 1000; ++x)
            if (! near (image.getPixelAt (x, y), background, 1))
                marked.push_back (x);

        EXPECT_EQ (marked, (std::vector<int> { 250, 500, 750 })) << "row " << y;
        for (const int x : { 250, 500, 750 })
            EXPECT_COLOUR_NEAR (image.getPixelAt (x, y), line, 1);
    }

    EXPECT_COLOUR_NEAR (image.getPixelAt (500, 493), background, 1);
    EXPECT_COLOUR_NEAR (image.getPixelAt (500, 644), background, 1);
}

TEST_F (EditorPaintingTest, KnobCaptionsAreSpacedTitlesWithTheirEndTexts)
{
    open (true, true);
    const auto image = paint();

    const auto title = textOver (background, 1000, 760, "R E S O N A N C E", 1, 14.0f, 0xd9e9dcc8, { 250.0f, 624.0f, 250.0f, 24.0f },
                                 juce::Justification::centred);
    EXPECT_EQ (differingPixels (image, title, { 251, 624, 249, 24 }), 0); // right of the separator at 250

    const auto dark = textOver (background, 1000, 760, "DARK", 1, 10.5f, 0xff9c8a74, { 7.0f, 594.0f, 60.0f, 16.0f },
                                juce::Justification::centredRight);
    EXPECT_EQ (differingPixels (image, dark, { 7, 594, 60, 16 }), 0);
    const auto wet = textOver (background, 1000, 760, "WET", 1, 10.5f, 0xff9c8a74, { 933.0f, 594.0f, 60.0f, 16.0f },
                               juce::Justification::centredLeft);
    EXPECT_EQ (differingPixels (image, wet, { 933, 594, 60, 16 }), 0);
    EXPECT_GT (pixelsNotOf (image, { 933, 594, 60, 16 }, background), 10);

    // The resonance knob has no end texts.
    EXPECT_EQ (pixelsNotOf (image, { 257, 594, 60, 16 }, background), 0);
    EXPECT_EQ (pixelsNotOf (image, { 433, 594, 60, 16 }, background), 0);
}

struct IconCase
{
    bool keyboardShown;
    juce::Button::ButtonState state;
    juce::uint32 colour;
};

TEST_F (EditorPaintingTest, KeyboardIconIsGoldWhileShownAndCreamDimmedOrBrighterUnderTheMouse)
{
    const IconCase cases[] = {
        { false, juce::Button::buttonNormal, 0x73e9dcc8 },
        { false, juce::Button::buttonOver, 0xbfe9dcc8 },
        { false, juce::Button::buttonDown, 0xbfe9dcc8 },
        { true, juce::Button::buttonNormal, 0xffd8a660 },
        { true, juce::Button::buttonOver, 0xffd8a660 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << (k.keyboardShown ? "shown" : "hidden") << ", state " << (int) k.state);
        open (true, k.keyboardShown);
        access().keyboardButton().setState (k.state);
        const auto image = paint();
        const auto icon = background.overlaidWith (juce::Colour (k.colour));

        // A white-key line (x = 34, where there is no black key), a black key
        // (centred on 26) and the gap between two lines.
        EXPECT_COLOUR_NEAR (image.getPixelAt (34, 638), icon, 2);
        EXPECT_COLOUR_NEAR (image.getPixelAt (25, 634), icon, 2);
        EXPECT_COLOUR_NEAR (image.getPixelAt (36, 644), background, 2);
        EXPECT_COLOUR_NEAR (image.getPixelAt (36, 660), background, 0) << "below the icon";
    }
}

struct HintCase
{
    int octave;
    size_t level;
    const char* octaveText;
    const char* velocityText;
};

TEST_F (EditorPaintingTest, HintLineShowsOctaveAndVelocityOnlyWithTheKeyboardShownInTheStandalone)
{
    open (true, true);
    const juce::Rectangle<int> hintBand (0, 744, 1000, 16);

    const HintCase cases[] = { { 4, 5, "4", "100" }, { 0, 0, "0", "1" }, { 9, 6, "9", "127" } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.octaveText);
        access().setOctave (k.octave);
        access().setVelocityLevel (k.level);

        const auto text = juce::String (juce::CharPointer_UTF8 ("Computer keyboard:  A W S E D \xe2\x80\xa6 play from C")) + k.octaveText
                          + juce::String (juce::CharPointer_UTF8 ("   \xc2\xb7   Z X octave   \xc2\xb7   C V velocity ")) + k.velocityText;
        const auto expected = textOver (background, 1000, 760, text, 1, 10.0f, 0xcc9c8a74, { 0.0f, 745.0f, 1000.0f, 14.0f },
                                        juce::Justification::centred);
        const auto image = paint();
        EXPECT_GT (pixelsNotOf (image, hintBand, background), 100);
        EXPECT_EQ (differingPixels (image, expected, hintBand), 0);
    }

    // Hidden keyboard: the content ends at 664; the band is not painted.
    open (true, false);
    EXPECT_EQ (content->getHeight(), 664);
    EXPECT_FALSE (access().keyboard().isVisible());

    // Hosted as a plug-in, no hint: the computer keyboard plays nothing there.
    open (false, true);
    EXPECT_EQ (pixelsNotOf (paint(), hintBand, background), 0);
}

} // namespace
} // namespace lyrelle::test
