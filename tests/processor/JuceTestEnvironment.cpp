#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// The processor posts asynchronous updates and its parameter tree runs a timer:
// both need JUCE's message manager, whose thread is the one running the tests.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);

} // namespace
