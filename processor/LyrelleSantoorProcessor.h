#pragma once

#include "engine/EngineParams.h"
#include "presets/Preset.h"
#include "presets/PresetLibrary.h"
#include "processor/KeyboardEvent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lyrelle
{

class SantoorEngine;
struct LyrelleSantoorProcessorTestAccess;

// The instrument as a JUCE audio processor: 21 parameters, MIDI and on-screen
// keyboard notes played through the engine block by block, presets applied and
// stepped through the library, and the state saved for the host.
class LyrelleSantoorProcessor : public juce::AudioProcessor,
                                public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit LyrelleSantoorProcessor (juce::File presetsFolder);
    ~LyrelleSantoorProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Any thread, the audio thread too when a host automates: atomics only.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The 21 current plain values; no lock, no allocation (audio thread safe).
    // A value that is not a finite number (JUCE passes a host's NaN straight
    // on) leaves the field as the fallback has it: by default the parameter's
    // default.
    EngineParams currentParams (const EngineParams& fallback = {}) const;

    // The host rates the engine is built for, both included. At any other rate
    // (or a rate that is not a number) prepareToPlay leaves no engine: silence.
    static constexpr double lowestRate = 8000.0, highestRate = 384000.0;

    // Message thread.
    void applyPreset (const Preset& preset);
    void stepPreset (int delta);

    //==============================================================================
    // Shared with the editor.
    std::function<void()> onPresetChanged;
    juce::AudioProcessorValueTreeState parameters;
    PresetLibrary presetLibrary;
    std::atomic<float> uiScale { 0.8f };
    std::atomic<bool> showKeys { true };
    std::atomic<std::uint64_t> heldNotes[2] { { 0 }, { 0 } };
    std::atomic<int> midiActivity { 0 };
    KeyboardQueue keyboardQueue;
    std::string currentPresetKey;
    std::atomic<bool> presetDirty { false };
    std::atomic<bool> applyingPreset { false };

private:
    friend struct LyrelleSantoorProcessorTestAccess;

    using ValueToText = std::function<juce::String (float, int)>;
    using TextToValue = std::function<float (const juce::String&)>;

    // textToValue is valueToText's inverse: what a host or a knob's text box
    // shows, typed back in, gives the value it was made from.
    static void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                   const char* identifier,
                                   const char* name,
                                   juce::NormalisableRange<float> range,
                                   float defaultValue,
                                   ValueToText valueToText,
                                   TextToValue textToValue);

    void handleMidi (const juce::MidiMessage& message);
    void renderRange (int from, int to);
    juce::ValueTree restoredParameters (const juce::ValueTree& block) const;

    // Polls, on the message thread, for a modification that parameterChanged
    // noticed on any thread, and shows it. Posting a message from there instead
    // would lock and allocate on the audio thread.
    class ModificationPoll : public juce::Timer
    {
    public:
        explicit ModificationPoll (LyrelleSantoorProcessor& p) : processor (p) {}
        void timerCallback() override;

        static constexpr int intervalMilliseconds = 20;

    private:
        LyrelleSantoorProcessor& processor;
    };

    std::unique_ptr<SantoorEngine> engine;

    // The snapshot handed to the engine last: the last sound value of every
    // parameter. Audio side only (processBlock, and prepareToPlay, which never
    // runs during a block); currentParams itself keeps nothing, as the editor
    // calls it on the message thread.
    EngineParams audioParams;

    std::atomic<bool> modificationToShow { false };
    ModificationPoll modificationPoll { *this };

    // Where the preset last applied by stepping sits in the full listing. Two
    // user presets may share a name and so a key; the key alone cannot tell
    // which of them is current. -1 when the current preset came from elsewhere.
    int currentPresetPosition = -1;

    // The output channels of the block being rendered (audio thread only).
    float* blockLeft = nullptr;
    float* blockRight = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LyrelleSantoorProcessor)
};

} // namespace lyrelle
