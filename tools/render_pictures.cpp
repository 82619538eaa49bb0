// Renders the editor's components to PNG files for a person to look at: the
// knobs at the sizes the editor uses, the settings page over the artwork, and
// the on-screen keyboard showing a raga's masks with held notes. Nothing is
// checked here; the editor tests check. Every picture is drawn the way JUCE
// paints the component, without a window.
//
//   render_pictures OUTPUT_FOLDER

#include "editor/LyrelleSantoorEditor.h"
#include "editor/RangeKeyboard.h"
#include "editor/SantoorLook.h"
#include "editor/SettingsPage.h"
#include "editor/Typefaces.h"
#include "processor/LyrelleSantoorProcessor.h"

#include <LyrelleData.h>

#include <iostream>

namespace
{

constexpr juce::uint32 editorBackground = 0xff17110d;

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return false;
    }

    std::cout << "wrote " << file.getFullPathName() << "\n";
    return true;
}

// The component painted with its children into an image at a scale, over the
// editor's background (or over what `under` paints first).
juce::Image render (juce::Component& component, float scale, std::function<void (juce::Graphics&)> under = {})
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.fillAll (juce::Colour (editorBackground));

    if (under)
        under (g);

    component.paintEntireComponent (g, false);
    return image;
}

// The artwork where the editor shows it: the band (0, 60, 1000, 404), drawn to
// cover it at 191/255 while the settings page is closed, then the fade.
void drawArtworkBand (juce::Graphics& g, const juce::Image& artwork, float yOffset, bool pageOpen)
{
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (juce::Rectangle<int> (0, (int) yOffset, 1000, 404));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setColour (juce::Colours::black.withAlpha (pageOpen ? 1.0f : 191.0f / 255.0f));
    g.drawImage (artwork, juce::Rectangle<float> (0.0f, yOffset, 1000.0f, 404.0f), juce::RectanglePlacement::fillDestination);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x0017110d), 0.0f, yOffset + 334.0f,
                                             juce::Colour (0xff17110d), 0.0f, yOffset + 404.0f, false));
    g.fillRect (0.0f, yOffset + 334.0f, 1000.0f, 70.0f);
}

// A row of knobs of one size at several values, as the editor's sliders draw them.
juce::Image renderKnobs (lyrelle::SantoorLook& look, int width, int height, float scale)
{
    const double values[] = { 0.0, 0.15, 0.5, 0.85, 1.0 };
    juce::Component strip;
    strip.setLookAndFeel (&look);
    strip.setSize (20 + (width + 20) * (int) std::size (values), height + 20);

    std::vector<std::unique_ptr<juce::Slider>> knobs;

    for (size_t i = 0; i < std::size (values); ++i)
    {
        auto knob = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob->setRange (0.0, 1.0);
        knob->setValue (values[i], juce::dontSendNotification);
        knob->setBounds (20 + (width + 20) * (int) i, 10, width, height);
        strip.addAndMakeVisible (*knob);
        knobs.push_back (std::move (knob));
    }

    auto image = render (strip, scale);
    strip.setLookAndFeel (nullptr);
    return image;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: render_pictures OUTPUT_FOLDER\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    const lyrelle::gui::Typefaces typefaces;
    lyrelle::SantoorLook look;

    const auto presets = juce::File::createTempFile ("render-pictures-presets");
    lyrelle::LyrelleSantoorProcessor processor (presets);

    bool ok = true;

    // The four main knobs are 152 x 152, the settings page's 93 x 84 (drawn in
    // 93 x 69 above their text box); a 12 x 12 knob shows the smallest case.
    ok &= writePng (renderKnobs (look, 152, 152, 1.0f), folder.getChildFile ("knobs-large.png"));
    ok &= writePng (renderKnobs (look, 93, 69, 2.0f), folder.getChildFile ("knobs-small-x2.png"));
    ok &= writePng (renderKnobs (look, 12, 12, 4.0f), folder.getChildFile ("knobs-tiny-x4.png"));

    const auto artwork = juce::ImageCache::getFromMemory (LyrelleData::artwork_jpg, LyrelleData::artwork_jpgSize);

    {
        // The artwork as the editor's closed state shows it.
        juce::Component band;
        band.setSize (1000, 404);
        ok &= writePng (render (band, 1.0f, [&] (juce::Graphics& g) { drawArtworkBand (g, artwork, 0.0f, false); }),
                        folder.getChildFile ("artwork-band.png"));
    }

    {
        // Moved off the defaults so that the texts show a mix of units.
        auto& tree = processor.parameters;
        const std::pair<const char*, float> settings[] = { { "sa", 2.0f }, { "intonation", 1.0f }, { "off_notes", 1.0f }, { "volume", -6.5f }, { "a4", 442.0f }, { "eq_low", 3.0f }, { "vel_curve", -0.35f }, { "strike", 0.12f } };
        for (const auto& [id, plain] : settings)
            if (auto* p = tree.getParameter (id))
                p->setValueNotifyingHost (p->convertTo0to1 (plain));

        lyrelle::SettingsPage page (processor);
        page.setLookAndFeel (&look);
        page.setBounds (0, 60, 1000, 404);
        page.setVisible (true);

        const auto under = [&] (juce::Graphics& g) { drawArtworkBand (g, artwork, 0.0f, true); };
        ok &= writePng (render (page, 1.0f, under), folder.getChildFile ("settings-page.png"));
        ok &= writePng (render (page, 2.0f, under), folder.getChildFile ("settings-page-x2.png"));
        page.setLookAndFeel (nullptr);
    }

    {
        // Bhairav on C (C, Db, E, F, G, Ab, B), off-raga notes muted; C4 (a Sa)
        // and Ab4 held, from the keyboard through the processor as a player's
        // clicks would go.
        auto& tree = processor.parameters;
        const std::pair<const char*, float> raga[] = { { "sa", 0.0f }, { "thaat", 3.0f }, { "off_notes", 1.0f } };
        for (const auto& [id, plain] : raga)
            if (auto* p = tree.getParameter (id))
                p->setValueNotifyingHost (p->convertTo0to1 (plain));

        juce::MidiKeyboardState state;
        lyrelle::RangeKeyboard keyboard (processor, state);
        keyboard.setLookAndFeel (&look);
        keyboard.setBounds (0, 0, 940, 78);
        keyboard.setKeyWidth (940.0f / 36.0f);
        keyboard.setVisible (true);

        processor.prepareToPlay (48000.0, 256);
        state.noteOn (1, 60, 0.8f);
        state.noteOn (1, 68, 0.8f);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        keyboard.refresh();

        ok &= writePng (render (keyboard, 1.0f), folder.getChildFile ("keyboard.png"));
        ok &= writePng (render (keyboard, 2.0f), folder.getChildFile ("keyboard-x2.png"));
        keyboard.setLookAndFeel (nullptr);
    }

    {
        // The whole editor, as a standalone application opens it, at the
        // smallest usual scale and a large one.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        lyrelle::LyrelleSantoorProcessor standalone (presets);
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        for (const float scale : { 0.8f, 1.5f })
        {
            standalone.uiScale = scale;
            lyrelle::LyrelleSantoorEditor editor (standalone);
            editor.setVisible (true);
            const auto name = "editor-" + juce::String (scale, 1) + ".png";
            ok &= writePng (editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f), folder.getChildFile (name));
        }

        // The other states: keyboard hidden, settings page open.
        standalone.uiScale = 1.0f;
        standalone.showKeys = false;
        lyrelle::LyrelleSantoorEditor editor (standalone);
        editor.setVisible (true);

        for (auto* child : editor.getChildren())
            if (auto* content = dynamic_cast<lyrelle::EditorContent*> (child))
                for (auto* control : content->getChildren())
                    if (auto* button = dynamic_cast<juce::TextButton*> (control); button != nullptr && button->getTitle() == "Settings")
                        button->setToggleState (true, juce::sendNotificationSync);

        ok &= writePng (editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f),
                        folder.getChildFile ("editor-settings-no-keyboard-1.0.png"));
        standalone.showKeys = true;
    }

    presets.deleteFile();
    return ok ? 0 : 1;
}
