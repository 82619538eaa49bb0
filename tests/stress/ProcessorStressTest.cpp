// The audio thread renders without pause, with a host's automation of some
// parameters before each block, while the message thread does all it may do
// at the same time: keyboard notes, parameter moves, preset steps, state saves
// and restores, the editor's reads, the processor's own poll for modifications.
// Built with ThreadSanitizer, any data race between the two fails the program.

#include "processor/ProcessorTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace lyrelle::test
{
namespace
{

TEST (ProcessorStressTest, AudioAndMessageThreadsShareOnlyWhatIsMeantToBeShared)
{
    PresetsFolder folder;
    folder.addUserPreset ("twin-a", "Twin", "\"tone\": 0.2, \"thaat\": 3");
    folder.addUserPreset ("twin-b", "Twin", "\"tone\": 0.4, \"sa\": 5");
    auto processor = makeProcessor (folder);
    processor->prepareToPlay (48000.0, 512);

    int notifications = 0;
    processor->onPresetChanged = [&notifications] { ++notifications; };

    std::atomic<bool> running { true };
    std::atomic<long> blocksRendered { 0 };

    std::thread audio ([&] {
        const int sizes[] = { 1, 17, 32, 64, 128, 256, 480, 512, 1024 };
        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;

        // Some the message thread moves too, some only the presets do.
        juce::RangedAudioParameter* automated[] = {
            &parameter (*processor, "tone"),
            &parameter (*processor, "width"),
            &parameter (*processor, "room"),
            &parameter (*processor, "intonation"),
        };

        for (long block = 0; running.load(); ++block)
        {
            const int size = sizes[(size_t) block % std::size (sizes)];
            midi.clear();

            for (size_t i = 0; i < std::size (automated); ++i)
                automated[i]->setValueNotifyingHost ((float) ((block + (long) i * 3) % 10) / 9.0f);

            if (block % 3 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (int) (block % 36), (juce::uint8) 100), size / 2);
            if (block % 3 == 1)
                midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (int) ((block - 1) % 36)), 0);
            if (block % 50 == 7)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, (int) (block % 128)), 0);
            if (block % 200 == 99)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), size - 1);

            buffer.setSize (2, size, false, false, true);
            processor->processBlock (buffer, midi);
            blocksRendered.fetch_add (1);
        }
    });

    // Both threads must get through enough work to interleave in many ways, however slow the
    // machine under the sanitizer; the cap only stops a hang from running for ever.
    int step = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto minimumEnd = start + std::chrono::seconds (2);
    const auto cap = start + std::chrono::seconds (300);
    const auto moreToDo = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now >= cap)
            return false;
        return now < minimumEnd || blocksRendered.load() < 300 || step < 300;
    };
    juce::MemoryBlock saved;
    std::uint64_t litKeys = 0;

    while (moreToDo())
    {
        ++step;
        processor->keyboardQueue.push ({ 60 + step % 12, (step % 2) != 0 ? 0.8f : 0.0f });

        setPlain (*processor, "tone", (float) (step % 20) / 10.0f - 1.0f);
        setPlain (*processor, "a4", 430.0f + (float) (step % 20));
        setPlain (*processor, "thaat", (float) (step % 11));

        if (step % 5 == 0)
            processor->stepPreset (step % 10 == 0 ? -1 : +1);

        if (step % 7 == 0)
            processor->getStateInformation (saved);

        if (step % 11 == 0 && saved.getSize() > 0)
            processor->setStateInformation (saved.getData(), (int) saved.getSize());

        // What the editor's keyboard reads every poll.
        litKeys ^= processor->heldNotes[0].load() ^ processor->heldNotes[1].load();
        const auto snapshot = processor->currentParams();
        ASSERT_GE (snapshot.thaat, 0);
        ASSERT_GE (processor->midiActivity.load(), 0);

        if (step % 13 == 0)
            pumpMessages (1);
    }

    running = false;
    audio.join();

    EXPECT_GE (blocksRendered.load(), 300);
    EXPECT_GE (step, 300);
    EXPECT_GT (notifications, 0);
    (void) litKeys;
}

} // namespace
} // namespace lyrelle::test
