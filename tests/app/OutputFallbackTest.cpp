#include "app/OutputFallback.h"
#include "tests/app/FakeAudioDevice.h"

#include <gtest/gtest.h>

namespace
{

using lyrelle::fallBackToDefaultOutputs;
using lyrelle::test::FakeAudioDeviceType;

struct StoredSetupCase
{
    const char* name;
    const char* storedOutputs; // the stored "audioDeviceOutChans"; null: none stored (the defaults)
    int deviceOutputs;         // outputs of the device found at start (0: no device at all)
    bool silentAsStored;       // the stored set-up alone plays to no output
    const char* playsTo;       // the outputs playing afterwards, as bits from the first ("" for no device)
    const char* storedBack;    // "audioDeviceOutChans" stored back at quit (empty: the defaults)
};

void PrintTo (const StoredSetupCase& c, std::ostream* os) { *os << c.name; }

// A device set-up as JUCE's device manager stores it, for the fake device.
std::unique_ptr<juce::XmlElement> storedSetup (const char* outputs)
{
    auto xml = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    xml->setAttribute ("deviceType", "Fake");
    xml->setAttribute ("audioOutputDeviceName", "Fake Out");
    xml->setAttribute ("audioInputDeviceName", "");
    xml->setAttribute ("audioDeviceRate", 48000.0);
    if (outputs != nullptr)
        xml->setAttribute ("audioDeviceOutChans", outputs);
    return xml;
}

juce::String playingOutputs (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen())
        return {};
    return device->getActiveOutputChannels().toString (2);
}

class OutputFallbackTest : public ::testing::TestWithParam<StoredSetupCase>
{
};

TEST_P (OutputFallbackTest, StoredSetupThatPlaysToNoOutputFallsBackToTheDefaults)
{
    const auto& c = GetParam();
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::make_unique<FakeAudioDeviceType> (c.deviceOutputs));
    // As the standalone holder opens it: no inputs, the processor's two outputs.
    manager.initialise (0, 2, storedSetup (c.storedOutputs).get(), true);

    const auto silent = playingOutputs (manager).isEmpty() || playingOutputs (manager) == "0";
    ASSERT_EQ (silent, c.silentAsStored) << "the fixture's device plays to " << playingOutputs (manager);

    EXPECT_EQ (fallBackToDefaultOutputs (manager, 0, 2), c.silentAsStored && c.deviceOutputs > 0);
    EXPECT_EQ (playingOutputs (manager), juce::String (c.playsTo));

    const auto stored = manager.createStateXml();
    const auto storedOutputs = stored != nullptr ? stored->getStringAttribute ("audioDeviceOutChans") : juce::String();
    EXPECT_EQ (storedOutputs, juce::String (c.storedBack));
}

INSTANTIATE_TEST_SUITE_P (
    StoredSetups, OutputFallbackTest,
    ::testing::Values (StoredSetupCase { "Garbage", "zz", 2, true, "11", "" },
                       StoredSetupCase { "NoOutputs", "0", 2, true, "11", "" },
                       StoredSetupCase { "OutputsTheDeviceHasNot", "1100", 2, true, "11", "" },
                       StoredSetupCase { "GarbageOnAFourOutputDevice", "zz", 4, true, "11", "" },
                       StoredSetupCase { "ChosenOutputKept", "10", 2, false, "10", "10" },
                       StoredSetupCase { "ChosenOutputsKept", "1100", 4, false, "1100", "1100" },
                       StoredSetupCase { "DefaultsKept", nullptr, 2, false, "11", "" },
                       StoredSetupCase { "NoDeviceAtAll", "zz", 0, true, "", "zz" }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

} // namespace
