// The editor in the standalone application's own window (JUCE's standalone
// window with its plug-in holder, which makes the processor and restores the
// saved state, as the application builds it), under whichever window manager
// the test program runs with. A window manager answers the window's size
// requests when it gets to them: the editor must end at the size its scale
// gives, whatever the order of the answers, and store no scale of its own.
// Clicks come through the X server from xdotool, as a user's would.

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

class StandaloneWindowTest : public ::testing::Test
{
protected:
    ~StandaloneWindowTest() override { window.reset(); }

    // A fresh start, as the application's: a new window, which builds a new
    // holder and processor; the processor gets the saved state.
    void start (float scale)
    {
        window.reset();
        settings.clear();
        settings.setValue ("filterState", savedStateWithScale (scale));
        window = std::make_unique<SantoorWindow> ("Vellamor Santoor", juce::Colour (0xff17110d), &settings);
        window->setVisible (true);
        waitUntilShown();
    }

    void waitUntilShown()
    {
        ASSERT_TRUE (pumpUntil ([&] { return xIsViewable (xWindow()) && content().isShowing(); }, 5000));
        pumpMessages (300);
    }

    // Options > "Reset to default state", picked with the mouse: a new processor
    // and editor in the same window, at the default scale.
    void resetFromTheOptionsMenu()
    {
        // The new editor may take the old one's address: the old one is marked.
        editor().getProperties().set ("beforeTheReset", true);
        juce::TextButton* options = nullptr;

        for (auto* button : childrenOfType<juce::TextButton> (*window))
            if (button->getButtonText() == "Options")
                options = button;

        ASSERT_NE (options, nullptr);
        clickOn (*options, false);
        ASSERT_TRUE (pumpUntil ([] { return openMenu() != nullptr; }, 5000)) << "no menu opened";
        pumpMessages (300);
        ASSERT_EQ (openMenu()->getNumChildComponents(), 6) << "settings, -, save, load, -, reset";
        clickMenuItem (5);
        ASSERT_TRUE (pumpUntil (
            [&] {
                auto* active = window->getAudioProcessor() != nullptr ? window->getAudioProcessor()->getActiveEditor() : nullptr;
                return active != nullptr && ! active->getProperties().contains ("beforeTheReset");
            },
            5000));
        waitUntilShown();
    }

    unsigned long xWindow() const { return (unsigned long) (juce::pointer_sized_uint) window->getWindowHandle(); }
    LyrelleSantoorProcessor& processor() { return dynamic_cast<LyrelleSantoorProcessor&> (*window->getAudioProcessor()); }
    LyrelleSantoorEditor& editor() { return dynamic_cast<LyrelleSantoorEditor&> (*processor().getActiveEditor()); }
    EditorContent& content() { return LyrelleSantoorEditorTestAccess::content (editor()); }

    // The window settles when the X server has it at the size the window thinks
    // it has, and the editor has kept its size a while.
    void settle()
    {
        juce::Rectangle<int> last;
        auto since = juce::Time::getMillisecondCounter();

        pumpUntil (
            [&] {
                const auto now = editor().getBounds();
                const auto server = xWindowSize (xWindow());

                if (now != last || server != juce::Point<int> (window->getWidth(), window->getHeight()))
                {
                    last = now;
                    since = juce::Time::getMillisecondCounter();
                }

                return juce::Time::getMillisecondCounter() - since > 1500;
            },
            8000);
    }

    // The window made larger by the X server or its window manager (as a drag on
    // a manager's frame would), to hold an editor of this size; first moved to
    // where the larger window fits on the screen.
    void resizeTheWindowAround (juce::Point<int> editorSize)
    {
        const auto frame = juce::Point<int> (window->getWidth() - editor().getWidth(), window->getHeight() - editor().getHeight());
        const auto size = editorSize + frame;
        xdotool ("windowmove --sync " + juce::String (xWindow()) + " 40 40");
        xdotool ("windowsize --sync " + juce::String (xWindow()) + " " + juce::String (size.x) + " " + juce::String (size.y));
        settle();
    }

    // A click on the keyboard button, as the player's; the editor must end at
    // the size of the scale with the new height, and the scale must stay.
    void toggleTheKeyboard (float scale, const juce::String& when)
    {
        SCOPED_TRACE (when);
        const bool show = ! processor().showKeys.load();
        // On a crowded machine the X server now and then loses a synthetic click
        // (the button never sees it); one more click stands in for it. A late
        // first click would then toggle twice, which the check below catches.
        for (int attempt = 0; attempt < 2 && processor().showKeys.load() != show; ++attempt)
        {
            clickOn (EditorContentTestAccess (content()).keyboardButton());
            pumpUntil ([&] { return processor().showKeys.load() == show; }, 5000);
        }

        ASSERT_EQ (processor().showKeys.load(), show) << "the click did not reach the button";
        settle();
        expectAtScale (scale, show);
    }

    void expectAtScale (float scale, bool keyboardShown)
    {
        const auto expected = juce::Rectangle<int> (juce::roundToInt (1000.0f * scale),
                                                    juce::roundToInt (scale * (keyboardShown ? 760.0f : 664.0f)));
        EXPECT_EQ (editor().getLocalBounds(), expected);
        EXPECT_EQ (processor().uiScale.load(), scale);
        EXPECT_EQ (EditorContentTestAccess (content()).keyboard().isVisible(), keyboardShown);
        EXPECT_EQ (xWindowSize (xWindow()), juce::Point<int> (window->getWidth(), window->getHeight()))
            << "the X server has the window at another size";
        // Here no audio device plays, so the window also holds its notice bar.
        const auto bar = window->getNoticeBar().getWantedHeight();
        EXPECT_TRUE (editor().getScreenBounds().getBottom() <= window->getScreenBounds().getBottom()
                     && window->getHeight() - bar - editor().getHeight() < 60)
            << "the window " << window->getScreenBounds().toString() << " holds the editor "
            << editor().getScreenBounds().toString() << ", its title bar and a notice bar of " << bar;
    }

    juce::PropertySet settings;
    std::unique_ptr<SantoorWindow> window;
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
                EXPECT_TRUE (grabScreen (*window, screenshotFile ("standalone-" + juce::String (scale, 1) + "-toggle-"
                                                                  + juce::String (round) + ".png"))
                                 .isValid());
        }
    }
}

// After a resize by the window manager the scale is the player's: an editor
// width of 1200 stores 1.2, also right after a hide.
TEST_F (StandaloneWindowTest, AResizeByTheWindowManagerAfterAToggleStoresItsScale)
{
    start (0.8f);
    toggleTheKeyboard (0.8f, "hide");
    pumpMessages (2000); // a while later: the player's own resize

    resizeTheWindowAround ({ 1200, 797 });
    expectAtScale (1.2f, false);
}

} // namespace
} // namespace lyrelle::test
