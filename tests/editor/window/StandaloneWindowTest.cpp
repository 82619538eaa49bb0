// The editor in the standalone application's own window (JUCE's standalone
// window with its plug-in holder, which makes the processor and restores the
// saved state, as the application builds it), under whichever window manager
// the test program runs with. A window manager answers the window's size
// requests when it gets to them: the editor must end at the size its scale
// gives, whatever the order of the answers, and store no scale of its own.
// Clicks and keys come through the X server from xdotool, as a user's would.
//
// The tests wait for conditions, never for fixed times alone, with deadlines
// long enough for a machine crowded with other tests.

#include "app/SantoorWindow.h"
#include "tests/editor/EditorTestAccess.h"
#include "tests/support/WindowTestSupport.h"

namespace lyrelle::test
{
namespace
{

// The state a saved instrument holds, with this scale and the keyboard shown.
juce::String savedStateWithScale (float scale)
{
    PresetsFolder folder;
    auto processor = makeStandaloneProcessor (folder);
    processor->uiScale = scale;
    processor->showKeys = true;
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return block.toBase64Encoding();
}

// Sizes of the editor in the order it took them, for the message of a failure.
struct SizeHistory : juce::ComponentListener
{
    void componentMovedOrResized (juce::Component& component, bool, bool wasResized) override
    {
        if (wasResized)
            sizes.add (juce::String (component.getWidth()) + " x " + juce::String (component.getHeight()));
    }

    juce::StringArray sizes;
};

class StandaloneWindowTest : public ::testing::Test
{
protected:
    ~StandaloneWindowTest() override { closeWindow(); }

    // A fresh start, as the application's: a new window, which builds a new
    // holder and processor; the processor gets the saved state.
    void start (float scale)
    {
        openWindow (scale);
        waitUntilShown();
    }

    void openWindow (float scale)
    {
        closeWindow();
        settings.clear();
        settings.setValue ("filterState", savedStateWithScale (scale));
        window = std::make_unique<SantoorWindow> ("Vellamor Santoor", juce::Colour (0xff17110d), &settings);
        window->setVisible (true);
        watchEditor();
    }

    void closeWindow()
    {
        if (window != nullptr && watched != nullptr)
            watched->removeComponentListener (&history);

        watched = nullptr;
        window.reset();
    }

    void watchEditor()
    {
        watched = &editor();
        watched->addComponentListener (&history);
    }

    void waitUntilShown()
    {
        ASSERT_TRUE (pumpUntil ([&] { return xIsViewable (xWindow()) && content().isShowing(); }, 10000));
        settle();
    }

    // Options > "Reset to default state", picked with the mouse: a new processor
    // and editor in the same window, at the default scale.
    void resetFromTheOptionsMenu()
    {
        // The new editor may take the old one's address: the old one is marked.
        editor().getProperties().set ("beforeTheReset", true);
        watched->removeComponentListener (&history);
        watched = nullptr;
        juce::TextButton* options = nullptr;

        for (auto* button : childrenOfType<juce::TextButton> (*window))
            if (button->getButtonText() == "Options")
                options = button;

        ASSERT_NE (options, nullptr);
        clickOn (*options, false);
        ASSERT_TRUE (pumpUntil ([] { return openMenu() != nullptr; }, 10000)) << "no menu opened";
        pumpMessages (300); // a menu takes no click in its first moments
        ASSERT_EQ (openMenu()->getNumChildComponents(), 6) << "settings, -, save, load, -, reset";
        clickMenuItem (5);
        ASSERT_TRUE (pumpUntil (
            [&] {
                auto* active = window->getAudioProcessor() != nullptr ? window->getAudioProcessor()->getActiveEditor() : nullptr;
                return active != nullptr && ! active->getProperties().contains ("beforeTheReset");
            },
            10000));
        watchEditor();
        waitUntilShown();
    }

    unsigned long xWindow() const { return (unsigned long) (juce::pointer_sized_uint) window->getWindowHandle(); }
    LyrelleSantoorProcessor& processor() { return dynamic_cast<LyrelleSantoorProcessor&> (*window->getAudioProcessor()); }
    LyrelleSantoorEditor& editor() { return dynamic_cast<LyrelleSantoorEditor&> (*processor().getActiveEditor()); }
    EditorContent& content() { return LyrelleSantoorEditorTestAccess::content (editor()); }

    // The window has settled when the X server has it where and as large as the
    // window thinks it is, and the editor has kept its size a while: the window
    // manager has answered every request, and JUCE has seen every answer.
    void settle()
    {
        juce::Rectangle<int> last;
        auto since = juce::Time::getMillisecondCounter();

        const auto settled = pumpUntil (
            [&] {
                const auto now = editor().getBounds();

                if (now != last || xWindowArea (xWindow()) != window->getScreenBounds())
                {
                    last = now;
                    since = juce::Time::getMillisecondCounter();
                }

                return juce::Time::getMillisecondCounter() - since > 1500;
            },
            20000);

        EXPECT_TRUE (settled) << "the X server has the window at " << xWindowArea (xWindow()).toString() << ", JUCE at "
                              << window->getScreenBounds().toString();
    }

    // The window made larger by the X server or its window manager (as a drag on
    // a manager's frame would), to hold an editor of this size; first moved to
    // where the larger window fits on the screen.
    void resizeTheWindowAround (juce::Point<int> editorSize)
    {
        const auto frame = juce::Point<int> (window->getWidth() - editor().getWidth(), window->getHeight() - editor().getHeight());
        const auto size = editorSize + frame;
        history.sizes.clear();
        xdotool ("windowmove --sync " + juce::String (xWindow()) + " 40 40");
        settle();
        xdotool ("windowsize --sync " + juce::String (xWindow()) + " " + juce::String (size.x) + " " + juce::String (size.y));
        settle();
    }

    // A click on the keyboard button, as the player's; the editor must end at
    // the size of the scale with the new height, and the scale must stay.
    void toggleTheKeyboard (float scale, const juce::String& when)
    {
        SCOPED_TRACE (when);
        const bool show = ! processor().showKeys.load();
        history.sizes.clear();
        clickOn (EditorContentTestAccess (content()).keyboardButton());
        ASSERT_TRUE (pumpUntil ([&] { return processor().showKeys.load() == show; }, 10000)) << "the click did not reach the button";
        settle();
        expectAtScale (scale, show);
    }

    void expectAtScale (float scale, bool keyboardShown)
    {
        const auto expected = juce::Rectangle<int> (juce::roundToInt (1000.0f * scale),
                                                    juce::roundToInt (scale * (keyboardShown ? 760.0f : 664.0f)));
        EXPECT_EQ (editor().getLocalBounds(), expected) << "the editor went through " << history.sizes.joinIntoString (", ");
        EXPECT_EQ (processor().uiScale.load(), scale);
        EXPECT_EQ (EditorContentTestAccess (content()).keyboard().isVisible(), keyboardShown);
        EXPECT_EQ (xWindowArea (xWindow()), window->getScreenBounds()) << "the X server has the window elsewhere";
        // Here no audio device plays, so the window also holds its notice bar.
        const auto bar = window->getNoticeBar().getWantedHeight();
        EXPECT_TRUE (editor().getScreenBounds().getBottom() <= window->getScreenBounds().getBottom()
                     && window->getHeight() - bar - editor().getHeight() < 60)
            << "the window " << window->getScreenBounds().toString() << " holds the editor "
            << editor().getScreenBounds().toString() << ", its title bar and a notice bar of " << bar;
    }

    // A computer key pressed and let go through the X server: the notes that
    // reached the processor's keyboard queue (no audio runs, so they wait there).
    std::vector<KeyboardEvent> play (const char* key)
    {
        xdotool (juce::String ("keydown ") + key + " sleep 0.07 keyup " + key);
        pumpUntil ([&] { return processor().keyboardQueue.fifo.getNumReady() >= 2; }, 10000);
        pumpMessages (50);
        return drainKeyboardQueue (processor());
    }

    juce::PropertySet settings;
    std::unique_ptr<SantoorWindow> window;
    SizeHistory history;
    juce::Component::SafePointer<juce::Component> watched;
};

TEST_F (StandaloneWindowTest, TheFirstHideAndShowAfterAFreshStartKeepTheScale)
{
    for (const float scale : { 0.8f, 1.5f })
    {
        for (int round = 0; round < 10; ++round)
        {
            const auto when = "scale " + juce::String (scale) + ", fresh start " + juce::String (round);
            start (scale);
            expectAtScale (scale, true);
            toggleTheKeyboard (scale, when + ", hide");
            toggleTheKeyboard (scale, when + ", show");
        }
    }
}

// A reset brings the default scale; the larger one comes from a resize by the
// window manager (the window made 1500 wide), which is stored as the player's choice.
TEST_F (StandaloneWindowTest, TheFirstHideAndShowAfterAResetKeepTheScaleAndAResizeIsStored)
{
    start (0.8f);

    for (int round = 0; round < 3; ++round)
    {
        const auto when = "reset " + juce::String (round);
        resetFromTheOptionsMenu();
        expectAtScale (0.8f, true);
        toggleTheKeyboard (0.8f, when + ", hide");
        toggleTheKeyboard (0.8f, when + ", show");

        resizeTheWindowAround ({ 1500, 1140 });
        SCOPED_TRACE (when + ", resized by the window manager");
        expectAtScale (1.5f, true);
        toggleTheKeyboard (1.5f, when + ", 1.5, hide");
        toggleTheKeyboard (1.5f, when + ", 1.5, show");
    }
}

TEST_F (StandaloneWindowTest, TwentyHidesAndShowsInARowKeepTheScale)
{
    for (const float scale : { 0.8f, 1.5f })
    {
        start (scale);

        for (int round = 0; round < 20; ++round)
        {
            toggleTheKeyboard (scale, "scale " + juce::String (scale) + ", toggle " + juce::String (round));

            if (round >= 18) // the window with the keyboard hidden, then shown again
            {
                const auto name = "standalone-" + juce::String (scale, 1) + "-toggle-" + juce::String (round) + ".png";
                EXPECT_TRUE (grabScreen (*window, screenshotFile (name)).isValid());
            }
        }
    }
}

// After a resize by the window manager the scale is the player's: an editor
// width of 1200 stores 1.2, also right after a hide.
TEST_F (StandaloneWindowTest, AResizeByTheWindowManagerAfterAToggleStoresItsScale)
{
    start (0.8f);
    toggleTheKeyboard (0.8f, "hide");

    resizeTheWindowAround ({ 1200, 797 });
    expectAtScale (1.2f, false);
}

// Right after a fresh start, as soon as the window has the X keyboard focus (a
// window manager gives it to a new window, or, without one, the editor takes it
// itself) and without any click, a key plays and its release ends the note.
TEST_F (StandaloneWindowTest, AKeyRightAfterAFreshStartPlaysAndEnds)
{
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE ("fresh start " + juce::String (round));
        openWindow (0.8f);
        ASSERT_TRUE (pumpUntil ([&] { return xFocusIsIn (xWindow()); }, 10000))
            << "the X focus stayed on window " << xFocusWindow();

        const auto events = play ("a");
        ASSERT_EQ (events.size(), 2u) << "a note and its end";
        EXPECT_EQ (events[0].note, 60);
        EXPECT_EQ (events[0].velocity, 100.0f / 127.0f);
        EXPECT_EQ (events[1].note, 60);
        EXPECT_EQ (events[1].velocity, 0.0f);
    }

    // With the window manager's frame, as the player sees the window (the window
    // asks for no decorations and draws its own title bar: none shows).
    EXPECT_TRUE (grabScreen (xFrameArea (xWindow()), screenshotFile ("standalone-after-a-key.png")).isValid());
}

// Xlib reads into its own queue every event that comes before the answer to a
// request on JUCE's connection; JUCE's repaints and timers make such requests
// outside JUCE's reader, which looks only when the connection has data. A key
// pressed, and let go, at such a moment must still play and end at once.
TEST_F (StandaloneWindowTest, AKeyThatXlibReadOutsideJucesReaderStillPlaysAndEnds)
{
    start (0.8f);
    ASSERT_TRUE (pumpUntil ([&] { return xFocusIsIn (xWindow()) && content().hasKeyboardFocus (false); }, 10000));
    drainKeyboardQueue (processor());

    const struct
    {
        const char* command;
        float velocity;
    } steps[] = { { "keydown", 100.0f / 127.0f }, { "keyup", 0.0f } };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.command);

        // Sent while the message loop stands still, then read by Xlib with the
        // answer to a request, as a repaint's would be.
        juce::ChildProcess xdotool;
        ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", step.command, "a" }));
        ASSERT_TRUE (xdotool.waitForProcessToFinish (10000));
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (eventsInJucesXlibQueue() == 0 && juce::Time::getMillisecondCounter() < deadline)
        {
            juce::Thread::sleep (5);
            roundTripOnJucesConnection();
        }

        ASSERT_GT (eventsInJucesXlibQueue(), 0) << "the key did not reach Xlib's queue";

        EXPECT_TRUE (pumpUntil ([&] { return processor().keyboardQueue.fifo.getNumReady() >= 1; }, 1000))
            << "the key waits in Xlib's queue";
        const auto events = drainKeyboardQueue (processor());
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].note, 60);
        EXPECT_EQ (events[0].velocity, step.velocity);
    }
}

} // namespace
} // namespace lyrelle::test
