/*
 * Tests EditorContent, the editor's main page, reached through EditorContentTestAccess. The
 * fixture makes a processor over a PresetsFolder, registers a GestureLog on it that records the
 * parameter indices of every gesture begin and end, and opens an editor only when a test calls
 * open(). That lets a test set processor state first (thaat, showKeys, user presets). Many updates
 * reach the controls only through JUCE's message loop, so tests wait with pumpUntil or
 * pumpMessages before checking them. The cases cover child bounds and drawing order, knob and
 * thaat-box bindings, the preset label, preset stepping, the settings and keyboard buttons, focus,
 * idle repaints, and plug-in against standalone behaviour.
 */
#include "EditorTestAccess.h"
#include "EditorTestSupport.h"
#include "support/TuningReference.h"

#include <set>

namespace lyrelle::test
{
namespace
{

class EditorContentTest : public ::testing::Test
{
protected:
    // The log is registered before any editor exists, so gestures made while opening are recorded
    // too.
    EditorContentTest() { processor->addListener (&gestures); }
    ~EditorContentTest() override
    {
        // The editor is destroyed before the log is unregistered, so anything it reports to the
        // processor while closing still finds the log registered.
        editor.reset();
        processor->removeListener (&gestures);
    }

    void open()
    {
        editor = std::make_unique<LyrelleSantoorEditor> (*processor);
        // content points into the editor and is only valid while editor is alive.
        content = &LyrelleSantoorEditorTestAccess::content (*editor);
    }

    EditorContentTestAccess access() { return EditorContentTestAccess (*content); }

    // A button clicked as JUCE delivers a click: through the message loop.
    void click (juce::Button& button)
    {
        int clicks = 0;
        const auto previous = button.onClick;
        // The previous handler still runs, so the click keeps its normal effect; clicks only
        // counts its delivery.
        button.onClick = [&] { ++clicks; if (previous) previous(); };
        button.triggerClick();
        // triggerClick posts the click, so the test waits until the message loop has delivered it
        // before restoring the handler.
        EXPECT_TRUE (pumpUntil ([&] { return clicks > 0; }));
        button.onClick = previous;
    }

    // The gesture log stores parameter indices, so expected entries are built from the parameter's
    // id this way.
    int indexOf (const char* id) { return parameter (*processor, id).getParameterIndex(); }

    PresetsFolder folder;
    // Built from folder in its initialiser, so folder must be declared first.
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeProcessor (folder);
    GestureLog gestures;
    std::unique_ptr<LyrelleSantoorEditor> editor;
    EditorContent* content = nullptr;
};

TEST_F (EditorContentTest, ChildrenSitAtTheirDesignRectanglesInTheirOrder)
{
    open();
    auto a = access();

    // Design rectangles in the content's own coordinates.
    const std::pair<juce::Component*, juce::Rectangle<int>> placed[] = {
        { &a.prevButton(), { 346, 16, 28, 28 } },
        { &a.nextButton(), { 626, 16, 28, 28 } },
        { &a.presetLabel(), { 380, 13, 240, 34 } },
        { &a.settingsButton(), { 940, 12, 36, 36 } },
        { &a.thaatBox(), { 760, 18, 150, 30 } },
        { &a.knob (0), { 49, 468, 152, 152 } },
        { &a.knob (1), { 299, 468, 152, 152 } },
        { &a.knob (2), { 549, 468, 152, 152 } },
        { &a.knob (3), { 799, 468, 152, 152 } },
        { &a.settingsPage(), { 0, 60, 1000, 404 } },
        { &a.keyboardButton(), { 16, 624, 40, 30 } },
        { &a.copyWarning(), { 24, 344, 952, 44 } },
        { &a.keyboard(), { 30, 668, 940, 78 } },
    };

    for (const auto& [child, bounds] : placed)
        EXPECT_EQ (child->getBounds(), bounds) << child->getTitle() << " " << child->getName();

    // The keyboard's 940-pixel width is split into 36 equal key widths.
    EXPECT_FLOAT_EQ (a.keyboard().getKeyWidth(), 940.0f / 36.0f);

    // Later children lie in front.
    const std::vector<juce::Component*> order { &a.knob (0), &a.knob (1), &a.knob (2), &a.knob (3), &a.presetLabel(),
                                                &a.prevButton(), &a.nextButton(), &a.settingsButton(), &a.keyboardButton(),
                                                &a.copyWarning(), &a.settingsPage(), &a.keyboard(), &a.thaatBox() };
    // Stops here if the count differs, before order[i] indexes past the children.
    ASSERT_EQ (content->getNumChildComponents(), (int) order.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ (content->getChildComponent ((int) i), order[i]) << i;

    EXPECT_EQ (a.prevButton().getButtonText(), "<");
    EXPECT_EQ (a.nextButton().getButtonText(), ">");
    EXPECT_EQ (a.settingsButton().getTitle(), "Settings");
    EXPECT_EQ (a.keyboardButton().getTitle(), "Keyboard");
    EXPECT_EQ (a.keyboardButton().getTooltip(), "Show or hide the keyboard");
    EXPECT_EQ (a.thaatBox().getTitle(), "Thaat");
    EXPECT_FALSE (a.settingsPage().isVisible());
    EXPECT_FALSE (a.copyWarning().isVisible()) << "the test program is not a plug-in bundle";
    bool clicks = true, childClicks = true;
    // Fills both flags; only the first, whether the label itself takes clicks, is checked.
    a.presetLabel().getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks) << "a click on the name reaches the content beneath";
    EXPECT_EQ (a.presetLabel().findColour (juce::Label::textColourId).getARGB(), 0xffe9dcc8u);
    EXPECT_EQ (a.presetLabel().getJustificationType(), juce::Justification::centred);
}

TEST_F (EditorContentTest, MainKnobsAreBoundToTheirParametersWithTheirCaptions)
{
    open();
    auto a = access();
    // Stops before rows[i] could be read past its four entries.
    ASSERT_EQ (a.numKnobs(), 4u);

    // Resonance has no end captions, so both are expected empty.
    const std::tuple<const char*, const char*, const char*, const char*> rows[] = {
        { "tone", "TONE", "DARK", "BRIGHT" },
        { "resonance", "RESONANCE", "", "" },
        { "decay", "DECAY", "SHORT", "LONG" },
        { "reverb", "REVERB", "DRY", "WET" },
    };

    for (size_t i = 0; i < a.numKnobs(); ++i)
    {
        const auto& [id, title, low, high] = rows[i];
        SCOPED_TRACE (id);
        auto& knob = a.knob (i);

        EXPECT_EQ (a.knobTitle (i), title);
        EXPECT_EQ (a.knobMinText (i), low);
        EXPECT_EQ (a.knobMaxText (i), high);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_TRUE ((bool) knob.onDragStart) << "a drag guard is attached";

        // The parameter moves the knob, without a gesture.
        const auto& range = parameter (*processor, id).getNormalisableRange();
        // The value at 0.3 of the normalised range; the knob is compared with the snapped legal
        // value, since the parameter may round what it is given.
        const float plain = range.convertFrom0to1 (0.3f);
        setPlain (*processor, id, plain);
        EXPECT_TRUE (pumpUntil ([&] { return std::abs (knob.getValue() - range.snapToLegalValue (plain)) < 1.0e-4; }));
    }

    // None of the parameter changes above, nor the knobs following them, started a gesture.
    EXPECT_TRUE (gestures.begins.empty());

    // A drag moves the parameter, inside one gesture.
    auto& tone = a.knob (0);
    const float before = plainValue (*processor, "tone");
    // (76, 76) is the centre of the 152-pixel knob; dragging 40 pixels up turns it higher, and the
    // mouse-up ends the gesture.
    const juce::Point<float> down (76.0f, 76.0f);
    tone.mouseDown (mouseEvent (tone, down, down, true));
    tone.mouseDrag (mouseEvent (tone, down.translated (0.0f, -40.0f), down, true));
    tone.mouseUp (mouseEvent (tone, down.translated (0.0f, -40.0f), down, false));
    EXPECT_GT (plainValue (*processor, "tone"), before + 0.1f);
    EXPECT_EQ (gestures.begins, std::vector<int> { indexOf ("tone") });
    // Exactly one begin and one end, both for tone.
    EXPECT_EQ (gestures.ends, std::vector<int> { indexOf ("tone") });
}

struct LabelCase
{
    const char* key;
    bool modified;
    const char* shown;
};

TEST_F (EditorContentTest, PresetLabelShowsTheNameAfterTheFirstSlashOrInitAndTheModifiedMark)
{
    open();
    // The label shows the text after the first slash, or "Init" when the key is empty or has no
    // slash, with " *" added when modified; the last case is given as UTF-8 bytes and compared
    // after fromUTF8.
    const LabelCase cases[] = {
        { "factory/Concert", false, "Concert" },
        { "factory/Concert", true, "Concert *" },
        { "", false, "Init" },
        { "", true, "Init *" },
        { "Concert", false, "Init" },                // no slash
        { "user/a/b", false, "a/b" },                // a slash inside the name
        { "user/R\xc4\x81g", true, "R\xc4\x81g *" }, // UTF-8 names
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.key);
        processor->currentPresetKey = k.key;
        processor->presetDirty = k.modified;
        // The fields are set directly and the label refreshed by hand, so no message loop is
        // needed here.
        content->updatePresetLabel();
        EXPECT_EQ (access().presetLabel().getText(), juce::String::fromUTF8 (k.shown));
    }
}

TEST_F (EditorContentTest, ModifyingAParameterMarksTheLabelThroughTheProcessor)
{
    open();
    // The processor opens on the first factory preset, so the label starts unmarked.
    ASSERT_EQ (access().presetLabel().getText(), "Concert");

    // Changing knob 3 (reverb) makes the processor mark the preset modified; the label follows
    // through the message loop.
    access().knob (3).setValue (0.9, juce::sendNotificationSync);
    EXPECT_TRUE (pumpUntil ([&] { return access().presetLabel().getText() == "Concert *"; }));
}

TEST_F (EditorContentTest, ThaatBoxFollowsItsParameterWithoutGesturesAndSetsItOnlyWhenTheUserPicks)
{
    // Set before opening, so the box must show the thaat without waiting for a paint: plain value
    // 6 is id 7, since ids run one above the item index.
    setPlain (*processor, "thaat", 6.0f);
    open();
    auto& box = access().thaatBox();

    ASSERT_EQ (box.getNumItems(), 11);
    const char* names[] = { "Bilawal", "Kalyan", "Khamaj", "Bhairav", "Poorvi", "Marwa",
                            "Kafi", "Asavari", "Bhairavi", "Todi", "Chromatic" };
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_EQ (box.getItemText (i), names[i]);
        EXPECT_EQ (box.getItemId (i), i + 1);
    }

    EXPECT_EQ (box.getSelectedId(), 7) << "selected before the first paint";

    // A preset that changes the thaat (Bhairavi Dawn) and a host's change move
    // the box and start no gesture beyond those the change itself made.
    processor->currentPresetKey = "factory/Kafi Evening";
    // The preset after Kafi Evening sets thaat 8, shown as id 9.
    processor->stepPreset (+1);
    ASSERT_FLOAT_EQ (plainValue (*processor, "thaat"), 8.0f);
    EXPECT_TRUE (pumpUntil ([&] { return box.getSelectedId() == 9; }));
    // The gestures the preset change itself made are cleared, so only those caused by the box
    // remain.
    gestures.begins.clear();
    gestures.ends.clear();

    setPlain (*processor, "thaat", 2.0f);
    EXPECT_TRUE (pumpUntil ([&] { return box.getSelectedId() == 3; }));
    // Waits a further 50 ms so that any gesture the box might send back after following the
    // parameter has time to arrive.
    pumpMessages (50);
    EXPECT_TRUE (gestures.begins.empty()) << "the box's own change came back as a gesture";
    EXPECT_FLOAT_EQ (plainValue (*processor, "thaat"), 2.0f);

    // The user picks Chromatic: one complete gesture.
    box.setSelectedId (11, juce::sendNotificationSync);
    // Id 11 is the eleventh item, plain value 10.
    EXPECT_FLOAT_EQ (plainValue (*processor, "thaat"), 10.0f);
    EXPECT_EQ (gestures.begins, std::vector<int> { indexOf ("thaat") });
    EXPECT_EQ (gestures.ends, std::vector<int> { indexOf ("thaat") });

    // Picking what is already picked changes nothing.
    box.setSelectedId (11, juce::sendNotificationSync);
    // Still only the one begin from the pick before.
    EXPECT_EQ (gestures.begins.size(), 1u);
}

// Picks in the middle of the list, where neither end of the parameter's range could hide an item that
// sets the wrong thaat: each sets the thaat of its own name, as one gesture.
TEST_F (EditorContentTest, EveryPickInTheThaatBoxSetsTheThaatOfItsName)
{
    open();
    auto& box = access().thaatBox();
    const char* picks[] = { "Marwa", "Kalyan", "Todi", "Khamaj", "Asavari", "Bhairav", "Bhairavi", "Poorvi", "Kafi" };
    auto& thaat = parameter (*processor, "thaat");
    for (const char* name : picks)
    {
        SCOPED_TRACE (name);
        int id = 0;
        // Looks the item up by its text, so the id does not assume any order in the box.
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == name)
                id = box.getItemId (i);
        ASSERT_GT (id, 0);

        int expectedIndex = -1;
        // The expected plain value is the name's position in tuningReference::thaats, independent
        // of the box's order.
        for (int i = 0; i < 11; ++i)
            if (juce::String (tuningReference::thaats[i].name) == name)
                expectedIndex = i;

        gestures.begins.clear();
        box.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (plainValue (*processor, "thaat"), (float) expectedIndex);
        // The parameter's own text must name the same thaat as the picked item.
        EXPECT_EQ (thaat.getCurrentValueAsText(), name);
        EXPECT_EQ (gestures.begins, std::vector<int> { indexOf ("thaat") });
    }
}

// Every preset in the order stepping lists them, the user's after the factory's,
// two user presets of the same name each in their turn.
TEST_F (EditorContentTest, PresetButtonsStepThroughEveryPresetBothWays)
{
    folder.addUserPreset ("a", "Alpha", "\"tone\": 0.1");
    folder.addUserPreset ("dup-1", "Dup", "\"tone\": 0.2");
    folder.addUserPreset ("dup-2", "Dup", "\"tone\": 0.3");
    // A new processor is made after the user presets are written, and the gesture log is
    // registered on it again.
    processor = makeProcessor (folder);
    processor->addListener (&gestures);
    open();

    const std::vector<juce::String> factory { "Concert", "Bright Mallets", "Soft Mallets", "Close and Dry", "Temple Hall", "Shimmer",
                                              "Muted Strokes", "Kafi Evening", "Bhairavi Dawn", "Yaman Night", "Chromatic" };
    auto& label = access().presetLabel();

    struct Seen
    {
        juce::String label;
        std::string key;
        float tone;
    };
    // A snapshot of the label, the preset key and tone after each step.
    const auto seen = [&] { return Seen { label.getText(), processor->currentPresetKey, plainValue (*processor, "tone") }; };

    std::vector<Seen> forwards { seen() };
    // Eleven factory and three user presets make fourteen steps, so the fourteenth click wraps
    // back to Concert and forwards ends with fifteen entries.
    for (int i = 0; i < 14; ++i)
    {
        click (access().nextButton());
        forwards.push_back (seen());
    }

    ASSERT_EQ (forwards.size(), 15u);
    for (size_t i = 0; i < factory.size(); ++i)
    {
        EXPECT_EQ (forwards[i].label, factory[i]);
        EXPECT_EQ (forwards[i].key, ("factory/" + factory[i]).toStdString());
    }

    EXPECT_EQ (forwards[11].label, "Alpha");
    EXPECT_NEAR (forwards[11].tone, 0.1f, 1.0e-6f);
    EXPECT_EQ (forwards[12].label, "Dup");
    EXPECT_EQ (forwards[13].label, "Dup");
    EXPECT_EQ (forwards[12].key, "user/Dup");
    // The order of the two presets named Dup is not fixed, so their tones are checked as a pair by
    // min and max.
    EXPECT_NEAR (std::min (forwards[12].tone, forwards[13].tone), 0.2f, 1.0e-6f) << "both presets named Dup were applied";
    EXPECT_NEAR (std::max (forwards[12].tone, forwards[13].tone), 0.3f, 1.0e-6f);
    EXPECT_EQ (forwards[14].label, "Concert") << "wraps around";

    // Back from the first factory preset to the last of the whole list, then
    // the same presets in reverse.
    std::vector<Seen> backwards;
    // Starting from Concert, the first back step lands on forwards[13], the last user preset, and
    // the fourteenth on forwards[0], Concert again.
    for (int i = 0; i < 14; ++i)
    {
        click (access().prevButton());
        backwards.push_back (seen());
    }

    for (size_t i = 0; i < backwards.size(); ++i)
    {
        const auto& expected = forwards[13 - i];
        EXPECT_EQ (backwards[i].label, expected.label) << i;
        EXPECT_FLOAT_EQ (backwards[i].tone, expected.tone) << i;
    }

    // Stepping applies presets without marking them modified.
    EXPECT_FALSE (processor->presetDirty.load());
}

TEST_F (EditorContentTest, SettingsButtonShowsAndHidesThePageAndRepaintsTheContent)
{
    open();
    auto a = access();
    auto* counter = new RepaintCounter();
    // The content takes ownership of the counter, and setting nullptr at the end releases it, so
    // the raw new is never deleted here.
    content->setCachedComponentImage (counter);

    // The first click shows the page, the second hides it, each with a repaint of the content.
    for (const bool expectShown : { true, false })
    {
        counter->repaints = 0;
        click (a.settingsButton());
        EXPECT_EQ (a.settingsPage().isVisible(), expectShown);
        EXPECT_EQ (a.settingsButton().getToggleState(), expectShown);
        EXPECT_GT (counter->repaints, 0);
    }

    content->setCachedComponentImage (nullptr);
}

TEST_F (EditorContentTest, KeyboardButtonShowsTheKeyboardGrowsTheContentAndStoresTheChoice)
{
    // Set before opening, so the content starts 664 tall with the keyboard hidden.
    processor->showKeys = false;
    open();
    auto a = access();

    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 1000, 664));
    EXPECT_FALSE (a.keyboard().isVisible());
    EXPECT_FALSE (a.keyboardButton().getToggleState());

    int layouts = 0;
    const auto refit = content->onLayoutChanged;
    // The original handler still runs, so the editor keeps refitting; layouts only counts the
    // calls.
    content->onLayoutChanged = [&] { ++layouts; refit(); };

    click (a.keyboardButton());
    // Showing the keyboard makes the content 96 pixels taller and stores the choice in the
    // processor.
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 1000, 760));
    EXPECT_TRUE (a.keyboard().isVisible());
    EXPECT_TRUE (processor->showKeys.load());
    EXPECT_EQ (layouts, 1);

    click (a.keyboardButton());
    EXPECT_EQ (content->getHeight(), 664);
    EXPECT_FALSE (a.keyboard().isVisible());
    EXPECT_FALSE (processor->showKeys.load());
    EXPECT_EQ (layouts, 2);
}

TEST_F (EditorContentTest, ClicksOnControlsDoNotMoveTheKeyboardFocus)
{
    open();

    int checked = 0;
    // Walks every descendant of the content and checks that none takes keyboard focus on a click.
    std::function<void (juce::Component&)> check = [&] (juce::Component& parent) {
        // A combo box makes its text label anew whenever its parents change
        // (here: the content put into the editor); a label made later keeps
        // JUCE's default, and the content's click handler takes the focus back.
        if (dynamic_cast<juce::ComboBox*> (&parent) != nullptr)
            return;

        for (auto* child : parent.getChildren())
        {
            EXPECT_FALSE (child->getMouseClickGrabsKeyboardFocus()) << typeid (*child).name();
            ++checked;
            check (*child);
        }
    };
    check (*content);
    // More than 50 checked, so the walk really reached into nested children.
    EXPECT_GT (checked, 50) << "knobs, buttons, the page's rows and their insides";
    EXPECT_TRUE (content->getMouseClickGrabsKeyboardFocus()) << "the content itself is left as it is";

    // A text editor and what is inside it are left to JUCE's default.
    juce::Component parent;
    juce::Label inLabel;
    juce::TextEditor text;
    parent.addAndMakeVisible (inLabel);
    parent.addAndMakeVisible (text);
    // Applied to a small tree of its own: the label is changed, while the text editor and its
    // insides keep JUCE's default.
    disableClickFocus (parent);
    EXPECT_FALSE (inLabel.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE (text.getMouseClickGrabsKeyboardFocus());
    for (auto* inside : text.getChildren())
        EXPECT_TRUE (inside->getMouseClickGrabsKeyboardFocus());
}

// Its polls keep running (the keyboard's at 30 Hz, the tooltip window's) but
// ask for no repaint while nothing changes.
TEST_F (EditorContentTest, AnIdleOpenEditorAsksForNoRepaint)
{
    open();
    editor->setVisible (true);
    auto* counter = new RepaintCounter();
    editor->setCachedComponentImage (counter);
    // The first 100 ms let the opening paints finish before the counter is reset.
    pumpMessages (100);
    counter->repaints = 0;

    pumpMessages (600);
    // 600 ms of pumping with no change must cause not a single repaint.
    EXPECT_EQ (counter->repaints, 0);

    // A change does reach it: the keyboard lights a held note.
    processor->heldNotes[0].store (std::uint64_t { 1 } << 60);
    processor->midiActivity.fetch_add (1);
    EXPECT_TRUE (pumpUntil ([&] { return counter->repaints > 0; }));

    editor->setCachedComponentImage (nullptr);
}

// Hosted as a plug-in: no computer keys, no focus of its own, no hint line.
TEST_F (EditorContentTest, AsAPlugInTheContentTakesNoPartInKeyboardFocus)
{
    open();
    // A plug-in processor is not standalone, so the content wants no keyboard focus.
    EXPECT_FALSE (access().isStandalone());
    EXPECT_FALSE (content->getWantsKeyboardFocus());

    PresetsFolder standaloneFolder;
    // A standalone processor over a separate folder wants focus, and its copy warning stays hidden
    // as well.
    auto standalone = makeStandaloneProcessor (standaloneFolder);
    LyrelleSantoorEditor standaloneEditor (*standalone);
    auto& standaloneContent = LyrelleSantoorEditorTestAccess::content (standaloneEditor);
    EXPECT_TRUE (EditorContentTestAccess (standaloneContent).isStandalone());
    EXPECT_TRUE (standaloneContent.getWantsKeyboardFocus());
    EXPECT_FALSE (EditorContentTestAccess (standaloneContent).copyWarning().isVisible());
}

} // namespace
} // namespace lyrelle::test
