/*
 * Tests how the processor applies and steps presets and how it tracks changes made after one.
 * Applying a preset sets every parameter in its own host gesture to the preset value, clamped, or
 * to the default; records a "factory/" or "user/" key; clears presetDirty; and calls
 * onPresetChanged once on the spot. The first later parameter change sets presetDirty and brings
 * one onPresetChanged call on the message thread through the message loop. Stepping moves through
 * factory and then user presets with wrap-around. HostRecorder captures what the host is told, and
 * the fixture counts onPresetChanged calls.
 */
#include "ProcessorTestSupport.h"

#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace lyrelle::test
{
namespace
{

// The factory order the steps follow, with Concert at position 0. The AnyDeltaWraps test indexes
// this list by position.
const std::vector<std::string> factoryKeys {
    "factory/Concert",
    "factory/Bright Mallets",
    "factory/Soft Mallets",
    "factory/Close and Dry",
    "factory/Temple Hall",
    "factory/Shimmer",
    "factory/Muted Strokes",
    "factory/Kafi Evening",
    "factory/Bhairavi Dawn",
    "factory/Yaman Night",
    "factory/Chromatic",
};

// params maps parameter ids to plain values. isUser chooses the key prefix: "Mine" becomes
// "user/Mine", otherwise "factory/" plus the name.
Preset makePreset (const std::string& name, std::map<std::string, float> params, bool isUser = false)
{
    Preset preset;
    preset.name = name;
    preset.params = std::move (params);
    preset.isUser = isUser;
    return preset;
}

// Everything the processor tells its host about parameter changes, in order.
class HostRecorder : public juce::AudioProcessorListener
{
public:
    struct Event
    {
        // value is set only for 'v' events.
        char kind; // 'b' gesture begin, 'v' value, 'e' gesture end
        int index;
        float value;
    };

    // value is the normalised value the host is given.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ({ 'v', index, value });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ 'b', index, 0.0f });
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ 'e', index, 0.0f });
    }

    std::vector<Event> events;
};

class PresetApplicationTest : public ::testing::Test
{
protected:
    PresetsFolder folder;
    std::unique_ptr<LyrelleSantoorProcessor> processor;
    int presetChangedCalls = 0;

    // Called again by tests that first add user presets, so the new processor reads the folder as
    // it is now. The callback is attached to each new processor, and the counter is not reset.
    void create()
    {
        processor = makeProcessor (folder);
        processor->onPresetChanged = [this] { ++presetChangedCalls; };
    }

    void SetUp() override { create(); }

    std::vector<std::string> stepKeys (int delta, int count)
    {
        std::vector<std::string> keys;

        for (int i = 0; i < count; ++i)
        {
            processor->stepPreset (delta);
            // Records the key reached after each single step, not only the final one.
            keys.push_back (processor->currentPresetKey);
        }

        return keys;
    }
};

// The callback is attached after construction. Pumping shows that construction queued no
// modification notice either.
TEST_F (PresetApplicationTest, StartUpAppliesConcertUnmodified)
{
    EXPECT_EQ (processor->currentPresetKey, "factory/Concert");
    EXPECT_FALSE (processor->presetDirty.load());

    pumpMessages();
    EXPECT_EQ (presetChangedCalls, 0);
}

TEST_F (PresetApplicationTest, UserPresetNamedConcertIsNotTheStartUpPreset)
{
    folder.addUserPreset ("concert", "Concert", "\"tone\": 0.9");
    create();

    EXPECT_EQ (processor->currentPresetKey, "factory/Concert");
    // The factory Concert is chosen over a user preset with the same name, so tone keeps its
    // default of 0 instead of 0.9.
    EXPECT_EQ (plainValue (*processor, "tone"), 0.0f);
}

TEST_F (PresetApplicationTest, EveryParameterIsSetInItsOwnGestureToThePresetValueOrDefault)
{
    // Start away from the defaults, so the reset to defaults shows.
    for (const auto& id : parameterIds())
    {
        auto& p = parameter (*processor, id.c_str());
        // Moves each parameter to the side away from its default, so a reset to the default is
        // visible as a change.
        p.setValueNotifyingHost (p.getDefaultValue() > 0.5f ? 0.1f : 0.9f);
    }

    // The modified mark's own notification.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return presetChangedCalls > 0; }));
    pumpMessages();
    presetChangedCalls = 0;

    HostRecorder host;
    processor->addListener (&host);
    // The unknown id is ignored. Every real parameter not in the map goes back to its default.
    processor->applyPreset (makePreset ("Only Tone", { { "tone", 0.3f }, { "not_a_parameter", 5.0f } }));
    processor->removeListener (&host);

    const auto& params = processor->getParameters();
    // Each of the 21 parameters gets begin, value and end in that order, and in host order, with
    // nothing between them.
    ASSERT_EQ (host.events.size(), 3u * 21u);

    for (int i = 0; i < 21; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        SCOPED_TRACE (ranged->paramID);
        const auto expected = ranged->paramID == "tone" ? ranged->convertTo0to1 (0.3f) : ranged->getDefaultValue();

        const auto& begin = host.events[(size_t) (3 * i)];
        const auto& value = host.events[(size_t) (3 * i + 1)];
        const auto& end = host.events[(size_t) (3 * i + 2)];
        EXPECT_EQ (begin.kind, 'b');
        EXPECT_EQ (begin.index, i);
        EXPECT_EQ (value.kind, 'v');
        EXPECT_EQ (value.index, i);
        EXPECT_EQ (value.value, expected);
        EXPECT_EQ (end.kind, 'e');
        EXPECT_EQ (end.index, i);
        // The stored value is the expected one after a trip through plain units.
        EXPECT_EQ (ranged->getValue(), ranged->convertTo0to1 (ranged->convertFrom0to1 (expected)));
    }

    EXPECT_NEAR (plainValue (*processor, "tone"), 0.3f, 1.0e-6f);
    EXPECT_EQ (processor->currentPresetKey, "factory/Only Tone");
    EXPECT_FALSE (processor->presetDirty.load());
    // The single call is made inside applyPreset. The parameter sets it makes do not mark the
    // preset as modified.
    EXPECT_EQ (presetChangedCalls, 1);

    // No notification was queued by the application itself.
    pumpMessages();
    EXPECT_EQ (presetChangedCalls, 1);
}

TEST_F (PresetApplicationTest, UnchangedValuesStillGetTheirGesture)
{
    HostRecorder host;
    processor->addListener (&host);
    processor->applyPreset (makePreset ("Concert", {}));
    processor->removeListener (&host);

    // A preset equal to the current state still sends all 63 events.
    EXPECT_EQ (host.events.size(), 3u * 21u);
}

TEST_F (PresetApplicationTest, PresetValuesAreClampedToTheRanges)
{
    // Each value is pushed past a range end: tone 5 stops at 1, a4 100 at 415, thaat 12 at index
    // 10, sa -3 at 0, volume 99 at 12, decay 0 at 0.25.
    processor->applyPreset (makePreset ("Wild", { { "tone", 5.0f },
                                                  { "a4", 100.0f },
                                                  { "thaat", 12.0f },
                                                  { "sa", -3.0f },
                                                  { "volume", 99.0f },
                                                  { "decay", 0.0f } }));

    EXPECT_EQ (plainValue (*processor, "tone"), 1.0f);
    EXPECT_EQ (plainValue (*processor, "a4"), 415.0f);
    EXPECT_EQ (processor->currentParams().thaat, 10);
    EXPECT_EQ (processor->currentParams().sa, 0);
    EXPECT_EQ (plainValue (*processor, "volume"), 12.0f);
    EXPECT_EQ (plainValue (*processor, "decay"), 0.25f);
}

TEST_F (PresetApplicationTest, NonFinitePresetValuesGiveTheDefault)
{
    setPlain (*processor, "tone", 0.5f);
    setPlain (*processor, "room", 0.1f);
    processor->applyPreset (makePreset ("Broken", { { "tone", std::numeric_limits<float>::quiet_NaN() },
                                                    { "room", std::numeric_limits<float>::infinity() } }));

    EXPECT_EQ (plainValue (*processor, "tone"), 0.0f);
    // Infinity is not clamped to room's end of 1.0. It gives the default, 0.4.
    EXPECT_NEAR (plainValue (*processor, "room"), 0.4f, 1.0e-6f);
}

TEST_F (PresetApplicationTest, UserPresetKeyIsRecorded)
{
    processor->applyPreset (makePreset ("Mine", {}, true));
    EXPECT_EQ (processor->currentPresetKey, "user/Mine");
}

TEST_F (PresetApplicationTest, FirstChangeAfterAPresetMarksItModifiedWithOneNotification)
{
    auto& tone = parameter (*processor, "tone");

    for (int i = 1; i <= 10; ++i)
        tone.setValueNotifyingHost ((float) i * 0.05f);

    EXPECT_TRUE (processor->presetDirty.load());
    // presetDirty is set at once by the changes, but the call only arrives through the message
    // loop.
    EXPECT_EQ (presetChangedCalls, 0); // asynchronous: nothing yet

    EXPECT_TRUE (pumpMessagesUntil ([this] { return presetChangedCalls > 0; }));
    pumpMessages();
    EXPECT_EQ (presetChangedCalls, 1);

    // Further moves while modified notify nothing.
    tone.setValueNotifyingHost (0.9f);
    pumpMessages();
    EXPECT_EQ (presetChangedCalls, 1);

    // Moving back to the preset's value does not clear the mark.
    tone.setValueNotifyingHost (tone.getDefaultValue());
    // The mark does not compare values, so only applying a preset clears it.
    EXPECT_TRUE (processor->presetDirty.load());

    // A new preset clears it, and the next change notifies again, once.
    processor->stepPreset (+1);
    EXPECT_FALSE (processor->presetDirty.load());
    // The step's own synchronous call brings the count to 2.
    EXPECT_EQ (presetChangedCalls, 2);
    parameter (*processor, "room").setValueNotifyingHost (0.2f);
    parameter (*processor, "reverb").setValueNotifyingHost (0.7f);
    EXPECT_TRUE (pumpMessagesUntil ([this] { return presetChangedCalls > 2; }));
    pumpMessages();
    EXPECT_EQ (presetChangedCalls, 3);
}

TEST_F (PresetApplicationTest, EveryParameterIsListenedTo)
{
    for (const auto& id : parameterIds())
    {
        SCOPED_TRACE (id);
        // Cleared by hand so that each parameter is shown to set the mark by itself.
        processor->presetDirty = false;
        auto& p = parameter (*processor, id.c_str());
        // Moves to the far end from the current value, so the value really changes.
        p.setValueNotifyingHost (p.getValue() > 0.5f ? 0.0f : 1.0f);
        EXPECT_TRUE (processor->presetDirty.load());
    }
}

TEST_F (PresetApplicationTest, ChangeFromAnotherThreadReachesTheMessageThreadOnce)
{
    std::thread host ([this] {
        for (int i = 0; i < 50; ++i)
            parameter (*processor, "width").setValueNotifyingHost ((float) (i % 10) / 10.0f);
    });
    host.join();

    // Fifty changes from another thread, after join, give one notice once the message loop runs.
    EXPECT_TRUE (processor->presetDirty.load());
    EXPECT_TRUE (pumpMessagesUntil ([this] { return presetChangedCalls > 0; }));
    pumpMessages();
    EXPECT_EQ (presetChangedCalls, 1);
}

// The processor carries the mark to the message thread itself, whether or not
// an editor is there to show it.
TEST_F (PresetApplicationTest, ModificationReachesTheMessageThreadWithOrWithoutAnEditor)
{
    // With no callback set, the queued notice is spent on nobody.
    processor->onPresetChanged = nullptr;
    std::thread ([this] { setPlain (*processor, "tone", 0.5f); }).join();
    EXPECT_TRUE (processor->presetDirty.load());
    pumpMessages(); // nobody to tell

    // The notice went while nobody listened: one who comes later is not told of that change.
    std::thread::id calledOn;
    processor->onPresetChanged = [this, &calledOn] {
        ++presetChangedCalls;
        calledOn = std::this_thread::get_id();
    };
    pumpMessages();
    // The notice is not kept until a listener arrives.
    EXPECT_EQ (presetChangedCalls, 0) << "a change made while nobody listened was delivered later";

    processor->stepPreset (+1);
    // The step calls once, on the spot, and clears the mark, so the next change queues a new
    // notice.
    ASSERT_EQ (presetChangedCalls, 1);

    std::thread ([this] { setPlain (*processor, "tone", 0.2f); }).join();
    EXPECT_TRUE (pumpMessagesUntil ([this] { return presetChangedCalls > 1; }));
    // The callback runs on the test's own thread, which holds the message manager.
    EXPECT_EQ (calledOn, std::this_thread::get_id());
    EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
}

TEST_F (PresetApplicationTest, DestroyedProcessorNeverDeliversItsPendingUpdate)
{
    // The counter is shared with the lambda, so it is still valid to read after the processor and
    // its callback are gone.
    auto calls = std::make_shared<int> (0);
    processor->onPresetChanged = [calls] { ++*calls; };
    setPlain (*processor, "tone", 0.5f);
    ASSERT_TRUE (processor->presetDirty.load());

    processor.reset();
    // A notice queued before the reset must not reach the callback after it.
    pumpMessages();
    EXPECT_EQ (*calls, 0);
}

//==============================================================================
TEST_F (PresetApplicationTest, StepsThroughTheFactoryPresetsWithWrapAround)
{
    // Forward from Concert visits positions 1 to 10 and then comes back to Concert.
    auto expectedForward = std::vector<std::string> (factoryKeys.begin() + 1, factoryKeys.end());
    expectedForward.push_back (factoryKeys.front());
    EXPECT_EQ (stepKeys (+1, 11), expectedForward);

    // Then backward from Concert: Chromatic first, ending on Concert again.
    std::vector<std::string> expectedBackward (factoryKeys.rbegin(), factoryKeys.rend());
    EXPECT_EQ (stepKeys (-1, 11), expectedBackward);

    // One onPresetChanged call for each of the 22 steps.
    EXPECT_EQ (presetChangedCalls, 22);
    EXPECT_FALSE (processor->presetDirty.load());
}

TEST_F (PresetApplicationTest, SteppedPresetSetsItsValues)
{
    // Position 0 plus 4 is position 4. The next step of +3 reaches position 7.
    processor->stepPreset (+4); // Concert to Temple Hall
    EXPECT_EQ (processor->currentPresetKey, "factory/Temple Hall");
    EXPECT_NEAR (plainValue (*processor, "reverb"), 0.4f, 1.0e-6f);
    EXPECT_NEAR (plainValue (*processor, "room"), 0.9f, 1.0e-6f);
    EXPECT_NEAR (plainValue (*processor, "width"), 0.9f, 1.0e-6f);

    processor->stepPreset (+3); // Kafi Evening: the previous preset's values return to defaults
    EXPECT_EQ (processor->currentPresetKey, "factory/Kafi Evening");
    EXPECT_EQ (processor->currentParams().sa, 2);
    EXPECT_EQ (processor->currentParams().thaat, 6);
    // Kafi Evening does not set room, so it goes back to its default rather than keeping Temple
    // Hall's 0.9.
    EXPECT_NEAR (plainValue (*processor, "room"), 0.4f, 1.0e-6f);
}

TEST_F (PresetApplicationTest, AnyDeltaWraps)
{
    struct DeltaCase
    {
        int delta;
        int expected; // position from Concert (0) among the 11
    };

    // The delta is reduced modulo 11 without overflow. INT_MAX = 11 * 195225786 + 1 gives position
    // 1. INT_MIN: -2147483648 % 11 is -2, plus 11 gives 9. Also 13 gives 2, and -12 or -23 give
    // 10.
    const DeltaCase cases[] = { { 13, 2 }, { -12, 10 }, { 22, 0 }, { -23, 10 }, { std::numeric_limits<int>::max(), 2147483647 % 11 }, { std::numeric_limits<int>::min(), ((int) (-2147483648LL % 11) + 11) % 11 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delta);
        processor->stepPreset (0); // stays on the same preset
        // Each case starts again from Concert, at position 0.
        processor->applyPreset (makePreset ("Concert", {}));
        processor->stepPreset (c.delta);
        EXPECT_EQ (processor->currentPresetKey, factoryKeys[(size_t) c.expected]);
    }
}

TEST_F (PresetApplicationTest, WithoutACurrentKeyStepsStartAtEitherEnd)
{
    folder.addUserPreset ("b", "beta", "\"tone\": 0.2");
    folder.addUserPreset ("a", "Alpha", "\"tone\": 0.1");
    create();

    processor->currentPresetKey.clear();
    // With no key, -1 goes to the last entry. That is the user presets' last, "beta", although it
    // was added before "Alpha".
    processor->stepPreset (-1);
    EXPECT_EQ (processor->currentPresetKey, "user/beta");

    processor->currentPresetKey.clear();
    processor->stepPreset (+1);
    EXPECT_EQ (processor->currentPresetKey, "factory/Concert");

    // Without user presets, the last factory preset is the last of the list.
    PresetsFolder emptyFolder;
    auto plain = makeProcessor (emptyFolder);
    plain->currentPresetKey.clear();
    plain->stepPreset (-1);
    EXPECT_EQ (plain->currentPresetKey, "factory/Chromatic");
}

TEST_F (PresetApplicationTest, RestoredKeyOfAVanishedPresetStepsFromEitherEnd)
{
    folder.addUserPreset ("a", "Alpha", "");
    create();

    // The restored key names no preset in the library.
    const auto block = makeStateBlock (R"(<LyrelleSantoor preset="user/Deleted Long Ago"/>)");
    restoreState (*processor, block);
    processor->stepPreset (+1);
    EXPECT_EQ (processor->currentPresetKey, "factory/Concert");

    // Restored again, because the +1 step above set a valid key.
    restoreState (*processor, block);
    processor->stepPreset (-1);
    EXPECT_EQ (processor->currentPresetKey, "user/Alpha");
}

TEST_F (PresetApplicationTest, StepsVisitPresetsThatShareANameInBothDirections)
{
    folder.addUserPreset ("alpha", "Alpha", "\"tone\": 0.1");
    folder.addUserPreset ("twin-one", "Twin", "\"tone\": 0.2");
    folder.addUserPreset ("twin-two", "twin", "\"tone\": 0.3");
    folder.addUserPreset ("twin-three", "Twin", "\"tone\": 0.4");
    folder.addUserPreset ("zeta", "Zeta", "\"tone\": 0.5");
    create();

    // 11 factory presets and 5 user presets; the tone tells the user ones apart.
    const int count = 16;
    const auto visit = [this] (int delta) {
        std::vector<std::pair<std::string, int>> visited;

        for (int i = 0; i < 16; ++i)
        {
            processor->stepPreset (delta);
            // tone times 10 tells apart user presets that share a key: Twin gives 2 or 4 and twin
            // gives 3.
            visited.emplace_back (processor->currentPresetKey, juce::roundToInt (plainValue (*processor, "tone") * 10.0f));
        }

        return visited;
    };

    // Starts on the first entry of the library's list, so sixteen steps make one full round back
    // to it.
    processor->applyPreset (*processor->presetLibrary.list ({}, {}).front());
    const auto forward = visit (+1);
    const auto backward = visit (-1);

    std::set<std::pair<std::string, int>> seen (forward.begin(), forward.end());
    // Sixteen distinct pairs mean no preset was skipped or visited twice, including the two with
    // the same "user/Twin" key.
    EXPECT_EQ ((int) seen.size(), count);
    EXPECT_EQ (forward.back().first, "factory/Concert");
    EXPECT_EQ (seen.count ({ "user/Twin", 2 }) + seen.count ({ "user/Twin", 4 }), 2u);
    EXPECT_EQ (seen.count ({ "user/twin", 3 }), 1u);

    // Backwards is the same walk reversed.
    for (int i = 0; i < count - 1; ++i)
        EXPECT_EQ (backward[(size_t) i], forward[(size_t) (count - 2 - i)]) << i;

    EXPECT_EQ (backward.back(), forward.back());
}

TEST_F (PresetApplicationTest, EmptyListStepsNowhere)
{
    // A library without presets cannot happen with the built-in text; emptied by hand here.
    processor->presetLibrary.factoryPresets.clear();
    processor->presetLibrary.userPresets.clear();
    setPlain (*processor, "tone", 0.5f);

    processor->stepPreset (+1);
    processor->stepPreset (-1);

    // On an empty list the steps change neither the key nor any value, so tone keeps 0.5.
    EXPECT_EQ (processor->currentPresetKey, "factory/Concert");
    EXPECT_NEAR (plainValue (*processor, "tone"), 0.5f, 1.0e-6f);
}

} // namespace
} // namespace lyrelle::test
