// Times painting the settings page (with its sixteen controls) and the
// on-screen keyboard into an image, at scale 1 and 2, and a full repaint of the
// whole editor at scale 0.8 and 2, the way JUCE paints them for the screen on
// Linux (its software renderer). Prints microseconds per paint. Then, when
// there is a display, opens the editor in a window and measures the processor
// time the open, idle editor takes over ten seconds, with the number of times
// anything in its window was painted (its 30 Hz poll should paint nothing).
// Asserts nothing.
//
//   EditorPaintBench [--repeat N] [--idle SECONDS]
//       N paints per case (default 300); the idle measure's length (default 10)
//
// Without a display, run it in one: tests/support/run-with-xvfb.sh build/bench/EditorPaintBench

#include "editor/LyrelleSantoorEditor.h"
#include "editor/RangeKeyboard.h"
#include "editor/SantoorLook.h"
#include "editor/SettingsPage.h"
#include "editor/Typefaces.h"
#include "processor/LyrelleSantoorProcessor.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The step of JUCE's own message loop (MessageManager::runDispatchLoop): wait
// in the system for the next event or message and dispatch it. Declared here
// because the loop itself, once stopped, can never run again in a process.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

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

    const auto paintOnce = [&] {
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

double processorSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

// A transparent component over the whole editor: JUCE paints it whenever any
// part of the window is painted, so its paint calls count the window's paints.
struct PaintCounter : juce::Component
{
    PaintCounter()
    {
        setInterceptsMouseClicks (false, false);
        setAlwaysOnTop (true);
    }

    void paint (juce::Graphics&) override { ++paints; }

    int paints = 0;
};

struct IdleFigures
{
    double wall, cpu;
    int paints;
};

// A component in a window, as the standalone application shows its editor,
// left alone for a while.
IdleFigures measureIdle (juce::Component& component, double seconds)
{
    PaintCounter counter;
    component.addAndMakeVisible (counter);
    counter.setBounds (component.getLocalBounds());

    juce::DocumentWindow window ("Idle editor", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (false);
    window.setContentNonOwned (&component, true);
    window.setWantsKeyboardFocus (false);
    window.setTopLeftPosition (40, 40);
    window.setVisible (true);

    // Shown, painted and given the focus before the measure starts.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2000);

    // The application's own loop, which waits in the system between events
    // (runDispatchLoopUntil polls every millisecond and would be measured instead).
    const int paintsBefore = counter.paints;
    const double cpuBefore = processorSeconds();
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    juce::Timer::callAfterDelay ((int) (seconds * 1000.0), [&done] { done = true; });
    while (! done)
        juce::dispatchNextMessageOnSystemQueue (false);
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const IdleFigures figures { wall, processorSeconds() - cpuBefore, counter.paints - paintsBefore };

    window.clearContentComponent();
    component.removeChildComponent (&counter);
    return figures;
}

void printIdle (const char* what, const IdleFigures& f)
{
    std::printf ("%-22s %.1f s: processor time %6.1f ms (%.2f %% of one core), %d paints\n", what, f.wall, f.cpu * 1000.0,
                 100.0 * f.cpu / f.wall, f.paints);
}

} // namespace

int main (int argc, char** argv)
{
    int repeats = 300;
    double idleSeconds = 10.0;

    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp (argv[i], "--repeat") == 0)
            repeats = std::max (1, std::atoi (argv[i + 1]));
        else if (std::strcmp (argv[i], "--idle") == 0)
            idleSeconds = std::max (1.0, std::atof (argv[i + 1]));
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const lyrelle::gui::Typefaces typefaces; // as the editor holds them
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
    processor.heldNotes[0].store ((std::uint64_t { 1 } << 60) | (std::uint64_t { 1 } << 4)); // notes 60 and 68
    keyboard.refresh();

    std::printf ("editor paint cost, %d paints per case (software renderer)\n", repeats);

    for (const float scale : { 1.0f, 2.0f })
    {
        print ("settings page", scale, page, timePaints (page, scale, repeats));
        print ("keyboard", scale, keyboard, timePaints (keyboard, scale, repeats));
    }

    keyboard.setLookAndFeel (nullptr);
    page.setLookAndFeel (nullptr);

    // The whole editor as the standalone application opens it, keyboard shown.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    lyrelle::LyrelleSantoorProcessor standalone (presets);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    for (const float scale : { 0.8f, 2.0f })
    {
        standalone.uiScale = scale;
        std::unique_ptr<juce::AudioProcessorEditor> editor (standalone.createEditor());
        editor->setVisible (true);
        // The editor scales itself: painted at 1, it fills its own size.
        const auto f = timePaints (*editor, 1.0f, repeats);
        std::printf ("%-15s scale %.1f  %5d x %-4d  median %8.1f us   best %8.1f us   worst %8.1f us\n", "whole editor", (double) scale,
                     editor->getWidth(), editor->getHeight(), f.median, f.best, f.worst);
    }

    if (juce::String (std::getenv ("DISPLAY")).isEmpty())
    {
        std::printf ("idle editor: no display; run under tests/support/run-with-xvfb.sh to measure it\n");
    }
    else
    {
        // An empty window of the same size first: what JUCE's loop and the
        // window cost by themselves.
        juce::Component empty;
        empty.setSize (800, 608);
        printIdle ("idle empty window", measureIdle (empty, idleSeconds));

        standalone.uiScale = 0.8f;
        std::unique_ptr<juce::AudioProcessorEditor> editor (standalone.createEditor());
        printIdle ("idle editor, 0.8", measureIdle (*editor, idleSeconds));
    }

    presets.deleteFile();
    return 0;
}
