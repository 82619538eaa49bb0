// libFuzzer target: arbitrary bytes through setStateInformation, the road a
// state file of the user's choice or the settings' "filterState" takes. After
// every input the processor must hold a sane state, and the block it then
// writes must be strict UTF-8 in the state's one shape (the root with its four
// attributes, one PARAM per parameter with a finite value, nothing else) and
// read back to the same bytes.

#include "FuzzCheck.h"

#include "presets/StrictUtf8.h"
#include "processor/LyrelleSantoorProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace
{

juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
lyrelle::LyrelleSantoorProcessor* processor = nullptr;
juce::MemoryBlock startState;

bool inRange (float value, const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    return std::isfinite (value) && value >= range.start && value <= range.end;
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter tree runs a timer and the processor posts updates: both
    // want JUCE's message manager. Neither is ever torn down: JUCE's shutdown
    // from a static destructor, with the processor's timer still alive, would
    // free its timer thread twice.
    juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    processor = new lyrelle::LyrelleSantoorProcessor (juce::File()); // no presets folder: factory presets only
    processor->getStateInformation (startState);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) INT_MAX)
        return 0;

    // Every input starts from the same state, so a finding reproduces alone.
    processor->setStateInformation (startState.getData(), (int) startState.getSize());
    processor->setStateInformation (data, (int) size);

    const float scale = processor->uiScale.load();
    check (scale >= 0.75f && scale <= 2.0f);

    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        check (ranged != nullptr);
        check (inRange (processor->parameters.getRawParameterValue (ranged->paramID)->load(), *ranged));
    }

    const auto snapshot = processor->currentParams();
    check (snapshot.sa >= 0 && snapshot.sa <= 11 && snapshot.thaat >= 0 && snapshot.thaat <= 10);
    check (snapshot.intonation >= 0 && snapshot.intonation <= 1 && snapshot.offNotes >= 0 && snapshot.offNotes <= 1);

    check (lyrelle::StrictUtf8::isValid (processor->currentPresetKey));

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    check (saved.getSize() > 9);
    check (lyrelle::StrictUtf8::isValid ({ static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9 }));

    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    check (xml != nullptr);
    check (xml->getTagName() == "LyrelleSantoor");

    const char* const rootAttributes[] = { "uiScale", "showKeys", "preset", "presetDirty" };
    check (xml->getNumAttributes() == 4);

    for (int i = 0; i < 4; ++i)
        check (xml->getAttributeName (i) == rootAttributes[i]);

    check (xml->getNumChildElements() == processor->getParameters().size());
    juce::String previousId;

    for (auto* child : xml->getChildIterator())
    {
        check (child->getTagName() == "PARAM");
        check (child->getNumAttributes() == 2 && child->getAttributeName (0) == "id" && child->getAttributeName (1) == "value");
        check (child->getFirstChildElement() == nullptr);
        check (previousId < child->getStringAttribute ("id"));
        previousId = child->getStringAttribute ("id");
        check (processor->parameters.getParameter (previousId) != nullptr);
        check (std::isfinite (child->getDoubleAttribute ("value")));
    }

    // What was written reads back to itself.
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    processor->getStateInformation (again);
    check (again == saved);

    return 0;
}
