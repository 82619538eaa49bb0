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

    content.onLayoutChanged = [this] { refit(); };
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
    auto& limits = *getConstrainer();
    limits.setFixedAspectRatio (juce::jmax (0.0, (double) EditorContent::designWidth / (double) height));
    limits.setSizeLimits (750, (int) (minimumScale * (float) height), 2000, (int) (maximumScale * (float) height));

    setSize (juce::roundToInt ((float) EditorContent::designWidth * scale), juce::roundToInt (scale * (float) height));
}

void LyrelleSantoorEditor::resized()
{
    const float scale = (float) getWidth() / (float) EditorContent::designWidth;
    content.setTransform (juce::AffineTransform::scale (scale));
    processor.uiScale.store (juce::jlimit (minimumScale, maximumScale, scale));
}

//==============================================================================
// The processor's factory of its editor.
juce::AudioProcessorEditor* LyrelleSantoorProcessor::createEditor()
{
    return new LyrelleSantoorEditor (*this);
}

} // namespace lyrelle
