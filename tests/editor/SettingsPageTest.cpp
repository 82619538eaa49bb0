/*
 * Tests for the settings page, which puts three selector boxes and thirteen knobs on a grid,
 * paints headings and a rule, and ties each control to a processor parameter in both directions.
 * The fixture builds a processor over a presets folder and a page bound to that processor, gives
 * the page the santoor look, and registers a GestureLog on the processor so tests can check which
 * parameter indices began and ended change gestures. Tests move controls through synthetic mouse
 * events, box selections or text typed into a knob's text box, then read the parameter back, or
 * move the parameter and read the control. Some tests destroy the page early to check how gestures
 * end then.
 */
#include "EditorTestSupport.h"

#include "editor/SantoorLook.h"
#include "editor/SettingsPage.h"
#include "editor/Typefaces.h"

namespace lyrelle::test
{
namespace
{

// Parameter ids in the order the page creates its sliders: knob() maps an id to a slider only by
// its position here, and the layout test pairs each knob with its caption by the same index, so
// this list must follow the page's child order.
constexpr const char* knobIds[] = { "stroke", "spread", "variation", "strike", "roll_speed", "damping", "vel_curve",
                                    "a4", "volume", "width", "room", "eq_low", "eq_high" };

class SettingsPageTest : public ::testing::Test
{
protected:
    SettingsPageTest()
    {
        page->setLookAndFeel (&look);
        // 1000 x 404 is the normal size whose grid the layout test checks; the y offset of 60 does
        // not change the children's bounds, which are relative to the page.
        page->setBounds (0, 60, 1000, 404);
        processor->addListener (&gestures);
    }

    ~SettingsPageTest() override
    {
        // A test may already have reset the page to check what its destruction does.
        if (page != nullptr)
            page->setLookAndFeel (nullptr);

        // Runs in the destructor body, before any member is destroyed, so the log is still alive
        // when it is removed.
        processor->removeListener (&gestures);
    }

    // The page's controls in their rows' order: boxes, then knobs.
    std::vector<juce::ComboBox*> boxes() { return childrenOfType<juce::ComboBox> (*page); }
    std::vector<juce::Slider*> knobs() { return childrenOfType<juce::Slider> (*page); }

    // Looks the id up in knobIds and returns the slider at that index; an unknown id throws, which
    // the test reports as a failure.
    juce::Slider& knob (const char* id)
    {
        for (size_t i = 0; i < std::size (knobIds); ++i)
            if (juce::String (knobIds[i]) == id)
                return *knobs()[i];

        throw std::runtime_error ("no knob");
    }

    // The GestureLog records parameter indices, so expected begin and end vectors are built from
    // these.
    int indexOf (const char* id) { return parameter (*processor, id).getParameterIndex(); }

    gui::Typefaces typefaces;
    SantoorLook look;
    PresetsFolder folder;
    // Declared after folder and before page: members are built in declaration order, and the page
    // needs the processor to exist.
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeProcessor (folder);
    std::unique_ptr<SettingsPage> page = std::make_unique<SettingsPage> (*processor);
    GestureLog gestures;
};

TEST_F (SettingsPageTest, ControlsAndCaptionsSitOnTheGridAtTheNormalSize)
{
    const auto b = boxes();
    const auto k = knobs();
    const auto labels = childrenOfType<juce::Label> (*page);
    ASSERT_EQ (b.size(), 3u);
    ASSERT_EQ (k.size(), 13u);
    // Sixteen captions: one for each of the three boxes, then one for each of the thirteen knobs.
    ASSERT_EQ (labels.size(), 16u);

    const char* boxCaptions[] = { "SA", "INTONATION", "OFF-RAGA NOTES" };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (b[(size_t) i]->getBounds(), juce::Rectangle<int> (30 + 235 * i, 54, 211, 30));
        EXPECT_EQ (labels[(size_t) i]->getBounds(), juce::Rectangle<int> (30 + 235 * i, 34, 211, 16));
        EXPECT_EQ (labels[(size_t) i]->getText(), boxCaptions[i]);
        EXPECT_EQ (labels[(size_t) i]->getJustificationType(), juce::Justification::centredLeft);
        EXPECT_EQ (labels[(size_t) i]->getFont().getTypefacePtr(), typefaces.face (2));
        EXPECT_FLOAT_EQ (labels[(size_t) i]->getFont().getHeight(), 11.0f);
    }

    const char* knobCaptions[] = { "STROKE", "UNISON SPREAD", "VARIATION", "STRIKE POINT", "ROLL SPEED",
                                   "HAND DAMPING", "VELOCITY CURVE", "A4 TUNING", "VOLUME", "STEREO WIDTH",
                                   "ROOM SIZE", "BASS EQ", "TREBLE EQ" };

    for (int i = 0; i < 13; ++i)
    {
        SCOPED_TRACE (knobIds[i]);
        // Eight knobs per row. For example, knob 8 ("volume") is at column 0, row 1: bounds (42,
        // 254, 93, 84), caption (30, 340, 117, 16).
        const int column = i % 8, row = i / 8;
        // The three box captions come first, so knob i's caption is label 3 + i.
        const auto* caption = labels[(size_t) (3 + i)];
        EXPECT_EQ (k[(size_t) i]->getBounds(), juce::Rectangle<int> (42 + 117 * column, 134 + 120 * row, 93, 84));
        EXPECT_EQ (caption->getBounds(), juce::Rectangle<int> (30 + 117 * column, 220 + 120 * row, 117, 16));
        EXPECT_EQ (caption->getText(), knobCaptions[i]);
        EXPECT_EQ (caption->getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (caption->getFont().getTypefacePtr(), typefaces.face (2));
        EXPECT_FLOAT_EQ (caption->getFont().getHeight(), 9.5f);

        // Knob and caption share a centre.
        EXPECT_EQ (k[(size_t) i]->getBounds().getCentreX(), caption->getBounds().getCentreX());

        EXPECT_EQ (k[(size_t) i]->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (k[(size_t) i]->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (k[(size_t) i]->isTextBoxEditable());
        EXPECT_EQ (k[(size_t) i]->getTextBoxWidth(), 70);
        EXPECT_EQ (k[(size_t) i]->getTextBoxHeight(), 15);
    }
}

TEST_F (SettingsPageTest, PaintsTheHeadingsAndTheRuleOnlyWhereThereIsRoom)
{
    // Resizes before painting so that paint sees the given width.
    const auto paintPage = [this] (int width) {
        page->setSize (width, 404);
        juce::Image image (juce::Image::ARGB, width, 404, true);
        juce::Graphics g (image);
        page->paint (g);
        return image;
    };

    const auto full = paintPage (1000);
    // The rule at y = 98 from x = 30 to 970, over the page's brown.
    const auto background = full.getPixelAt (500, 90);
    EXPECT_EQ (background.getAlpha(), 0xf0);
    EXPECT_NEAR (background.getRed(), 0x17, 1);
    EXPECT_NEAR (background.getBlue(), 0x0d, 1);
    // Both end pixels of the rule differ from the background, and the pixels just outside (29 and
    // 970) do not, so the rule covers x from 30 to 969 inclusive.
    EXPECT_NE (full.getPixelAt (30, 98), background);
    EXPECT_NE (full.getPixelAt (969, 98), background);
    EXPECT_EQ (full.getPixelAt (29, 98), background);
    EXPECT_EQ (full.getPixelAt (970, 98), background);

    // Gold heading text in its two rectangles, nothing right of the first.
    const auto hasGold = [] (const juce::Image& image, juce::Rectangle<int> area) {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getRed() > 120)
                    return true;
        return false;
    };

    EXPECT_TRUE (hasGold (full, { 30, 12, 300, 16 }));
    EXPECT_TRUE (hasGold (full, { 30, 108, 400, 16 }));
    EXPECT_FALSE (hasGold (full, { 330, 12, 670, 16 }));

    // At a width of 60 there is no room for the rule: row 98 matches row 90, which is plain
    // background.
    const auto narrow = paintPage (60);
    for (int x = 0; x < 60; ++x)
        EXPECT_EQ (narrow.getPixelAt (x, 98), narrow.getPixelAt (x, 90));
}

TEST_F (SettingsPageTest, SelectorsListTheChoicesAndSetTheirParameters)
{
    const auto b = boxes();
    ASSERT_EQ (b.size(), 3u);

    const juce::StringArray expected[] = {
        { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" },
        { "Just", "Equal" },
        { "Snap", "Mute" },
    };

    for (size_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ (b[i]->getNumItems(), expected[i].size());
        for (int item = 0; item < expected[i].size(); ++item)
        {
            EXPECT_EQ (b[i]->getItemText (item), expected[i][item]);
            // Item ids are one-based, while the parameters' values are zero-based.
            EXPECT_EQ (b[i]->getItemId (item), item + 1);
        }
        EXPECT_EQ (b[i]->getSelectedId(), 1);
    }

    // Selecting id 2 ("Mute") sets the value 1 and is one complete gesture, begun and ended once.
    b[2]->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (plainValue (*processor, "off_notes"), 1.0f);
    EXPECT_EQ (gestures.begins, std::vector<int> { indexOf ("off_notes") });
    EXPECT_EQ (gestures.ends, std::vector<int> { indexOf ("off_notes") });

    b[0]->setSelectedId (9, juce::sendNotificationSync);
    // Id 9 is the ninth note, "G#", so sa becomes 8.
    EXPECT_EQ (processor->currentParams().sa, 8);

    // The other way: the parameter moves, the box follows.
    setPlain (*processor, "intonation", 1.0f);
    // Intonation 1 is "Equal", the box's id 2.
    EXPECT_EQ (b[1]->getSelectedId(), 2);
}

TEST_F (SettingsPageTest, AMouseDragMovesTheParameterInsideOneGesture)
{
    auto& volume = knob ("volume");
    const float before = plainValue (*processor, "volume");
    const juce::Point<float> down (46.0f, 40.0f);

    volume.mouseDown (mouseEvent (volume, down, down, true));
    // Moves the mouse up in 10-pixel steps to 50 pixels above the press; with vertical drag,
    // moving up raises the value.
    for (float up = 10.0f; up <= 50.0f; up += 10.0f)
        volume.mouseDrag (mouseEvent (volume, down.translated (0.0f, -up), down, true));

    EXPECT_GT (plainValue (*processor, "volume"), before + 1.0f);
    EXPECT_EQ (gestures.begins, std::vector<int> { indexOf ("volume") });
    // The gesture has begun by now, but it ends only when the mouse is released.
    EXPECT_TRUE (gestures.ends.empty());

    volume.mouseUp (mouseEvent (volume, down.translated (0.0f, -50.0f), down, false));
    EXPECT_EQ (gestures.ends, std::vector<int> { indexOf ("volume") });
    EXPECT_FLOAT_EQ (volume.getValue(), plainValue (*processor, "volume"));
}

TEST_F (SettingsPageTest, AParameterMovedElsewhereMovesItsKnobWithoutAGesture)
{
    setPlain (*processor, "room", 0.73f);
    setPlain (*processor, "a4", 432.0f);

    EXPECT_NEAR (knob ("room").getValue(), 0.73, 1.0e-6);
    EXPECT_NEAR (knob ("a4").getValue(), 432.0, 1.0e-4);
    // The text box shows A4 tuning with one decimal place and its unit.
    EXPECT_EQ (knob ("a4").getTextFromValue (knob ("a4").getValue()), "432.0 Hz");
    // A change that comes from outside the page moves the knob but reports no gesture.
    EXPECT_TRUE (gestures.begins.empty());
    EXPECT_TRUE (gestures.ends.empty());
}

TEST_F (SettingsPageTest, APageDestroyedMidDragEndsItsGestureExactlyOnce)
{
    auto& width = knob ("width");
    const juce::Point<float> down (46.0f, 40.0f);
    width.mouseDown (mouseEvent (width, down, down, true));
    width.mouseDrag (mouseEvent (width, down.translated (0.0f, -30.0f), down, true));
    ASSERT_EQ (gestures.begins.size(), 1u);
    ASSERT_TRUE (gestures.ends.empty());

    // Clears the look-and-feel before destroying the page, as the fixture's destructor would have
    // done.
    page->setLookAndFeel (nullptr);
    page.reset();

    // Destroying the page mid-drag ends the open gesture once, for the dragged parameter.
    EXPECT_EQ (gestures.ends, std::vector<int> { indexOf ("width") });
}

TEST_F (SettingsPageTest, APageDestroyedAfterTheReleaseEndsNothingMore)
{
    auto& stroke = knob ("stroke");
    const juce::Point<float> down (46.0f, 40.0f);
    stroke.mouseDown (mouseEvent (stroke, down, down, true));
    stroke.mouseDrag (mouseEvent (stroke, down.translated (0.0f, -30.0f), down, true));
    stroke.mouseUp (mouseEvent (stroke, down.translated (0.0f, -30.0f), down, false));
    ASSERT_EQ (gestures.ends.size(), 1u);

    page->setLookAndFeel (nullptr);
    page.reset();

    // The release already ended the gesture, so destroying the page adds no second end.
    EXPECT_EQ (gestures.ends.size(), 1u);
    EXPECT_EQ (gestures.begins.size(), 1u);
}

// Types a text into a knob's text box and presses return, as a player would.
void typeIntoKnob (juce::Slider& slider, const juce::String& text)
{
    // The slider's text box is its only label child.
    auto labels = childrenOfType<juce::Label> (slider);
    ASSERT_EQ (labels.size(), 1u);

    labels[0]->showEditor();
    auto* editor = labels[0]->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText (text, false);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    // The text editor reports the return key through a posted message.
    auto* label = labels[0];
    // The typed value counts as entered only once the editor has closed.
    ASSERT_TRUE (pumpUntil ([label] { return label->getCurrentTextEditor() == nullptr; }));
}

// Each knob's shown text, typed back in after the knob moved elsewhere, brings
// back exactly the value that was shown, at both ends, the default and between.
TEST_F (SettingsPageTest, EveryKnobsShownTextTypedBackInGivesTheSameValue)
{
    for (const auto* id : knobIds)
    {
        SCOPED_TRACE (id);
        auto& p = parameter (*processor, id);
        auto& slider = knob (id);

        // Both ends of the range, the default, and two values in between.
        for (const float normalised : { 0.0f, 1.0f, p.getDefaultValue(), 0.37f, 0.815f })
        {
            p.setValueNotifyingHost (normalised);
            const float shown = plainValue (*processor, id);
            const auto text = childrenOfType<juce::Label> (slider)[0]->getText();
            // The slider shows the same text as the parameter's own text for the shown value.
            ASSERT_EQ (text, p.getText (p.convertTo0to1 (shown), 0));

            // Somewhere else first, so that the typed text has to move the knob back.
            p.setValueNotifyingHost (normalised > 0.5f ? 0.1f : 0.9f);
            typeIntoKnob (slider, text);

            // Exact equality: the shown text must round-trip to the very same plain value.
            EXPECT_EQ (plainValue (*processor, id), shown) << "typed \"" << text << "\"";
            EXPECT_EQ (childrenOfType<juce::Label> (slider)[0]->getText(), text);
        }
    }

    // Each typed value is one complete gesture.
    EXPECT_FALSE (gestures.begins.empty());
    // Equal vectors mean every begin has a matching end for the same parameter, in the same order.
    EXPECT_EQ (gestures.begins, gestures.ends);
}

TEST_F (SettingsPageTest, ATypedValueInTheKnobsUnitSetsThatValue)
{
    // The unit is optional: "20 %" gives 0.2 and a bare "35" gives 0.35, so width's plain range is
    // 0 to 1, shown as a percentage.
    typeIntoKnob (knob ("width"), "20 %");
    EXPECT_FLOAT_EQ (plainValue (*processor, "width"), 0.2f);
    typeIntoKnob (knob ("width"), "35");
    EXPECT_FLOAT_EQ (plainValue (*processor, "width"), 0.35f);
    typeIntoKnob (knob ("a4"), "442 Hz");
    EXPECT_FLOAT_EQ (plainValue (*processor, "a4"), 442.0f);
    typeIntoKnob (knob ("eq_low"), "-4.5 dB");
    EXPECT_FLOAT_EQ (plainValue (*processor, "eq_low"), -4.5f);
    typeIntoKnob (knob ("roll_speed"), "1.2x");
    EXPECT_FLOAT_EQ (plainValue (*processor, "roll_speed"), 1.2f);
}

TEST (DragGuardTest, ClearsTheSliderHooksAndEndsNothingWithoutADrag)
{
    PresetsFolder folder;
    auto processor = makeProcessor (folder);
    GestureLog gestures;
    processor->addListener (&gestures);

    juce::Slider slider;
    {
        // attach installs the slider's drag hooks, which toggle dragging; calling them directly
        // records no gesture end.
        DragGuard guard;
        guard.attach (slider, &parameter (*processor, "room"));
        ASSERT_TRUE (slider.onDragStart != nullptr);
        slider.onDragStart();
        EXPECT_TRUE (guard.dragging);
        slider.onDragEnd();
        EXPECT_FALSE (guard.dragging);
    }

    // Destroying the guard removes both hooks. Its drag had already ended, so destroying it ends
    // no gesture.
    EXPECT_TRUE (slider.onDragStart == nullptr);
    EXPECT_TRUE (slider.onDragEnd == nullptr);
    EXPECT_TRUE (gestures.ends.empty());

    // A guard without a parameter ends nothing even mid-drag.
    {
        DragGuard guard;
        // With a null parameter, destroying the guard mid-drag still records no end.
        guard.attach (slider, nullptr);
        slider.onDragStart();
    }
    EXPECT_TRUE (gestures.ends.empty());

    // Removes the log before the processor is destroyed at scope end.
    processor->removeListener (&gestures);
}

} // namespace
} // namespace lyrelle::test
