#include "editor/SantoorLook.h"
#include "editor/Typefaces.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lyrelle
{
namespace
{

constexpr float startAngle = -0.75f * juce::MathConstants<float>::pi;
constexpr float endAngle = 0.75f * juce::MathConstants<float>::pi;

// A knob painted alone into a transparent image, so that every pixel shows
// what the look drew there and nothing else.
juce::Image paintKnob (int imageSize, juce::Rectangle<int> bounds, float sliderPos)
{
    SantoorLook look;
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, imageSize, imageSize, true);
    juce::Graphics g (image);
    look.drawRotarySlider (g, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), sliderPos,
                           startAngle, endAngle, slider);
    return image;
}

::testing::AssertionResult near (juce::Colour actual, juce::uint32 expected, int tolerance = 3)
{
    const juce::Colour e (expected);
    const bool close = std::abs (actual.getAlpha() - e.getAlpha()) <= tolerance
                       && std::abs (actual.getRed() - e.getRed()) <= tolerance
                       && std::abs (actual.getGreen() - e.getGreen()) <= tolerance
                       && std::abs (actual.getBlue() - e.getBlue()) <= tolerance;

    if (close)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (true) << ", expected "
                                         << e.toDisplayString (true);
}

juce::Point<float> polar (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

// The pixel under a point given by its distance from the knob's centre and its
// angle, clockwise from 12 o'clock.
juce::Colour pixelAt (const juce::Image& image, juce::Point<float> centre, float radius, float angle)
{
    const auto p = polar (centre, radius, angle);
    return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
}

// Of the pixels within a pixel and a half of the point, the one closest to the
// expected colour: thin strokes cover no pixel whole, but one comes near.
juce::Colour closestAround (const juce::Image& image, juce::Point<float> centre, float radius, float angle,
                            juce::uint32 expected)
{
    const auto p = polar (centre, radius, angle);
    const juce::Colour e (expected);
    juce::Colour best;
    int bestDistance = 1 << 30;

    for (int dy = -1; dy <= 1; ++dy)
    {
        for (int dx = -1; dx <= 1; ++dx)
        {
            const auto colour = image.getPixelAt ((int) std::floor (p.x) + dx, (int) std::floor (p.y) + dy);
            const int distance = std::abs (colour.getAlpha() - e.getAlpha()) + std::abs (colour.getRed() - e.getRed())
                                 + std::abs (colour.getGreen() - e.getGreen()) + std::abs (colour.getBlue() - e.getBlue());

            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = colour;
            }
        }
    }

    return best;
}

struct KnobCase
{
    int imageSize;
    juce::Rectangle<int> bounds;
};

class KnobDrawing : public ::testing::TestWithParam<KnobCase>
{
};

// The parts of the knob where the drawing rule puts them: value and track arcs,
// tick ring, shadow, body, cap and pointer, at two sizes.
TEST_P (KnobDrawing, EachPartLiesAtItsPlaceInItsColour)
{
    const auto [imageSize, bounds] = GetParam();
    const float sliderPos = 0.25f;
    const auto image = paintKnob (imageSize, bounds, sliderPos);

    const auto area = bounds.toFloat().reduced (2.0f);
    const float d = juce::jmin (area.getWidth(), area.getHeight());
    const auto c = area.getCentre();
    const float r = 0.44f * d;
    const float t = juce::jmax (2.0f, 0.03f * d);
    const float b = 0.33f * d;
    const float angle = startAngle + sliderPos * (endAngle - startAngle);

    // Strokes thinner than three pixels cover no pixel whole: on the small knob
    // their colour is looked for near the point, with a looser tolerance.
    const bool large = d > 200.0f;
    const int strokeTolerance = large ? 8 : 48;
    const auto stroke = [&] (float radius, float a, juce::uint32 expected) {
        return near (large ? pixelAt (image, c, radius, a) : closestAround (image, c, radius, a, expected),
                     expected, strokeTolerance);
    };

    // Value arc from the start up to the pointer's angle, the bare track after it.
    EXPECT_TRUE (stroke (r, 0.5f * (startAngle + angle), 0xffd8a660));
    EXPECT_TRUE (stroke (r, 0.5f * (angle + endAngle), 0xff5b5450));

    // Tick dots at both ends and the middle of the travel, on the ring outside
    // the arcs; none in the gap at the bottom nor between two dots.
    for (const float a : { startAngle, 0.0f, endAngle })
        EXPECT_TRUE (stroke (r + 1.9f * t, a, 0x739c8a74)) << "tick at " << a;

    EXPECT_EQ (pixelAt (image, c, r + 1.9f * t, juce::MathConstants<float>::pi).getAlpha(), 0);
    EXPECT_EQ (pixelAt (image, c, r + 1.9f * t, 0.05f * (endAngle - startAngle)).getAlpha(), 0);

    // The pointer, cream, along the value's angle between a quarter and 0.82 of the body.
    EXPECT_TRUE (stroke (0.5f * b, angle, 0xffe9dcc8));
    EXPECT_TRUE (stroke (0.75f * b, angle, 0xffe9dcc8));
    EXPECT_FALSE (near (pixelAt (image, c, 0.5f * b, angle + 0.5f * juce::MathConstants<float>::pi), 0xffe9dcc8, 60));

    // The cap's centre carries the first stop of its radial gradient.
    EXPECT_TRUE (near (image.getPixelAt ((int) c.x, (int) c.y), 0xff3a2f26, 4));

    // The body's ring outside the cap: lit at the top left, dark at the bottom right.
    const auto upperLeft = pixelAt (image, c, 0.94f * b, -0.25f * juce::MathConstants<float>::pi);
    const auto lowerRight = pixelAt (image, c, 0.94f * b, 0.75f * juce::MathConstants<float>::pi);
    EXPECT_EQ (upperLeft.getAlpha(), 255);
    EXPECT_EQ (lowerRight.getAlpha(), 255);
    EXPECT_GT (upperLeft.getBrightness(), lowerRight.getBrightness() + 0.1f);

    // The shadow shows below the body and not above it (it is moved down).
    const auto belowBody = image.getPixelAt ((int) c.x, (int) (c.y + b + 0.015f * d + 0.5f));
    EXPECT_TRUE (near (belowBody, 0x8c000000, 6));
    EXPECT_EQ (image.getPixelAt ((int) c.x, (int) (c.y - b - 0.005f * d - 1.0f)).getAlpha(), 0);

    // Nothing outside the knob's bounds less the margin of 2.
    EXPECT_EQ (image.getPixelAt (bounds.getX(), bounds.getY()).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (bounds.getRight() - 1, bounds.getBottom() - 1).getAlpha(), 0);
}

INSTANTIATE_TEST_SUITE_P (SmallAndLarge, KnobDrawing,
                          ::testing::Values (KnobCase { 300, { 0, 0, 300, 300 } },
                                             // A settings-page knob (93 x 84), away from the image's origin.
                                             KnobCase { 120, { 10, 20, 93, 84 } }),
                          [] (const auto& testCase) { return "Image" + std::to_string (testCase.param.imageSize); });

// Bounds of 4 x 4: the arcs, body, cap and pointer vanish, but the eleven dots
// stay, 1.1 across at 3.8 from the centre, since the thickness unit never falls below 2.
TEST (KnobDrawingTiny, OnlyTheTickDotsRemain)
{
    const auto image = paintKnob (40, { 18, 18, 4, 4 }, 0.5f);
    const juce::Point<float> c (20.0f, 20.0f);

    int litNearRing = 0;

    for (int y = 0; y < 40; ++y)
    {
        for (int x = 0; x < 40; ++x)
        {
            const auto alpha = image.getPixelAt (x, y).getAlpha();
            const float distance = c.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f });

            if (distance < 2.2f || distance > 5.6f)
                EXPECT_EQ (alpha, 0) << "at " << x << ", " << y;
            else if (alpha > 0)
                ++litNearRing;
        }
    }

    for (int k = 0; k <= 10; ++k)
    {
        const float a = startAngle + (float) k * (endAngle - startAngle) / 10.0f;
        EXPECT_GT (pixelAt (image, c, 3.8f, a).getAlpha(), 0) << "dot " << k;
    }

    EXPECT_GE (litNearRing, 11);
    EXPECT_EQ (pixelAt (image, c, 3.8f, juce::MathConstants<float>::pi).getAlpha(), 0);
}

TEST (SantoorLookTest, ColourTableIsTheEditorsDarkBrownAndGold)
{
    const SantoorLook look;

    const std::pair<int, juce::uint32> table[] {
        { juce::Slider::rotarySliderFillColourId, 0xffd8a660 },
        { juce::Slider::textBoxTextColourId, 0xffe9dcc8 },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::BubbleComponent::backgroundColourId, 0xff362d28 },
        { juce::BubbleComponent::outlineColourId, 0x80d8a660 },
        { juce::Label::textColourId, 0xff9c8a74 },
        { juce::Label::outlineColourId, 0x00000000 },
        { juce::TextEditor::outlineColourId, 0x00000000 },
        { juce::ComboBox::backgroundColourId, 0xff221913 },
        { juce::ComboBox::textColourId, 0xffe9dcc8 },
        { juce::ComboBox::outlineColourId, 0x59d8a660 },
        { juce::ComboBox::arrowColourId, 0xffd8a660 },
        { juce::ComboBox::focusedOutlineColourId, 0xffd8a660 },
        { juce::PopupMenu::backgroundColourId, 0xff221913 },
        { juce::PopupMenu::textColourId, 0xffe9dcc8 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x59d8a660 },
        { juce::TextButton::buttonColourId, 0x00000000 },
        { juce::TextButton::buttonOnColourId, 0x00000000 },
        { juce::TextButton::textColourOffId, 0xffe9dcc8 },
        { juce::TextButton::textColourOnId, 0xffd8a660 },
    };

    for (const auto& [id, argb] : table)
        EXPECT_EQ (look.findColour (id).getARGB(), argb) << "colour id 0x" << juce::String::toHexString (id);

    // Everything else stays LookAndFeel_V4's.
    const juce::LookAndFeel_V4 plain;
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId), plain.findColour (juce::ResizableWindow::backgroundColourId));
}

TEST (SantoorLookTest, ComboBoxesAndMenusUseRegular14AndLabelsTheirOwnFont)
{
    const gui::Typefaces typefaces;
    SantoorLook look;

    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.setBounds (0, 0, 211, 30);
    box.addItem ("Just", 1);

    for (const auto& f : { look.getComboBoxFont (box), look.getPopupMenuFont() })
    {
        EXPECT_EQ (f.getTypefacePtr(), typefaces.face (1));
        EXPECT_FLOAT_EQ (f.getHeight(), 14.0f);
    }

    // The box's own text label is laid out with that font, whatever the box's size.
    juce::Label* shown = nullptr;
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            shown = label;

    ASSERT_NE (shown, nullptr);
    EXPECT_EQ (shown->getFont().getTypefacePtr(), typefaces.face (1));
    EXPECT_FLOAT_EQ (shown->getFont().getHeight(), 14.0f);

    juce::Label caption;
    caption.setFont (gui::font (2, 9.5f));
    EXPECT_EQ (look.getLabelFont (caption).getTypefacePtr(), typefaces.face (2));
    EXPECT_FLOAT_EQ (look.getLabelFont (caption).getHeight(), 9.5f);

    box.setLookAndFeel (nullptr);
}

} // namespace
} // namespace lyrelle
