#include "AudioThreadWatch.h"
#include "ProcessorTestSupport.h"
#include "engine/Simd.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include <pthread.h>

#if defined(__x86_64__) || defined(__i386__)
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

    void TearDown() override { watch::clearJuceObjects(); }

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

    // Spin locks never reach the C library's mutex: JUCE's and the C library's own.
    juce::SpinLock spin;
    pthread_spinlock_t cSpin;
    pthread_spin_init (&cSpin, PTHREAD_PROCESS_PRIVATE);
    watch::arm();
    {
        const juce::SpinLock::ScopedLockType juceSpin (spin);
        pthread_spin_lock (&cSpin);
        pthread_spin_unlock (&cSpin);
    }
    const auto spins = watch::disarm();
    pthread_spin_destroy (&cSpin);
    EXPECT_EQ (spins.spinLocks, 2);
    EXPECT_EQ (spins.locks, 0);

    // A lock inside an object attributed to JUCE is counted apart.
    juce::CriticalSection juceOwn;
    watch::attributeToJuce (&juceOwn, sizeof (juceOwn));
    watch::arm();
    {
        const juce::ScopedLock inside (juceOwn);
        const juce::ScopedLock outside (section);
    }
    const auto attributed = watch::disarm();
    EXPECT_EQ (attributed.juceLocks, 1);
    EXPECT_EQ (attributed.locks, 1);

    // Another thread's heap use is not counted.
    std::atomic<int> stage { 0 };
    std::thread other ([&stage] {
        while (stage.load() != 1)
        {
        }
        delete new std::vector<int> (100);
        stage = 2;
    });

    watch::arm();
    stage = 1;
    while (stage.load() != 2)
    {
    }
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

    const auto runBlock = [&] (int size, juce::MidiBuffer midi) {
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
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 110), size / 3); // rolls
                    break;
                case 2:
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0); // sustain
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
                    processor->stepPreset (+7); // a preset step: from "Concert" to "Kafi Evening", a retune
                    presetsVisited.insert (processor->currentPresetKey);
                    break;
                case 6:
                    setPlain (*processor, "a4", 441.0f + (float) round); // a retune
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

TEST_F (RealtimeSafetyTest, DenormalsAreFlushedDuringTheCallAndRestoredAfter)
{
    constexpr auto flushBits = lyrelle::denormalFlushBits;
    if constexpr (flushBits == 0)
        GTEST_SKIP() << "this processor has no denormal flush mode";
    const auto original = lyrelle::floatControlWord();

    for (const std::uint64_t before : { original & ~flushBits, original | flushBits })
    {
        SCOPED_TRACE (before);
        lyrelle::setFloatControlWord (before);

        // The SysEx copy is the one allocation inside processBlock: the
        // watch reads the control word there, in the middle of the call.
        juce::AudioBuffer<float> buffer (2, 64);
        auto midi = longSysEx();
        const auto counts = watchedBlock (buffer, midi);
        const auto after = lyrelle::floatControlWord();
        lyrelle::setFloatControlWord (original);

        ASSERT_GE (counts.allocations, 1);
        EXPECT_EQ (watch::controlWordAtLastAllocation() & flushBits, flushBits);
        EXPECT_EQ (after, before);
    }
}

// JUCE 7.0.5 takes two locks of its own on the road of a parameter change:
// the parameter's listener lock, a member of the parameter object, and the
// lock of the parameter tree's list of listeners to that parameter, inside an
// object the tree keeps to itself. The second is found by watching the tree
// take it while a listener is added.
void attributeParameterLocksToJuce (LyrelleSantoorProcessor& processor)
{
    struct Silent : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float) override {}
    } silent;

    watch::clearJuceObjects();

    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        watch::attributeToJuce (p, dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr ? sizeof (juce::AudioParameterChoice)
                                                                                            : sizeof (juce::AudioParameterFloat));
        watch::arm();
        processor.parameters.addParameterListener (ranged->paramID, &silent);
        const auto counts = watch::disarm();
        const auto* listLock = watch::lastLockObject();
        processor.parameters.removeParameterListener (ranged->paramID, &silent);

        ASSERT_EQ (counts.locks, 1) << ranged->paramID;
        watch::attributeToJuce (listLock, 1);
    }
}

void add (watch::Counts& total, const watch::Counts& counts)
{
    total.allocations += counts.allocations;
    total.frees += counts.frees;
    total.locks += counts.locks;
    total.spinLocks += counts.spinLocks;
    total.juceLocks += counts.juceLocks;
}

// A host that automates parameters calls their listeners on the audio thread,
// the processor's among them, and the first change after a preset is the one
// that tells the editor. JUCE takes two locks of its own for every change that
// moves a value; the processor's code takes none, posts nothing and allocates
// nothing, and the modified mark still reaches the message thread.
TEST_F (RealtimeSafetyTest, HostAutomationOnTheAudioThreadTakesNoLockOfOurs)
{
    ASSERT_NO_FATAL_FAILURE (attributeParameterLocksToJuce (*processor));
    int notifications = 0;
    processor->onPresetChanged = [&notifications] { ++notifications; };
    ASSERT_FALSE (processor->presetDirty.load());

    watch::Counts total;
    long changes = 0;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        const auto& params = processor->getParameters();

        for (int block = 0; block < 8; ++block)
        {
            watch::arm();

            for (auto* p : params)
                p->setValueNotifyingHost (block % 2 == 0 ? 0.93f : 0.07f);

            processor->processBlock (buffer, midi);
            add (total, watch::disarm());
            changes += params.size();
        }
    });
    audio.join();

    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.frees, 0);
    EXPECT_EQ (total.locks, 0);
    EXPECT_EQ (total.spinLocks, 0);
    EXPECT_EQ (total.juceLocks, 2 * changes);
    std::printf ("JUCE's own locks on the automation road: %ld over %ld parameter changes\n", total.juceLocks, changes);

    EXPECT_TRUE (processor->presetDirty.load());
    EXPECT_TRUE (pumpMessagesUntil ([&notifications] { return notifications > 0; }));
    pumpMessages();
    EXPECT_EQ (notifications, 1);
}

// What a host does all at once: it plays a passage on the audio thread and
// automates every parameter there, two points per block, while the player steps
// through presets on the message thread. The watch covers every block with its
// automation, and a live control shows it counting on that same thread as the
// run goes: now and then the test takes a lock of each kind and a heap block
// itself, and a block carries a long SysEx message, whose copy is JUCE's one
// allocation on the audio path.
TEST_F (RealtimeSafetyTest, PlayedPassageWithAutomationAndPresetStepsTakesNoLockOfOurs)
{
    ASSERT_NO_FATAL_FAILURE (attributeParameterLocksToJuce (*processor));
    int notifications = 0;
    processor->onPresetChanged = [&notifications] { ++notifications; };

    watch::Counts ours;
    long changes = 0, controlsRun = 0, controlsFailed = 0, sysexBlocks = 0, sysexAllocations = 0, nonFinite = 0;
    float peak = 0.0f;
    std::atomic<bool> finished { false };

    std::thread audio ([&] {
        const int sizes[] = { 32, 64, 100, 128, 256, 441, 480, 512 };
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        const auto& params = processor->getParameters();
        std::uint8_t sysex[40] {};

        juce::SpinLock spin;
        juce::CriticalSection section;
        std::mutex mutex;
        int* volatile heapBlock = nullptr;

        for (int block = 0; block < 600; ++block)
        {
            const int size = sizes[block % 8];
            buffer.setSize (2, size, false, false, true);
            midi.clear();

            if (block % 4 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1 + block % 16, 43 + (block * 7) % 44, (juce::uint8) (40 + block % 88)), size / 3);
            if (block % 4 == 2)
                midi.addEvent (juce::MidiMessage::noteOff (1, 43 + ((block - 2) * 7) % 44), size - 1);
            if (block == 100 || block == 300)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, block == 100 ? 100 : 0), 0);
            if (block == 200 || block == 400)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, block == 200 ? 127 : 0), 0);

            const bool withSysEx = block % 50 == 25;
            if (withSysEx)
                midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), size / 2);

            watch::arm();

            for (int point = 0; point < 2; ++point)
                for (int i = 0; i < params.size(); ++i)
                    params[i]->setValueNotifyingHost (0.5f + 0.45f * std::sin (0.013f * (float) (2 * block + point) + 0.7f * (float) i));

            processor->processBlock (buffer, midi);
            auto counts = watch::disarm();
            changes += 2 * params.size();

            if (withSysEx)
            {
                ++sysexBlocks;
                sysexAllocations += counts.allocations;
                counts.allocations = counts.frees = 0;
            }

            add (ours, counts);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    if (std::isfinite (buffer.getSample (ch, i)))
                        peak = std::max (peak, std::abs (buffer.getSample (ch, i)));
                    else
                        ++nonFinite;

            if (block % 50 == 0)
            {
                watch::arm();
                {
                    const juce::SpinLock::ScopedLockType spinLock (spin);
                    const juce::ScopedLock sectionLock (section);
                    const std::lock_guard<std::mutex> mutexLock (mutex);
                    heapBlock = new int (block);
                    delete heapBlock;
                }
                const auto control = watch::disarm();
                ++controlsRun;

                if (control.spinLocks != 1 || control.locks != 2 || control.allocations != 1 || control.frees != 1)
                    ++controlsFailed;
            }
        }

        finished = true;
    });

    // The message thread meanwhile: preset steps, and the loop that delivers
    // the processor's notifications.
    int steps = 0;
    std::set<std::string> presetsVisited;

    while (! finished.load())
    {
        processor->stepPreset (+1);
        presetsVisited.insert (processor->currentPresetKey);
        ++steps;
        pumpMessages (2);
    }

    audio.join();
    pumpMessages();

    EXPECT_EQ (ours.allocations, 0);
    EXPECT_EQ (ours.frees, 0);
    EXPECT_EQ (ours.locks, 0);
    EXPECT_EQ (ours.spinLocks, 0);
    EXPECT_GE (ours.juceLocks, changes);
    std::printf ("JUCE's own locks on the automation road: %ld over %ld parameter changes in 600 blocks\n", ours.juceLocks, changes);

    // The control was live all along.
    EXPECT_EQ (controlsRun, 12);
    EXPECT_EQ (controlsFailed, 0);
    EXPECT_EQ (sysexBlocks, 12);
    EXPECT_GE (sysexAllocations, sysexBlocks);

    // And the run did what it says: it sounded, only numbers, and presets moved.
    EXPECT_EQ (nonFinite, 0);
    EXPECT_GT (peak, 1.0e-3f);
    EXPECT_GE (presetsVisited.size(), 5u);
    EXPECT_GE (notifications, steps);
}

} // namespace
} // namespace lyrelle::test
