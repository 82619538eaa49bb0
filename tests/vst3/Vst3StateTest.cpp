#include "tests/vst3/HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lyrelle::test
{
namespace
{

// The instrument's own parameters, as the host lists them: JUCE's wrapper adds
// a bypass parameter and hidden ones that carry MIDI controllers.
juce::Array<juce::AudioProcessorParameter*> instrumentParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* p : plugin.getParameters())
        if (p->isAutomatable() && p != plugin.getBypassParameter())
            result.add (p);
    return result;
}

TEST (Vst3State, RoundTripsByteForByte)
{
    HostedPlugin first (shippedBundle());
    ASSERT_NE (first.instance(), nullptr);
    first.prepare (44100.0, 512);

    auto params = instrumentParameters (*first.instance());
    ASSERT_EQ (params.size(), 21);

    // Every parameter away from its default, as a host's automation would leave it.
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params[i];
        const float target = std::fmod (p->getDefaultValue() + 0.6f, 1.0f);
        p->beginChangeGesture();
        p->setValueNotifyingHost (target);
        p->endChangeGesture();
    }
    first.render (1024, 512);

    const auto saved = first.state();
    ASSERT_GT (saved.getSize(), 0u);

    // The host wraps what the plug-in's component wrote; the instrument's own
    // state block leads it.
    const auto hostXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (hostXml, nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (hostXml->getChildElementAllSubText ("IComponent", {})));
    const auto instrumentXml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    ASSERT_NE (instrumentXml, nullptr);
    EXPECT_EQ (instrumentXml->getTagName(), "LyrelleSantoor");
    EXPECT_EQ (instrumentXml->getNumChildElements(), 21);

    HostedPlugin second (shippedBundle());
    ASSERT_NE (second.instance(), nullptr);
    second.prepare (44100.0, 512);
    second.instance()->setStateInformation (saved.getData(), (int) saved.getSize());
    second.render (512, 512);

    const auto restored = second.state();
    EXPECT_EQ (restored, saved) << "saved " << saved.getSize() << " bytes, restored " << restored.getSize();

    const auto restoredParams = instrumentParameters (*second.instance());
    ASSERT_EQ (restoredParams.size(), params.size());
    // The host keeps the values it sent, the plug-in their snapped values: compare as shown.
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = restoredParams[i];
        SCOPED_TRACE (p->getName (64).toStdString());
        EXPECT_EQ (p->getCurrentValueAsText(), params[i]->getCurrentValueAsText());
        EXPECT_NE (p->getCurrentValueAsText(), p->getText (p->getDefaultValue(), 64));
    }
}

} // namespace
} // namespace lyrelle::test
