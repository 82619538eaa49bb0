#include "AudioThreadWatch.h"
#include "ProcessorTestSupport.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
 #include <xmmintrin.h>
#endif

namespace lyrelle::test
{
namespace
{

class RealtimeSafetyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! watch::available())
            GTEST_SKIP() << "heap and lock watching is off in sanitizer builds";

        processor->prepareToPlay (48000.0, 512);
    }

    // One block with the watch armed around processBlock only.
    watch::Counts watchedBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        watch::arm();
        processor->processBlock (buffer, midi);
        return watch::disarm();
    }

    PresetsFolder folder;
    std::unique_ptr<LyrelleSantoorProcessor> processor = makeProcessor (folder);
};

juce::MidiBuffer longSysEx()
{
    std::uint8_t data[40] {};
    for (int i = 0; i < 40; ++i)
        data[i] = (std::uint8_t) i;

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::createSysExMessage (data, (int) sizeof (data)), 3);
    return midi;
}

TEST_F (RealtimeSafetyTest, DetectorSeesHeapUseAndLocksOnTheWatchedThread)
{
    // JUCE copies a host event longer than eight bytes to the heap when it
    // turns it into a message: the one allocation the audio path may make.
    juce::AudioBuffer<float> buffer (2, 256);
    auto midi = longSysEx();
    const auto counts = watchedBlock (buffer, midi);
    EXPECT_GE (counts.allocations, 1);
    EXPECT_GE (counts.frees, 1);

    juce::CriticalSection section;
    std::mutex mutex;
    watch::arm();
    {
        const juce::ScopedLock juceLock (section);
        const std::lock_guard<std::mutex> standardLock (mutex);
    }
    EXPECT_EQ (watch::disarm().locks, 2);

    // Another thread's heap use is not counted.
    std::atomic<int> stage { 0 };
    std::thread other ([&stage]
    {
        while (stage.load() != 1) {}
        delete new std::vector<int> (100);
        stage = 2;
    });

    watch::arm();
    stage = 1;
    while (stage.load() != 2) {}
    EXPECT_EQ (watch::disarm().allocations, 0);
    other.join();
}

TEST_F (RealtimeSafetyTest, RealisticRunNeitherAllocatesNorLocks)
{
    const int blockSizes[] = { 1, 2, 3, 5, 8, 13, 31, 32, 33, 64, 100, 128, 256, 441, 480, 512, 1000, 1024, 2048, 4096 };
    watch::Counts total;
    int blocks = 0;
    std::int64_t samples = 0;
    float peak = 0.0f;
    std::set<std::string> presetsVisited;

    const auto runBlock = [&] (int size, juce::MidiBuffer midi)
    {
        juce::AudioBuffer<float> buffer (2, size);
        const auto counts = watchedBlock (buffer, midi);
        total.allocations += counts.allocations;
        total.frees += counts.frees;
        total.locks += counts.locks;
        peak = std::max (peak, buffer.getMagnitude (0, size));
        ++blocks;
        samples += size;
    };

    for (int round = 0; round < 10; ++round)
    {
        for (size_t i = 0; i < std::size (blockSizes); ++i)
        {
            const int size = blockSizes[i];
            juce::MidiBuffer midi;

            switch ((round * 7 + (int) i) % 9)
            {
                case 0:
                    midi.addEvent (juce::MidiMessage::noteOn (1, 55 + round, (juce::uint8) 100), 0);
                    midi.addEvent (juce::MidiMessage::noteOn (2, 62 + round, (juce::uint8) 80), size / 2);
                    midi.addEvent (juce::MidiMessage::noteOn (3, 74, (juce::uint8) 127), size - 1);
                    break;
                case 1:
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 110), size / 3);   // rolls
                    break;
                case 2:
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);       // sustain
                    midi.addEvent (juce::MidiMessage::noteOff (1, 55 + round), size / 2);
                    break;
                case 3:
                    processor->keyboardQueue.push ({ 67, 0.9f });
                    processor->keyboardQueue.push ({ 71, 0.4f });
                    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 0);
                    break;
                case 4:
                    processor->keyboardQueue.push ({ 67, 0.0f });
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), size - 1);
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), size + 10);
                    break;
                case 5:
                    processor->stepPreset (+7);   // a preset step: from "Concert" to "Kafi Evening", a retune
                    presetsVisited.insert (processor->currentPresetKey);
                    break;
                case 6:
                    setPlain (*processor, "a4", 441.0f + (float) round);   // a retune
                    setPlain (*processor, "tone", 0.3f);
                    break;
                case 7:
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), size / 2);
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), size / 2);
                    break;
                default:
                    setPlain (*processor, "thaat", (float) (round % 11));
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 0), -4);
                    break;
            }

            runBlock (size, std::move (midi));
        }
    }

    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.frees, 0);
    EXPECT_EQ (total.locks, 0);
    EXPECT_GT (samples, 48000 * 2);
    EXPECT_EQ (blocks, 10 * 20);

    // The run did what it says: it sounded, retuned and stepped presets.
    EXPECT_GT (peak, 1.0e-3f);
    const auto* engine = LyrelleSantoorProcessorTestAccess::engine (*processor);
    EXPECT_NEAR (engine->getParams().a4, 450.0f, 1.0e-3f);
    EXPECT_GE (presetsVisited.size(), 5u);
}

#if defined(__x86_64__) || defined(__i386__)
TEST_F (RealtimeSafetyTest, DenormalsAreFlushedDuringTheCallAndRestoredAfter)
{
    constexpr unsigned flushBits = 0x8040;   // flush-to-zero and denormals-are-zero
    const unsigned original = _mm_getcsr();

    for (unsigned before : { original & ~flushBits, original | flushBits })
    {
        SCOPED_TRACE (before);
        _mm_setcsr (before);

        // The SysEx copy is the one allocation inside processBlock: the
        // watch reads the control word there, in the middle of the call.
        juce::AudioBuffer<float> buffer (2, 64);
        auto midi = longSysEx();
        const auto counts = watchedBlock (buffer, midi);
        const unsigned after = _mm_getcsr();
        _mm_setcsr (original);

        ASSERT_GE (counts.allocations, 1);
        EXPECT_EQ (watch::controlWordAtLastAllocation() & flushBits, flushBits);
        EXPECT_EQ (after, before);
    }
}
#endif

} // namespace
} // namespace lyrelle::test
