#include "editor/LyrelleSantoorEditor.h"

#include "processor/LyrelleSantoorProcessor.h"

namespace lyrelle
{

LyrelleSantoorEditor::LyrelleSantoorEditor (LyrelleSantoorProcessor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse),
      processor (processorToUse),
      typefaces (std::make_unique<gui::Typefaces>()),
      content (processorToUse)
{
    addAndMakeVisible (content);

    processor.onPresetChanged = [this] { content.updatePresetLabel(); };

    setResizable (true, true);
    refit();

    content.onLayoutChanged = [this] { settleAfterLayoutChange(); };
}

LyrelleSantoorEditor::~LyrelleSantoorEditor()
{
    // First of all: no preset change may reach a content being destroyed.
    processor.onPresetChanged = nullptr;
    content.onLayoutChanged = nullptr;
}

void LyrelleSantoorEditor::refit()
{
    const float scale = juce::jlimit (minimumScale, maximumScale, processor.uiScale.load());
    const int height = content.getHeight();

    // Limits and aspect ratio go to the constrainer itself, before the size:
    // setResizeLimits would first fit the current bounds into the new limits under
    // the old aspect ratio, and the window would be asked for that size in between
    // too, which a window manager may answer after the final one.
    auto& constrainer = *getConstrainer();
    constrainer.setFixedAspectRatio (juce::jmax (0.0, (double) EditorContent::designWidth / (double) height));
    constrainer.setSizeLimits (750, (int) (minimumScale * (float) height), 2000, (int) (maximumScale * (float) height));

    // Stored here as well, since resized() keeps its hands off while the size settles.
    processor.uiScale.store (scale);
    settledBounds = { juce::roundToInt ((float) EditorContent::designWidth * scale), juce::roundToInt (scale * (float) height) };
    setSize (settledBounds.getWidth(), settledBounds.getHeight());
}

void LyrelleSantoorEditor::settleAfterLayoutChange()
{
    settleRequests = 0;
    settling.startTimer (settleMilliseconds);
    refit();
}

void LyrelleSantoorEditor::resized()
{
    const float scale = (float) getWidth() / (float) EditorContent::designWidth;
    content.setTransform (juce::AffineTransform::scale (scale));

    if (settling.isTimerRunning())
    {
        answerResizeWhileSettling();
        return;
    }

    processor.uiScale.store (juce::jlimit (minimumScale, maximumScale, scale));
}

void LyrelleSantoorEditor::answerResizeWhileSettling()
{
    if (getLocalBounds() == settledBounds)
        return;

    // A window manager answering a request for an earlier size. Asked again
    // once the window has finished its own resize, and only a few times, so
    // that a manager that insists on its own size is not fought forever.
    if (settleRequests >= maximumSettleRequests)
        return;

    ++settleRequests;
    settling.startTimer (settleMilliseconds);

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<LyrelleSantoorEditor> (this)] {
        if (safe != nullptr && safe->settling.isTimerRunning())
            safe->setSize (safe->settledBounds.getWidth(), safe->settledBounds.getHeight());
    });
}

//==============================================================================
// The processor's factory of its editor.
juce::AudioProcessorEditor* LyrelleSantoorProcessor::createEditor()
{
    return new LyrelleSantoorEditor (*this);
}

} // namespace lyrelle
