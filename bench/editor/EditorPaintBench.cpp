// Times painting the settings page (with its sixteen controls) and the
// on-screen keyboard into an image, at scale 1 and 2, the way JUCE paints them
// for the screen on Linux (its software renderer). Prints microseconds per
// paint; asserts nothing.
//
//   EditorPaintBench [--repeat N]     N paints per case (default 300)

#include "editor/RangeKeyboard.h"
#include "editor/SantoorLook.h"
#include "editor/SettingsPage.h"
#include "editor/Typefaces.h"
#include "processor/LyrelleSantoorProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

struct Figures
{
    double median, best, worst;
};

// Paints the component whole, as a repaint of its full area would, `repeats`
// times after a few warm-up paints that fill JUCE's glyph cache.
Figures timePaints (juce::Component& component, float scale, int repeats)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);

    const auto paintOnce = [&]
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (juce::Colour (0xff17110d));
        component.paintEntireComponent (g, false);
    };

    for (int i = 0; i < 10; ++i)
        paintOnce();

    std::vector<double> micros;
    micros.reserve ((size_t) repeats);

    for (int i = 0; i < repeats; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        paintOnce();
        const auto end = std::chrono::steady_clock::now();
        micros.push_back (std::chrono::duration<double, std::micro> (end - start).count());
    }

    std::sort (micros.begin(), micros.end());
    return { micros[micros.size() / 2], micros.front(), micros.back() };
}

void print (const char* what, float scale, const juce::Component& component, const Figures& f)
{
    std::printf ("%-15s scale %.0f  %5d x %-4d  median %8.1f us   best %8.1f us   worst %8.1f us\n", what, (double) scale,
                 juce::roundToInt ((float) component.getWidth() * scale), juce::roundToInt ((float) component.getHeight() * scale),
                 f.median, f.best, f.worst);
}

} // namespace

int main (int argc, char** argv)
{
    int repeats = 300;

    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--repeat") == 0)
            repeats = std::max (1, std::atoi (argv[i + 1]));

    const juce::ScopedJuceInitialiser_GUI juce;
    const lyrelle::gui::Typefaces typefaces;   // as the editor holds them
    lyrelle::SantoorLook look;

    const auto presets = juce::File::createTempFile ("editor-paint-bench");
    lyrelle::LyrelleSantoorProcessor processor (presets);

    lyrelle::SettingsPage page (processor);
    page.setLookAndFeel (&look);
    page.setBounds (0, 60, 1000, 404);
    page.setVisible (true);

    // Bhairav on C with off-raga notes muted, two notes held: dimmed, dotted
    // and lit keys all appear.
    for (const auto& [id, plain] : { std::pair<const char*, float> { "thaat", 3.0f }, { "off_notes", 1.0f } })
        if (auto* p = processor.parameters.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (plain));

    juce::MidiKeyboardState state;
    lyrelle::RangeKeyboard keyboard (processor, state);
    keyboard.setLookAndFeel (&look);
    keyboard.setBounds (30, 668, 940, 78);
    keyboard.setKeyWidth (940.0f / 36.0f);
    keyboard.setVisible (true);
    processor.heldNotes[0].store ((std::uint64_t { 1 } << 60) | (std::uint64_t { 1 } << 4));   // notes 60 and 68
    keyboard.refresh();

    std::printf ("editor paint cost, %d paints per case (software renderer)\n", repeats);

    for (const float scale : { 1.0f, 2.0f })
    {
        print ("settings page", scale, page, timePaints (page, scale, repeats));
        print ("keyboard", scale, keyboard, timePaints (keyboard, scale, repeats));
    }

    keyboard.setLookAndFeel (nullptr);
    page.setLookAndFeel (nullptr);
    presets.deleteFile();
    return 0;
}
