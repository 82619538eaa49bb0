#include "EditorTestAccess.h"
#include "EditorTestSupport.h"

namespace lyrelle::test
{
namespace
{

class EditorShellTest : public ::testing::Test
{
protected:
    std::unique_ptr<LyrelleSantoorEditor> openEditor (float storedScale, bool keyboardShown)
    {
        processor->uiScale = storedScale;
        processor->showKeys = keyboardShown;
        return std::make_unique<LyrelleSantoorEditor> (*processor);
    }

    static EditorContent& content (LyrelleSantoorEditor& editor) { return LyrelleSantoorEditorTestAccess::content (editor); }

    // A click on the keyboard button, delivered as JUCE delivers a click.
    void clickKeyboardButton (LyrelleSantoorEditor& editor)
    {
        auto& button = EditorContentTestAccess (content (editor)).keyboardButton();
        const bool before = button.getToggleState();
        button.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return button.getToggleState() != before; }));
    }

    PresetsFolder folder;
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeProcessor (folder);
};

TEST_F (EditorShellTest, CreateEditorBuildsTheInstrumentsEditorWithoutAWindow)
{
    EXPECT_TRUE (processor->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());

    auto* ours = dynamic_cast<LyrelleSantoorEditor*> (editor.get());
    ASSERT_NE (ours, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), processor.get());
    EXPECT_FALSE (editor->isOnDesktop());
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 608);
    EXPECT_FALSE (editor->getWantsKeyboardFocus()) << "the content, not the shell, takes the keys";

    // The content is the one child that shows the instrument; beside it only
    // JUCE's resize corner and the tooltip window, which tooltips need to show.
    auto& c = content (*ours);
    EXPECT_EQ (c.getParentComponent(), editor.get());
    EXPECT_EQ (c.getPosition(), juce::Point<int>());
    EXPECT_EQ (childrenOfType<juce::TooltipWindow> (*editor).size(), 1u);
    EXPECT_EQ (childrenOfType<juce::TooltipWindow> (*editor).front(), &LyrelleSantoorEditorTestAccess::tooltipWindow (*ours));
    EXPECT_EQ (childrenOfType<juce::ResizableCornerComponent> (*editor).size(), 1u);
    EXPECT_EQ (editor->getNumChildComponents(), 3);

    EXPECT_TRUE ((bool) processor->onPresetChanged);
    editor.reset();
    EXPECT_FALSE ((bool) processor->onPresetChanged);
}

struct SizeCase
{
    float storedScale;
    bool keyboardShown;
    int width, height;
    int minHeight, maxHeight;
    float scale; // the content's and the stored scale once open
};

TEST_F (EditorShellTest, OpensAtTheStoredScaleWithLimitsAndAspectForTheContentsHeight)
{
    const SizeCase cases[] = {
        { 0.8f, true, 800, 608, 570, 1520, 0.8f },
        { 0.8f, false, 800, 531, 498, 1328, 0.8f },
        { 1.0f, false, 1000, 664, 498, 1328, 1.0f },
        { 1.5f, true, 1500, 1140, 570, 1520, 1.5f },
        { 2.0f, false, 2000, 1328, 498, 1328, 2.0f },
        { 3.0f, true, 2000, 1520, 570, 1520, 2.0f }, // above the limits: the largest
        { 0.5f, true, 750, 570, 570, 1520, 0.75f },  // below: the smallest
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "stored " << k.storedScale << (k.keyboardShown ? ", keyboard" : ", no keyboard"));
        auto editor = openEditor (k.storedScale, k.keyboardShown);

        EXPECT_EQ (editor->getWidth(), k.width);
        EXPECT_EQ (editor->getHeight(), k.height);

        auto* constrainer = editor->getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), 750);
        EXPECT_EQ (constrainer->getMaximumWidth(), 2000);
        EXPECT_EQ (constrainer->getMinimumHeight(), k.minHeight);
        EXPECT_EQ (constrainer->getMaximumHeight(), k.maxHeight);
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1000.0 / (k.keyboardShown ? 760.0 : 664.0));
        EXPECT_TRUE (editor->isResizable());

        EXPECT_EQ (content (*editor).getHeight(), k.keyboardShown ? 760 : 664);
        EXPECT_TRUE (content (*editor).getTransform() == juce::AffineTransform::scale (k.scale));
        EXPECT_FLOAT_EQ (processor->uiScale.load(), k.scale);
    }
}

TEST_F (EditorShellTest, HidingTheKeyboardKeepsTheScaleAndChangesHeightLimitsAndAspect)
{
    auto editor = openEditor (1.5f, true);
    ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1500, 1140));

    clickKeyboardButton (*editor);

    EXPECT_EQ (editor->getWidth(), 1500);
    EXPECT_EQ (editor->getHeight(), 996);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 498);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 1328);
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 1000.0 / 664.0);
    EXPECT_FLOAT_EQ (processor->uiScale.load(), 1.5f);
    EXPECT_FALSE (processor->showKeys.load());
}

// The new limits fit the old size under the old aspect ratio for a moment; the
// shell comes back to the scale it read first.
TEST_F (EditorShellTest, ShowingTheKeyboardAgainEndsAtTheSameScale)
{
    auto editor = openEditor (0.8f, false);
    ASSERT_EQ (editor->getHeight(), 531);

    clickKeyboardButton (*editor);

    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 608);
    EXPECT_FLOAT_EQ (processor->uiScale.load(), 0.8f);
    EXPECT_TRUE (content (*editor).getTransform() == juce::AffineTransform::scale (0.8f));
}

TEST_F (EditorShellTest, AResizeScalesTheContentByWidthAndStoresTheScaleWithinTheLimits)
{
    auto editor = openEditor (0.8f, true);

    const std::tuple<int, int, float, float> sizes[] = {
        { 1200, 912, 1.2f, 1.2f },
        { 600, 456, 0.6f, 0.75f }, // a host that ignores the limits
        { 2400, 1824, 2.4f, 2.0f },
    };

    for (const auto& [width, height, contentScale, stored] : sizes)
    {
        SCOPED_TRACE (width);
        editor->setSize (width, height);
        EXPECT_TRUE (content (*editor).getTransform() == juce::AffineTransform::scale (contentScale));
        EXPECT_FLOAT_EQ (processor->uiScale.load(), stored);
    }
}

// What the user left (scale, keyboard) comes back with the instrument's state.
TEST_F (EditorShellTest, ScaleAndKeyboardAreRememberedInTheStateAndRestored)
{
    {
        auto editor = openEditor (0.8f, true);
        editor->setSize (1200, 912);
        clickKeyboardButton (*editor);
        EXPECT_EQ (editor->getHeight(), 797);
    }

    const auto block = saveState (*processor);

    PresetsFolder otherFolder;
    auto restored = makeProcessor (otherFolder);
    restored->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (restored->uiScale.load(), 1.2f);
    EXPECT_FALSE (restored->showKeys.load());

    LyrelleSantoorEditor editor (*restored);
    EXPECT_EQ (editor.getWidth(), 1200);
    EXPECT_EQ (editor.getHeight(), 797);
    EXPECT_FALSE (EditorContentTestAccess (content (editor)).keyboard().isVisible());
}

// A window manager may answer the window's earlier size requests after a show
// or hide, in any order: such a size is no choice of the player's. It is not
// stored and the editor asks again for its size; a resize once the window has
// gone quiet is the player's, and is stored.
TEST_F (EditorShellTest, PresetChangesReachTheLabelAtOnceAndNothingAfterTheEditorCloses)
{
    auto editor = openEditor (0.8f, true);
    auto& label = EditorContentTestAccess (content (*editor)).presetLabel();
    ASSERT_EQ (label.getText(), "Concert");

    processor->stepPreset (+1);
    EXPECT_EQ (label.getText(), "Bright Mallets") << "no message loop needed";

    // A restored state names its preset at once too.
    processor->stepPreset (+1);
    const auto block = saveState (*processor);
    processor->stepPreset (+1);
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (label.getText(), "Soft Mallets");

    editor.reset();
    EXPECT_FALSE ((bool) processor->onPresetChanged);
    processor->stepPreset (+1);
    setPlain (*processor, "tone", 0.5f);
    pumpMessages (50); // the modified mark's asynchronous update finds no editor
    EXPECT_EQ (processor->currentPresetKey, "factory/Close and Dry");
}

} // namespace
} // namespace lyrelle::test
