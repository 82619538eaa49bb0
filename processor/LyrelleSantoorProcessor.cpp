#include "processor/LyrelleSantoorProcessor.h"

#include "engine/SantoorEngine.h"
#include "presets/StrictUtf8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace lyrelle
{

namespace
{

using ValueToText = std::function<juce::String (float, int)>;
using TextToValue = std::function<float (const juce::String&)>;

// Rounds half away from zero to `decimals` places and never prints "-0": hosts
// show these texts next to each other, and a knob at rest must read 0.00.
// The suffix pointer is kept, so it must be a string literal.
ValueToText fixed (int decimals, const char* suffix)
{
    return [decimals, suffix] (float value, int) {
        float scale = 1.0f;

        for (int i = 0; i < decimals; ++i)
            scale *= 10.0f;

        // The largest float below one half: adding 0.5f itself would carry values
        // just under a half upwards through the float rounding of the sum.
        constexpr float almostHalf = 0.49999997f;

        float y = value * scale;
        y = std::signbit (y) ? y - almostHalf : y + almostHalf;
        const float rounded = std::trunc (y) / scale + 0.0f;

        return juce::String ((double) rounded, decimals) + suffix;
    };
}

ValueToText percent()
{
    return [] (float value, int) {
        return juce::String (juce::roundToInt (value * 100.0f)) + " %";
    };
}

// The inverses of the value texts. A text is read as the number it starts
// with, in the unit the text shows: "440.0 Hz" and "440" are 440, "-6.0 dB" is
// -6, "1.25x" is 1.25. The unit itself may be left out or spaced differently.
float readNumber (const juce::String& text)
{
    return text.trim().getFloatValue();
}

// A percent knob shows hundredths, so "20 %" and a bare "20" are both 0.2.
float readPercent (const juce::String& text)
{
    return readNumber (text) / 100.0f;
}

// A parameter's name and texts, given to the engine's table row of the same identifier.
// A float parameter reads and writes its value through the two functions; a choice
// parameter shows the names of its choices.
struct ParameterText
{
    const char* id;
    const char* name;
    ValueToText valueToText;
    TextToValue textToValue;
    juce::StringArray choices {};
};

// The text of the table row with this identifier. Every row has one (the layout test names
// them all); one without would show its identifier and JUCE's own value texts.
template <size_t count>
ParameterText textOf (const ParameterText (&texts)[count], const char* id)
{
    for (const auto& text : texts)
        if (std::strcmp (text.id, id) == 0)
            return text;

    jassertfalse;
    return { id, id, {}, {} };
}

constexpr const char* stateType = "LyrelleSantoor";
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!", JUCE's binary XML

// The blocks this processor writes hold an XML declaration, 24 tags, no
// document type and no other processing instruction. JUCE's XML reader cannot
// be trusted with more: it recurses once per nested element and expands the
// entities of a document type without a limit (a few hundred kilobytes of
// nested tags, or one entity that names itself, overflow the stack), and a
// processing instruction followed by text inside an element makes it loop for
// ever. Every element takes one '<', so bounding those bounds the depth.
constexpr int maxStateTags = 1024;

bool isTrustedStateText (const juce::String& text)
{
    auto body = text.trimStart();

    if (body.startsWith ("<?xml"))
        body = body.fromFirstOccurrenceOf ("?>", false, false);

    if (body.contains ("<?") || body.contains ("<!DOCTYPE"))
        return false;

    int tags = 0;

    for (auto p = body.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() == '<' && ++tags > maxStateTags)
            return false;

    return true;
}

juce::uint32 readLittleEndian (const juce::uint8* bytes) noexcept
{
    return (juce::uint32) bytes[0] | ((juce::uint32) bytes[1] << 8) | ((juce::uint32) bytes[2] << 16) | ((juce::uint32) bytes[3] << 24);
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (bytes == nullptr || sizeInBytes <= 8 || readLittleEndian (bytes) != stateMagic)
        return {};

    const auto length = (int) readLittleEndian (bytes + 4);

    if (length <= 0)
        return {};

    // The text ends at the length or at a zero byte, whichever comes first.
    const auto* utf8 = reinterpret_cast<const char*> (bytes + 8);
    const auto textBytes = (int) ::strnlen (utf8, (size_t) juce::jmin (sizeInBytes - 8, length));

    // JUCE's strings take malformed UTF-8 as it is and later read past its end;
    // its own test lets overlong forms through, which its reader then decodes
    // in names but keeps raw, to be written out again.
    if (! StrictUtf8::isValid ({ utf8, (size_t) textBytes }))
        return {};

    const auto text = juce::String::fromUTF8 (utf8, textBytes);

    if (! isTrustedStateText (text))
        return {};

    // A character reference cut off by the end of the text ("&#x5") makes
    // JUCE's reader step over the terminating zero and read on past the
    // string; one more character stops it in time.
    return juce::parseXML (text + " ");
}

// XML allows each attribute once per element, but JUCE keeps every copy: the
// tree would then use one value and save another.
bool hasRepeatedProperty (const juce::ValueTree& root)
{
    std::vector<juce::ValueTree> pending { root };
    std::vector<const char*> names;

    while (! pending.empty())
    {
        const auto tree = pending.back();
        pending.pop_back();

        // Identifiers are pooled: one name, one address.
        names.clear();
        for (int i = 0; i < tree.getNumProperties(); ++i)
            names.push_back (tree.getPropertyName (i).getCharPointer().getAddress());

        std::sort (names.begin(), names.end());

        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return true;

        for (const auto& child : tree)
            pending.push_back (child);
    }

    return false;
}

constexpr const char* startupPresetKey = "factory/Concert";

// JUCE reads the exponent of a number into an int without a check: an
// exponent of ten digits or more ("1e9999999999") overflows it. No block this
// processor writes holds one.
bool exponentFitsJuceReader (const juce::String& text) noexcept
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c != 'e' && c != 'E')
            continue;

        if (*p == '+' || *p == '-')
            ++p;

        int significant = 0;

        for (; *p >= '0' && *p <= '9'; ++p)
            if (significant > 0 || *p != '0')
                ++significant;

        if (significant > 9)
            return false;
    }

    return true;
}

// The number a state attribute holds: a finite one, or nothing when it is
// missing, not finite ("nan" and "inf" read as numbers) or unreadable.
std::optional<double> readAttributeNumber (const juce::var* value)
{
    if (value == nullptr || (value->isString() && ! exponentFitsJuceReader (value->toString())))
        return std::nullopt;

    const auto number = (double) *value;

    if (! std::isfinite (number))
        return std::nullopt;

    return number;
}

juce::String wellFormed (const std::string& text)
{
    const auto valid = StrictUtf8::makeValid (text);
    return juce::String::fromUTF8 (valid.data(), (int) valid.size());
}

// The parameters in the order the saved state lists them: by identifier, the
// order in which the parameter tree of a fresh processor keeps its children.
std::vector<juce::RangedAudioParameter*> inStateOrder (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    std::vector<juce::RangedAudioParameter*> ordered;

    for (auto* parameter : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ordered.push_back (ranged);

    std::sort (ordered.begin(), ordered.end(),
               [] (const auto* a, const auto* b) { return a->paramID < b->paramID; });
    return ordered;
}

float defaultOf (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

// The names of a PARAM child, made once: each Identifier made from text looks
// the text up in JUCE's string pool.
struct ParamNames
{
    juce::Identifier tag { "PARAM" }, id { "id" }, value { "value" };
};

const ParamNames& paramNames()
{
    static const ParamNames names;
    return names;
}

juce::ValueTree paramChild (const juce::String& id, float value)
{
    const auto& names = paramNames();
    juce::ValueTree child (names.tag);
    child.setProperty (names.id, id, nullptr);
    child.setProperty (names.value, value, nullptr);
    return child;
}

} // namespace

//==============================================================================
LyrelleSantoorProcessor::LyrelleSantoorProcessor (juce::File presetsFolder)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createLayout()),
      presetLibrary (std::move (presetsFolder))
{
    presetLibrary.load();

    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            parameters.addParameterListener (withId->paramID, this);

    const Preset* startup = nullptr;

    for (const auto* source : { &presetLibrary.factoryPresets, &presetLibrary.userPresets })
    {
        for (const auto& preset : *source)
        {
            if (PresetLibrary::keyFor (preset) == startupPresetKey)
            {
                startup = &preset;
                break;
            }
        }

        if (startup != nullptr)
            break;
    }

    if (startup != nullptr)
        applyPreset (*startup);

    modificationPoll.startTimer (ModificationPoll::intervalMilliseconds);
}

LyrelleSantoorProcessor::~LyrelleSantoorProcessor()
{
    modificationPoll.stopTimer();

    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            parameters.removeParameterListener (withId->paramID, this);
}

//==============================================================================
void LyrelleSantoorProcessor::addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                                 const char* identifier,
                                                 const char* name,
                                                 juce::NormalisableRange<float> range,
                                                 float defaultValue,
                                                 ValueToText valueToText,
                                                 TextToValue textToValue)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { identifier, 1 },
        name,
        range,
        defaultValue,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction (std::move (valueToText))
            .withValueFromStringFunction (std::move (textToValue))));
}

juce::AudioProcessorValueTreeState::ParameterLayout LyrelleSantoorProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Times two decimals, without the half-away rounding: these read as factors.
    const auto factor = [] (float value, int) { return juce::String ((double) value, 2) + "x"; };

    const juce::StringArray thaats { "Bilawal", "Kalyan", "Khamaj", "Bhairav", "Poorvi", "Marwa",
                                     "Kafi", "Asavari", "Bhairavi", "Todi", "Chromatic" };

    // What a host shows of each parameter of the engine's table, by identifier.
    const ParameterText texts[] = {
        { "tone", "Tone", fixed (2, ""), readNumber },
        { "resonance", "Resonance", percent(), readPercent },
        { "decay", "Decay", factor, readNumber },
        { "reverb", "Reverb", percent(), readPercent },
        { "sa", "Sa", {}, {}, { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { "thaat", "Thaat", {}, {}, thaats },
        { "intonation", "Intonation", {}, {}, { "Just", "Equal" } },
        { "off_notes", "Off-raga Notes", {}, {}, { "Snap", "Mute" } },
        { "a4", "A4 Tuning", fixed (1, " Hz"), readNumber },
        { "spread", "Unison Spread", percent(), readPercent },
        { "variation", "Variation", percent(), readPercent },
        { "strike", "Strike Point", fixed (3, ""), readNumber },
        { "roll_speed", "Roll Speed", factor, readNumber },
        { "damping", "Hand Damping", percent(), readPercent },
        { "vel_curve", "Velocity Curve", fixed (2, ""), readNumber },
        { "volume", "Volume", fixed (1, " dB"), readNumber },
        { "width", "Stereo Width", percent(), readPercent },
        { "room", "Room Size", percent(), readPercent },
        { "eq_low", "Bass EQ", fixed (1, " dB"), readNumber },
        { "eq_high", "Treble EQ", fixed (1, " dB"), readNumber },
        { "stroke", "Stroke", percent(), readPercent },
    };

    for (const auto& spec : parameterTable)
    {
        const auto text = textOf (texts, spec.id);

        if (spec.isChoice())
        {
            jassert (text.choices.size() == spec.choiceCount());
            layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { spec.id, 1 }, text.name, text.choices,
                                                                      (int) spec.defaultValue));
        }
        else
        {
            addFloatParameter (layout, spec.id, text.name, { spec.start, spec.end, spec.step, spec.skew }, spec.defaultValue,
                               text.valueToText, text.textToValue);
        }
    }

    return layout;
}

EngineParams LyrelleSantoorProcessor::currentParams (const EngineParams& fallback) const
{
    EngineParams p = fallback;

    for (const auto& spec : parameterTable)
    {
        const float value = parameters.getRawParameterValue (spec.id)->load();

        if (! std::isfinite (value))
            continue;

        if (spec.isChoice())
            p.*(spec.choiceField) = juce::roundToInt (value);
        else
            p.*(spec.floatField) = value;
    }

    return p;
}

//==============================================================================
const juce::String LyrelleSantoorProcessor::getName() const { return "Vellamor Santoor"; }

void LyrelleSantoorProcessor::prepareToPlay (double sampleRate, int)
{
    // A host may hand over any number. The old engine cannot play at the new
    // rate and no engine is built for one it was not designed for: until a
    // playable rate comes, blocks are silent and nothing else happens.
    if (! (sampleRate >= lowestRate && sampleRate <= highestRate))
    {
        engine.reset();
        return;
    }

    // The previous engine goes as the new one is installed; nothing of it is kept.
    engine = std::make_unique<SantoorEngine>();
    engine->prepare (sampleRate);
    audioParams = currentParams (audioParams);
    engine->setParameters (audioParams);
}

void LyrelleSantoorProcessor::releaseResources() {}

void LyrelleSantoorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();

    auto* eng = engine.get();

    if (eng == nullptr || buffer.getNumChannels() < 2)
        return;

    audioParams = currentParams (audioParams);
    eng->setParameters (audioParams);

    // Keyboard notes play at the start of the block, before any host event.
    if (const int ready = keyboardQueue.fifo.getNumReady(); ready > 0)
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        keyboardQueue.fifo.prepareToRead (ready, start1, size1, start2, size2);

        const auto play = [this] (const KeyboardEvent& event) {
            const int note = event.note & 0x7f;

            if (event.velocity > 0.0f)
                handleMidi (juce::MidiMessage (0x90, note, juce::jlimit (0, 127, juce::roundToInt (event.velocity * 127.0f)), 0.0));
            else
                handleMidi (juce::MidiMessage (0x80, note, 0, 0.0));
        };

        for (int i = 0; i < size1; ++i)
            play (keyboardQueue.events[(size_t) (start1 + i)]);

        for (int i = 0; i < size2; ++i)
            play (keyboardQueue.events[(size_t) (start2 + i)]);

        keyboardQueue.fifo.finishedRead (size1 + size2);
    }

    blockLeft = buffer.getWritePointer (0);
    blockRight = buffer.getWritePointer (1);

    const int numSamples = buffer.getNumSamples();
    int last = 0;

    for (const auto metadata : midiMessages)
    {
        const int position = juce::jlimit (0, numSamples, metadata.samplePosition);

        if (position > last)
        {
            renderRange (last, position);
            last = position;
        }

        handleMidi (metadata.getMessage());
    }

    if (last < numSamples)
        renderRange (last, numSamples);

    blockLeft = blockRight = nullptr;
}

void LyrelleSantoorProcessor::renderRange (int from, int to)
{
    engine->renderSlices (blockLeft + from, blockRight + from, to - from);
}

void LyrelleSantoorProcessor::handleMidi (const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    const int size = message.getRawDataSize();

    if (size < 1)
        return;

    const int kind = raw[0] & 0xf0;

    if (kind == 0x80 || kind == 0x90 || kind == 0xb0)
    {
        // Host data is outside input: a short message or a data byte with its top
        // bit set would index past the note tables, so the message is dropped.
        if (size < 3 || ((raw[1] | raw[2]) & 0x80) != 0)
            return;
    }

    if (message.isNoteOn())
    {
        const int note = raw[1];
        engine->noteOn (note, message.getFloatVelocity());
        heldNotes[note >> 6].fetch_or (std::uint64_t { 1 } << (note & 63));
        midiActivity.fetch_add (1);
    }
    else if (message.isNoteOff())
    {
        const int note = raw[1];
        engine->noteOff (note);
        heldNotes[note >> 6].fetch_and (~(std::uint64_t { 1 } << (note & 63)));
        midiActivity.fetch_add (1);
    }
    else if (kind == 0xb0)
    {
        const int number = raw[1];
        const float value = (float) raw[2] / 127.0f;

        if (number == 1)
        {
            engine->setRollAmount (value);
        }
        else if (number == 64)
        {
            engine->setSustain (value);
        }
        else if (number == 120 || number == 123)
        {
            engine->allNotesOff();
            heldNotes[0].store (0);
            heldNotes[1].store (0);
        }

        midiActivity.fetch_add (1);
    }
}

double LyrelleSantoorProcessor::getTailLengthSeconds() const { return 10.0; }
bool LyrelleSantoorProcessor::acceptsMidi() const { return true; }
bool LyrelleSantoorProcessor::producesMidi() const { return false; }
bool LyrelleSantoorProcessor::isMidiEffect() const { return false; }

void LyrelleSantoorProcessor::reset()
{
    if (engine != nullptr)
        engine->reset();
}

// createEditor is defined with the editor (editor/LyrelleSantoorEditor.cpp), so
// that the processor alone links without the editor's toolkit.
bool LyrelleSantoorProcessor::hasEditor() const { return true; }
int LyrelleSantoorProcessor::getNumPrograms() { return 1; }
int LyrelleSantoorProcessor::getCurrentProgram() { return 0; }
void LyrelleSantoorProcessor::setCurrentProgram (int) {}
const juce::String LyrelleSantoorProcessor::getProgramName (int) { return {}; }
void LyrelleSantoorProcessor::changeProgramName (int, const juce::String&) {}

bool LyrelleSantoorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet().size() > 0)
        return false;

    return layouts.outputBuses.size() > 0 && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
void LyrelleSantoorProcessor::applyPreset (const Preset& preset)
{
    currentPresetPosition = -1;
    applyingPreset = true;

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        float normalised = ranged->getDefaultValue();
        const auto found = preset.params.find (ranged->paramID.toStdString());

        if (found != preset.params.end() && std::isfinite (found->second))
        {
            const auto& range = ranged->getNormalisableRange();
            normalised = ranged->convertTo0to1 (juce::jlimit (range.start, range.end, found->second));
        }

        ranged->beginChangeGesture();
        ranged->setValueNotifyingHost (normalised);
        ranged->endChangeGesture();
    }

    applyingPreset = false;
    currentPresetKey = PresetLibrary::keyFor (preset);
    presetDirty = false;

    if (onPresetChanged)
        onPresetChanged();
}

void LyrelleSantoorProcessor::stepPreset (int delta)
{
    const auto list = presetLibrary.list ({ PresetLibrary::Filter::Mode::all, Preset::Category::Classic }, {});

    if (list.empty())
        return;

    const auto n = (std::int64_t) list.size();
    std::int64_t current = -1;

    // Presets that share a key are told apart by the position stepping left them at.
    if (currentPresetPosition >= 0 && currentPresetPosition < n
        && PresetLibrary::keyFor (*list[(size_t) currentPresetPosition]) == currentPresetKey)
    {
        current = currentPresetPosition;
    }
    else
    {
        for (std::int64_t i = 0; i < n; ++i)
            if (PresetLibrary::keyFor (*list[(size_t) i]) == currentPresetKey)
                current = i;
    }

    const auto next = current >= 0 ? ((current + delta) % n + n) % n
                                   : (delta <= 0 ? n - 1 : 0);

    applyPreset (*list[(size_t) next]);
    currentPresetPosition = (int) next;
}

void LyrelleSantoorProcessor::parameterChanged (const juce::String&, float)
{
    if (applyingPreset.load())
        return;

    // A host calls this on the audio thread: raise flags, nothing more. The
    // poll shows the modification on the message thread.
    if (! presetDirty.exchange (true))
        modificationToShow.store (true);
}

void LyrelleSantoorProcessor::ModificationPoll::timerCallback()
{
    if (processor.modificationToShow.exchange (false) && processor.onPresetChanged)
        processor.onPresetChanged();
}

//==============================================================================
// The state has one shape, written and rebuilt when read alike: the root with
// its four attributes and one PARAM (id and value) per parameter, in identifier
// order. Nothing else a restored block carried travels on, so every block
// written reads back to the same bytes.
void LyrelleSantoorProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state (stateType);
    state.setProperty ("uiScale", (double) uiScale.load(), nullptr);
    state.setProperty ("showKeys", showKeys.load(), nullptr);
    state.setProperty ("preset", wellFormed (currentPresetKey), nullptr);
    state.setProperty ("presetDirty", presetDirty.load(), nullptr);

    for (auto* parameter : inStateOrder (getParameters()))
    {
        // A host's NaN is written as what reading it back makes of it.
        const float value = parameters.getRawParameterValue (parameter->paramID)->load();
        state.appendChild (paramChild (parameter->paramID, std::isfinite (value) ? value : defaultOf (*parameter)), nullptr);
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void LyrelleSantoorProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (stateType))
        return;

    const auto block = juce::ValueTree::fromXml (*xml);

    if (hasRepeatedProperty (block))
        return;

    const double scale = readAttributeNumber (block.getPropertyPointer ("uiScale")).value_or ((double) 0.8f);
    uiScale = juce::jlimit (0.75f, 2.0f, (float) juce::jlimit (0.75, 2.0, scale));
    showKeys = (bool) block.getProperty ("showKeys", true);

    applyingPreset = true;
    parameters.replaceState (restoredParameters (block));
    applyingPreset = false;

    // A character reference can name what UTF-8 cannot hold (a surrogate, or
    // past U+10FFFF); older blocks kept a name beyond the basic plane as a
    // pair of surrogates, which this joins again.
    currentPresetKey = StrictUtf8::makeValid (block.getProperty ("preset", juce::String()).toString().toStdString());
    currentPresetPosition = -1;
    presetDirty = (bool) block.getProperty ("presetDirty", false);

    if (onPresetChanged)
        onPresetChanged();
}

// One PARAM per parameter. The value comes from the last of the block root's
// own PARAM children with that exact "id", as when JUCE read such a block
// itself; a value that is missing or no finite number gives the default, and
// a parameter the block does not name keeps its value.
juce::ValueTree LyrelleSantoorProcessor::restoredParameters (const juce::ValueTree& block) const
{
    const auto& names = paramNames();
    juce::ValueTree restored (stateType);

    for (auto* parameter : inStateOrder (getParameters()))
    {
        const float current = parameters.getRawParameterValue (parameter->paramID)->load();
        float value = std::isfinite (current) ? current : defaultOf (*parameter);

        for (const auto& child : block)
        {
            if (! child.hasType (names.tag) || child.getProperty (names.id).toString() != parameter->paramID)
                continue;

            const auto number = readAttributeNumber (child.getPropertyPointer (names.value));
            const auto& range = parameter->getNormalisableRange();

            value = number ? (float) juce::jlimit ((double) range.start, (double) range.end, *number)
                           : defaultOf (*parameter);
        }

        restored.appendChild (paramChild (parameter->paramID, value), nullptr);
    }

    return restored;
}

} // namespace lyrelle

//==============================================================================
// The plug-in client's factory: JUCE's standalone holder calls it at start-up
// and for "Reset to default state".
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new lyrelle::LyrelleSantoorProcessor (
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Audio/Presets/Vellamor Audio/Vellamor Santoor"));
}
