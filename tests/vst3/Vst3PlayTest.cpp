/*
 * Tests the shipped VST3 bundle from the host's side. It loads the bundle through HostedPlugin,
 * checks what the plug-in reports to the host, and reads the bundle's Info.plist for its version
 * and package fields. It also plays one note at two sample rates and block sizes. playMiddleC
 * renders a MIDI note placed mid-block and condenses the stereo output into a Played record; the
 * test then checks each record and compares the two runs' pitches.
 */
#include "tests/engine/PartialProbe.h"
#include "tests/vst3/HostedPlugin.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace lyrelle::test
{
namespace
{

TEST (Vst3Plugin, DescribesItselfToTheHost)
{
    HostedPlugin host (shippedBundle());
    ASSERT_NE (host.instance(), nullptr);

    const auto& desc = host.description();
    EXPECT_EQ (desc.pluginFormatName, "VST3");
    EXPECT_EQ (desc.name, "Vellamor Santoor");
    EXPECT_EQ (desc.manufacturerName, "Vellamor Audio");
    EXPECT_EQ (desc.version, LYRELLE_PROJECT_VERSION);
    EXPECT_TRUE (desc.isInstrument);
    EXPECT_EQ (desc.numInputChannels, 0);
    EXPECT_EQ (desc.numOutputChannels, 2);
    EXPECT_TRUE (host.instance()->acceptsMidi());
    EXPECT_FALSE (host.instance()->producesMidi());
    EXPECT_DOUBLE_EQ (host.instance()->getTailLengthSeconds(), 10.0);
}

TEST (Vst3Plugin, BundleCarriesTheBuildVersionInItsInfoPlist)
{
    const auto plist = juce::parseXML (shippedBundle().getChildFile ("Contents/Info.plist"));
    ASSERT_NE (plist, nullptr);
    const auto* dict = plist->getChildByName ("dict");
    ASSERT_NE (dict, nullptr);

    juce::StringPairArray values;
    // Each plist key is a key element followed by its value element; a key with no element after
    // it is skipped.
    for (const auto* key = dict->getChildByName ("key"); key != nullptr; key = key->getNextElementWithTagName ("key"))
        if (const auto* value = key->getNextElement())
            values.set (key->getAllSubText(), value->getAllSubText());

    EXPECT_EQ (values["CFBundleShortVersionString"], LYRELLE_PROJECT_VERSION);
    EXPECT_EQ (values["CFBundleVersion"], LYRELLE_PROJECT_VERSION);
    EXPECT_EQ (values["CFBundleExecutable"], "Vellamor Santoor");
    EXPECT_EQ (values["CFBundlePackageType"], "BNDL");
    EXPECT_TRUE (bundleBinary (shippedBundle()).existsAsFile());
}

//==============================================================================
double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    // The range is half-open and must not be empty, or the mean divides by zero.
    return std::sqrt (sum / (double) (to - from));
}

// Levels are clamped at 1e-12, so digital silence reads -240 dBFS instead of minus infinity.
double dbfs (double level) { return 20.0 * std::log10 (std::max (level, 1.0e-12)); }

struct Played
{
    double rate = 0.0;
    int block = 0;
    double leftDb = 0.0, rightDb = 0.0, peak = 0.0, silenceBefore = 0.0, pitch = 0.0;
    int nonFinite = 0, denormal = 0;
};

// One note (middle C, velocity 100) through the hosted plug-in, and what came out.
Played playMiddleC (double rate, int block)
{
    // If the bundle fails to load, the record keeps its zero fields, so the level and pitch checks
    // fail instead of crashing.
    Played p { rate, block };
    HostedPlugin host (shippedBundle(), rate, block);
    if (host.instance() == nullptr)
        return p;
    host.prepare (rate, block);

    // The note lands inside a block, not on its first sample.
    const int noteAt = 3 * block + block / 3;
    // At 44100 Hz with blocks of 512: noteAt = 1536 + 170 = 1706, note-off at 1706 + 70560 =
    // 72266, total 72266 + 8820 = 81086.
    const int noteOffAt = noteAt + (int) (1.6 * rate);
    const int total = noteOffAt + (int) (0.2 * rate);

    juce::MidiBuffer events;
    events.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), noteAt);
    events.addEvent (juce::MidiMessage::noteOff (1, 60), noteOffAt);
    const auto take = host.render (total, block, events);

    for (const auto* channel : { &take.left, &take.right })
        for (float x : *channel)
        {
            p.nonFinite += std::isfinite (x) ? 0 : 1;
            // A denormal is any non-zero sample whose magnitude is below FLT_MIN.
            p.denormal += (x != 0.0f && std::fabs (x) < FLT_MIN) ? 1 : 0;
            p.peak = std::max (p.peak, (double) std::fabs (x));
        }

    // This is the largest magnitude on either channel before the note-on; the test demands exactly
    // zero.
    for (int i = 0; i < noteAt; ++i)
        p.silenceBefore = std::max ({ p.silenceBefore, (double) std::fabs (take.left[(size_t) i]), (double) std::fabs (take.right[(size_t) i]) });

    // Level is measured over the first half second after the note-on.
    const auto soundFrom = (size_t) noteAt, soundTo = (size_t) (noteAt + (int) (0.5 * rate));
    p.leftDb = dbfs (rms (take.left, soundFrom, soundTo));
    p.rightDb = dbfs (rms (take.right, soundFrom, soundTo));

    // The strike's pitch glide has died down after 0.6 s; a second of the ringing note.
    const auto pitchFrom = (size_t) (noteAt + (int) (0.6 * rate));
    // One second starting 0.6 s after the note ends at noteAt + 1.6 s, which is the note-off, so
    // it stays within the render.
    std::vector<float> mono ((size_t) rate);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = take.left[pitchFrom + i] + take.right[pitchFrom + i];
    // PartialProbe is asked for the peak near equal-tempered middle C.
    p.pitch = PartialProbe (mono, rate).peak (261.6256, 60.0);

    std::printf ("%.0f Hz, blocks of %d: left %.1f dBFS, right %.1f dBFS (RMS, first 0.5 s), peak %.3f, pitch %.3f Hz\n",
                 rate, block, p.leftDb, p.rightDb, p.peak, p.pitch);
    return p;
}

// Middle C is Sa in the start-up preset (Bilawal on C, A4 at 440 Hz): 261.63 Hz,
// its stiff strings a fraction of a cent sharp.
TEST (Vst3Plugin, PlaysANoteAtTwoRatesAndBlockSizes)
{
    // Blocks of 37 at 96 kHz put the note-on at 111 + 12 = 123, well off any block boundary.
    const Played runs[] = { playMiddleC (44100.0, 512), playMiddleC (96000.0, 37) };

    for (const auto& p : runs)
    {
        SCOPED_TRACE (testing::Message() << p.rate << " Hz, blocks of " << p.block);
        EXPECT_EQ (p.nonFinite, 0);
        EXPECT_EQ (p.denormal, 0);
        EXPECT_EQ (p.silenceBefore, 0.0);
        EXPECT_GT (p.leftDb, -40.0);
        EXPECT_GT (p.rightDb, -40.0);
        EXPECT_LT (p.peak, 1.0);
        // Each run must be within 5 cents of middle C.
        EXPECT_NEAR (centsBetween (p.pitch, 261.6256), 0.0, 5.0);
    }

    // The same strings at both rates (the body, synthesised for each host rate,
    // colours the two sides differently, so the levels are not compared).
    EXPECT_NEAR (centsBetween (runs[0].pitch, runs[1].pitch), 0.0, 2.0);
}

} // namespace
} // namespace lyrelle::test
