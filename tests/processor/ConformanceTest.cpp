#include "ProcessorTestSupport.h"

#include <cmath>

namespace lyrelle::test
{
namespace
{

// What a plug-in validator does to an instrument, at every common rate: odd
// and oversized blocks, notes in, and a look at every sample that comes out.
class ConformanceTest : public ::testing::TestWithParam<double>
{
protected:
    // Renders `seconds` of audio in blocks of the given sizes, in turn.
    Measured render (double seconds, double rate, std::function<void (int, juce::MidiBuffer&, int)> addEvents = {})
    {
        static const int sizes[] = { 1, 7, 32, 33, 64, 128, 500, 512, 1024, 4096, 3000, 2 };
        Measured stats;
        const auto total = (std::int64_t) (seconds * rate);
        std::int64_t done = 0;

        for (int block = 0; done < total; ++block)
        {
            const int size = (int) std::min<std::int64_t> (sizes[(size_t) block % std::size (sizes)], total - done);
            juce::AudioBuffer<float> buffer (2, size);
            juce::MidiBuffer midi;

            if (addEvents)
                addEvents (block, midi, size);

            processor->processBlock (buffer, midi);
            measure (buffer, stats);
            done += size;
        }

        return stats;
    }

    // A busy passage: notes over the whole range and beyond it, a roll, the
    // pedal, and a keyboard note.
    static void playPassage (int block, juce::MidiBuffer& midi, int size)
    {
        if (block % 5 == 0)
        {
            const int note = 36 + (block * 7) % 60;
            midi.addEvent (juce::MidiMessage::noteOn (1 + block % 16, note, (juce::uint8) (30 + (block * 13) % 98)), size / 2);
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + ((block - 10) * 7) % 60), size - 1);
        }

        if (block == 3)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 100), 0);

        if (block == 40)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);

        if (block == 80)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
    }

    PresetsFolder folder;
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeProcessor (folder);
};

TEST_P (ConformanceTest, NotesSoundFiniteAndTheTailEndsInSilence)
{
    const double rate = GetParam();
    processor->prepareToPlay (rate, 512); // blocks up to 4096 follow anyway

    processor->keyboardQueue.push ({ 67, 0.8f });
    const auto played = render (1.5, rate, playPassage);
    EXPECT_EQ (played.nonFinite, 0);
    EXPECT_EQ (played.subnormal, 0);
    EXPECT_GT (played.peak, 1.0e-2f);
    EXPECT_LT (played.peak, 8.0f);

    // All notes off, wheel back: after the reported tail the output has died
    // away below -90 dBFS (the strings ring out freely, about 8 dB a second
    // at the bottom of the range, and then stop altogether).
    const auto tail = processor->getTailLengthSeconds();
    render (tail, rate, [] (int block, juce::MidiBuffer& midi, int) {
        if (block == 0)
        {
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 0), 0);
        }
    });

    const auto after = render (0.25, rate);
    EXPECT_EQ (after.nonFinite, 0);
    EXPECT_EQ (after.subnormal, 0);
    EXPECT_LT (after.peak, 1.0f / 32768.0f) << 20.0 * std::log10 (after.peak) << " dBFS";
}

TEST_P (ConformanceTest, RateChangesWithoutReleasingResources)
{
    const double rate = GetParam();
    processor->prepareToPlay (48000.0, 4096);
    render (0.2, 48000.0, playPassage);

    processor->prepareToPlay (rate, 64);
    const auto stats = render (0.5, rate, playPassage);
    EXPECT_EQ (stats.nonFinite, 0);
    EXPECT_EQ (stats.subnormal, 0);
    EXPECT_GT (stats.peak, 1.0e-2f);
}

INSTANTIATE_TEST_SUITE_P (CommonRates, ConformanceTest, ::testing::Values (44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
                          [] (const auto& rateInfo) { return std::to_string ((int) rateInfo.param); });

} // namespace
} // namespace lyrelle::test
