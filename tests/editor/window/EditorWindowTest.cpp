// The editor in a real window under its own X server: keys and clicks come
// through the X server from xdotool, as a player's would, and the notes are
// checked where they leave the editor, on the processor's keyboard queue (no
// audio runs, so they wait there).

#include "app/XEventQueueWatch.h"
#include "tests/editor/EditorTestAccess.h"
#include "tests/support/WindowTestSupport.h"

namespace lyrelle::test
{
namespace
{

class EditorWindowTest : public ::testing::Test
{
protected:
    ~EditorWindowTest() override
    {
        window.reset();
        editor.reset();
    }

    void open (float scale = 0.8f, bool windowWantsFocus = false)
    {
        processor->uiScale = scale;
        editor.reset (processor->createEditor());
        content = &LyrelleSantoorEditorTestAccess::content (dynamic_cast<LyrelleSantoorEditor&> (*editor));
        window = std::make_unique<TestWindow> (*editor, juce::Point<int> (40, 40), windowWantsFocus);
        shownAt = juce::Time::getMillisecondCounter();
    }

    EditorContentTestAccess access() { return EditorContentTestAccess (*content); }

    // What a key pressed and let go through the X server put into the queue.
    std::vector<KeyboardEvent> play (const char* key)
    {
        xdotool (juce::String ("key --delay 40 ") + key);
        pumpUntil ([&] { return processor->keyboardQueue.fifo.getNumReady() >= 2; }, 3000);
        pumpMessages (50);
        return drainKeyboardQueue (*processor);
    }

    void expectPlayed (const std::vector<KeyboardEvent>& events, int note)
    {
        ASSERT_EQ (events.size(), 2u) << "note " << note;
        EXPECT_EQ (events[0].note, note);
        EXPECT_EQ (events[0].velocity, 100.0f / 127.0f);
        EXPECT_EQ (events[1].note, note);
        EXPECT_EQ (events[1].velocity, 0.0f);
    }

    // The window's own focus arrives a while after it shows; the keys must
    // still reach the editor after that, without any click.
    void waitPastTheWindowsFocus()
    {
        const auto until = shownAt + 3500;
        pumpUntil ([until] { return juce::Time::getMillisecondCounter() >= until; }, 5000);
    }

    // As the application's window holds one: no click or key waits unseen.
    XEventQueueWatch queuedEvents;
    PresetsFolder folder;
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeStandaloneProcessor (folder);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    EditorContent* content = nullptr;
    std::unique_ptr<TestWindow> window;
    juce::uint32 shownAt = 0;
};

TEST_F (EditorWindowTest, KeysPlayWithoutAClickAndStillPlayAfterClicksOnAKnobAButtonAndTheThaatSelector)
{
    open();
    waitPastTheWindowsFocus();

    EXPECT_TRUE (content->hasKeyboardFocus (false));
    expectPlayed (play ("a"), 60);

    // A knob: the click reaches it (it takes a gesture) and the focus stays.
    GestureLog gestures;
    processor->addListener (&gestures);
    clickOn (access().knob (1));
    EXPECT_TRUE (pumpUntil ([&] { return ! gestures.ends.empty(); }));
    processor->removeListener (&gestures);
    EXPECT_TRUE (content->hasKeyboardFocus (false));
    expectPlayed (play ("s"), 62);

    // A button: the next preset.
    clickOn (access().nextButton());
    EXPECT_TRUE (pumpUntil ([&] { return access().presetLabel().getText() == "Bright Mallets"; }));
    expectPlayed (play ("d"), 64);

    // The thaat selector: its menu opens, the player picks the next thaat with
    // the arrow and return keys, and the menu closes.
    clickOn (access().thaatBox());
    ASSERT_TRUE (pumpUntil ([&] { return access().thaatBox().isPopupActive() && openMenu() != nullptr; }, 5000));
    pumpMessages (300);
    xdotool ("key --delay 80 Down Return");
    EXPECT_TRUE (pumpUntil ([&] { return plainValue (*processor, "thaat") == 1.0f; }));
    EXPECT_TRUE (pumpUntil ([&] { return ! access().thaatBox().isPopupActive(); }));
    drainKeyboardQueue (*processor);
    expectPlayed (play ("f"), 65);

    EXPECT_TRUE (content->hasKeyboardFocus (false));
}

// Every selector, its item picked with the mouse as a player would: a click
// into the menu gives the menu's window the X focus, which falls to the root
// window when the menu closes. A key pressed 300 ms later must still play.
TEST_F (EditorWindowTest, KeysPlayAfterAMousePickInEverySelector)
{
    open();
    waitPastTheWindowsFocus();

    auto& page = access().settingsPage();
    const auto pageBoxes = childrenOfType<juce::ComboBox> (page);
    ASSERT_GE (pageBoxes.size(), 2u);

    struct Pick
    {
        const char* parameterId;
        juce::ComboBox* box;
        int item;
        float value;
        const char* key;
        int note;
    };

    const Pick picks[] = {
        { "thaat", &access().thaatBox(), 3, 3.0f, "a", 60 },   // Bhairav
        { "sa", pageBoxes[0], 2, 2.0f, "s", 62 },               // D
        { "intonation", pageBoxes[1], 1, 1.0f, "d", 64 },       // Equal
        { "thaat", &access().thaatBox(), 6, 6.0f, "f", 65 },   // Kafi, over the open settings page
    };

    for (const auto& pick : picks)
    {
        SCOPED_TRACE (pick.parameterId);

        if (pick.box->getParentComponent() == &page && ! page.isShowing())
        {
            clickOn (access().settingsButton());
            ASSERT_TRUE (pumpUntil ([&] { return page.isShowing(); }));
        }

        clickOn (*pick.box);
        ASSERT_TRUE (pumpUntil ([] { return openMenu() != nullptr; }, 5000)) << "no menu opened";
        pumpMessages (300); // a menu takes no click in its first moments
        clickMenuItem (pick.item);
        EXPECT_TRUE (pumpUntil ([&] { return plainValue (*processor, pick.parameterId) == pick.value; }, 5000));
        EXPECT_TRUE (pumpUntil ([&] { return ! pick.box->isPopupActive() && openMenu() == nullptr; }, 5000));

        pumpMessages (300);
        EXPECT_TRUE (xFocusIsIn (window->xWindow())) << "the X focus is on window " << xFocusWindow();
        EXPECT_TRUE (content->hasKeyboardFocus (false));
        drainKeyboardQueue (*processor);
        expectPlayed (play (pick.key), pick.note);
    }

    // The last pick shown in the header; the settings page shows the others.
    EXPECT_TRUE (grabScreen (*editor, screenshotFile ("editor-after-mouse-picks.png")).isValid());
}

// The other ways a selector's menu closes: Escape, and a click outside it.
TEST_F (EditorWindowTest, KeysPlayAfterASelectorsMenuClosesWithEscapeOrAClickOutside)
{
    open();
    waitPastTheWindowsFocus();

    const std::function<void()> closes[] = {
        [] { xdotool ("key Escape"); },
        [this] { clickOn (*content, { 120.0f, 300.0f }); }, // the artwork, left of the menu
    };

    int round = 0;
    for (const auto& close : closes)
    {
        SCOPED_TRACE (round++);
        clickOn (access().thaatBox());
        ASSERT_TRUE (pumpUntil ([] { return openMenu() != nullptr; }, 5000)) << "no menu opened";
        pumpMessages (300);
        close();
        EXPECT_TRUE (pumpUntil ([&] { return ! access().thaatBox().isPopupActive() && openMenu() == nullptr; }, 5000));

        pumpMessages (300);
        EXPECT_TRUE (xFocusIsIn (window->xWindow())) << "the X focus is on window " << xFocusWindow();
        drainKeyboardQueue (*processor);
        expectPlayed (play ("g"), 67);
    }
}

// The editor takes the focus back after a menu, but never from another
// application the player has gone to after the pick.
TEST_F (EditorWindowTest, AfterAMenuTheFocusIsNotTakenFromAnotherApplication)
{
    open();
    waitPastTheWindowsFocus();
    OtherApplicationWindow other ({ 1000, 40, 300, 200 });
    pumpMessages (200);
    xdotool ("windowfocus --sync " + juce::String (window->xWindow()));
    ASSERT_TRUE (pumpUntil ([&] { return content->hasKeyboardFocus (false); }));

    // A pick with the mouse, then the player goes to the other application.
    clickOn (access().thaatBox());
    ASSERT_TRUE (pumpUntil ([] { return openMenu() != nullptr; }, 5000)) << "no menu opened";
    pumpMessages (300);
    clickMenuItem (4);
    EXPECT_TRUE (pumpUntil ([&] { return plainValue (*processor, "thaat") == 4.0f; }));
    EXPECT_TRUE (pumpUntil ([&] { return openMenu() == nullptr; }));
    xdotool ("windowfocus --sync " + juce::String (other.xWindow()));
    pumpMessages (1000);
    EXPECT_EQ (xFocusWindow(), other.xWindow());

    drainKeyboardQueue (*processor);
    xdotool ("key --delay 40 h");
    pumpMessages (300);
    EXPECT_TRUE (drainKeyboardQueue (*processor).empty()) << "keys for the other application play nothing";
}

// A window that wants the focus itself (JUCE's default, which the standalone
// application's window turns off) takes it when its own focus arrives, here
// with the first key, which it swallows; the editor takes the focus back, and
// the next key plays.
TEST_F (EditorWindowTest, AWindowThatWantsTheFocusGivesItBackToTheEditor)
{
    open (0.8f, true);
    waitPastTheWindowsFocus();

    xdotool ("key --delay 40 a");
    pumpMessages (500);
    drainKeyboardQueue (*processor);

    EXPECT_TRUE (pumpUntil ([&] { return content->hasKeyboardFocus (false); }));
    expectPlayed (play ("s"), 62);
}

// Another window takes the focus while a key is held: its note ends. The
// editor's window gets the focus back (no click): playing goes on.
TEST_F (EditorWindowTest, FocusLostReleasesHeldNotesAndFocusRegainedPlaysAgain)
{
    open();
    waitPastTheWindowsFocus();
    ASSERT_TRUE (content->hasKeyboardFocus (false));

    xdotool ("keydown a");
    EXPECT_TRUE (pumpUntil ([&] { return processor->keyboardQueue.fifo.getNumReady() >= 1; }));
    auto events = drainKeyboardQueue (*processor);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].note, 60);
    EXPECT_GT (events[0].velocity, 0.0f);

    juce::Component other;
    other.setSize (200, 100);
    TestWindow otherWindow (other, { 1000, 40 }, true);
    pumpMessages (200);
    xdotool ("windowfocus --sync " + juce::String (otherWindow.xWindow()));
    EXPECT_TRUE (pumpUntil ([&] { return processor->keyboardQueue.fifo.getNumReady() >= 1; }));
    events = drainKeyboardQueue (*processor);
    ASSERT_EQ (events.size(), 1u) << "the held note ends when the focus goes";
    EXPECT_EQ (events[0].note, 60);
    EXPECT_EQ (events[0].velocity, 0.0f);
    EXPECT_FALSE (content->hasKeyboardFocus (false));

    xdotool ("keyup a");
    xdotool ("key --delay 40 s");
    pumpMessages (200);
    EXPECT_TRUE (drainKeyboardQueue (*processor).empty()) << "keys for the other window play nothing";

    xdotool ("windowfocus --sync " + juce::String (window->xWindow()));
    EXPECT_TRUE (pumpUntil ([&] { return content->hasKeyboardFocus (false); }));
    expectPlayed (play ("g"), 67);
}

// A knob's text box on the settings page takes the focus for typing: the held
// note ends, the typed value is set, and playing goes on afterwards.
TEST_F (EditorWindowTest, ATextBoxTakesTheFocusForTypingAndPlayingGoesOnAfterwards)
{
    open();
    waitPastTheWindowsFocus();

    clickOn (access().settingsButton());
    ASSERT_TRUE (pumpUntil ([&] { return access().settingsPage().isShowing(); }));

    xdotool ("keydown a");
    EXPECT_TRUE (pumpUntil ([&] { return processor->keyboardQueue.fifo.getNumReady() >= 1; }));
    drainKeyboardQueue (*processor);

    // The volume knob's text box, below the knob (the second row's first column).
    juce::Slider* volume = nullptr;
    for (auto* child : access().settingsPage().getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            if (slider->getTextFromValue (slider->getValue()).endsWith ("dB") && volume == nullptr)
                volume = slider;
    ASSERT_NE (volume, nullptr);
    clickOn (*volume, { volume->getWidth() * 0.5f, volume->getHeight() - 7.0f });

    ASSERT_TRUE (pumpUntil ([] { return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr; }));
    auto events = drainKeyboardQueue (*processor);
    ASSERT_EQ (events.size(), 1u) << "the held note ends when the text box takes the focus";
    EXPECT_EQ (events[0].note, 60);
    EXPECT_EQ (events[0].velocity, 0.0f);
    xdotool ("keyup a");

    xdotool ("key --delay 40 ctrl+a minus 6 Return");
    EXPECT_TRUE (pumpUntil ([&] { return plainValue (*processor, "volume") == -6.0f; }));
    pumpMessages (200);
    EXPECT_TRUE (drainKeyboardQueue (*processor).empty()) << "typing plays nothing";

    expectPlayed (play ("j"), 71);
}

// Tooltips need a tooltip window; the editor owns one.
TEST_F (EditorWindowTest, TooltipShowsOverTheKeyboardButton)
{
    open();
    waitPastTheWindowsFocus();

    auto& tip = LyrelleSantoorEditorTestAccess::tooltipWindow (dynamic_cast<LyrelleSantoorEditor&> (*editor));
    moveMouseOver (access().keyboardButton());
    ASSERT_TRUE (pumpUntil ([&] { return tip.isVisible(); }, 5000));
    EXPECT_EQ (tip.getParentComponent(), editor.get());
    EXPECT_EQ (tip.getTipFor (access().keyboardButton()), "Show or hide the keyboard");
    pumpMessages (300);

    const auto shot = grabScreen (*editor, screenshotFile ("editor-tooltip.png"));
    ASSERT_TRUE (shot.isValid());

    // The tip's box is on the screen, in its look's colour, over the editor.
    const auto colour = tip.getLookAndFeel().findColour (juce::TooltipWindow::backgroundColourId);
    const auto box = tip.getBoundsInParent().reduced (3);
    int tipPixels = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            tipPixels += shot.getPixelAt (x, y) == colour ? 1 : 0;
    EXPECT_GT (tipPixels, box.getWidth() * box.getHeight() / 3);
}

// The whole editor on screen at a small and a large scale, for a person to look
// at; the few pixels checked here show that the window painted it at that scale.
TEST_F (EditorWindowTest, ScreenshotsAtScale08And15)
{
    for (const float scale : { 0.8f, 1.5f })
    {
        SCOPED_TRACE (scale);
        open (scale);
        pumpMessages (1500);

        const auto name = "editor-" + juce::String (scale, 1) + ".png";
        const auto shot = grabScreen (*editor, screenshotFile (name));
        ASSERT_TRUE (shot.isValid());
        EXPECT_EQ (shot.getWidth(), juce::roundToInt (1000.0f * scale));
        EXPECT_EQ (shot.getHeight(), juce::roundToInt (760.0f * scale));

        const auto at = [&] (float x, float y) { return shot.getPixelAt ((int) (x * scale), (int) (y * scale)); };
        const juce::Colour header (0xff1c1510), background (0xff17110d);

        const auto near = [] (juce::Colour a, juce::Colour b) { return std::abs (a.getRed() - b.getRed()) <= 6
                                                                       && std::abs (a.getGreen() - b.getGreen()) <= 6
                                                                       && std::abs (a.getBlue() - b.getBlue()) <= 6; };
        EXPECT_TRUE (near (at (700.0f, 30.0f), header)) << at (700.0f, 30.0f).toDisplayString (false);
        EXPECT_GT (at (500.0f, 220.0f).getBrightness(), background.getBrightness() + 0.1f) << "the artwork shows";
        EXPECT_TRUE (near (at (225.0f, 520.0f), background)) << at (225.0f, 520.0f).toDisplayString (false);

        window.reset();
        editor.reset();
    }
}

} // namespace
} // namespace lyrelle::test
