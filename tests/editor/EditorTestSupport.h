#pragma once

#include "processor/ProcessorTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace lyrelle::test
{

// A processor as JUCE's standalone wrapper makes it: the editor plays the
// computer keyboard and keeps the focus only for such a one.
inline std::unique_ptr<LyrelleSantoorProcessor> makeStandaloneProcessor (const PresetsFolder& folder)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = makeProcessor (folder);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// Takes every event waiting in the processor's keyboard queue, in order, as the
// audio thread would.
inline std::vector<KeyboardEvent> drainKeyboardQueue (LyrelleSantoorProcessor& processor)
{
    std::vector<KeyboardEvent> events;
    auto& queue = processor.keyboardQueue;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    queue.fifo.prepareToRead (queue.fifo.getNumReady(), start1, size1, start2, size2);

    for (int i = 0; i < size1; ++i)
        events.push_back (queue.events[(size_t) (start1 + i)]);

    for (int i = 0; i < size2; ++i)
        events.push_back (queue.events[(size_t) (start2 + i)]);

    queue.fifo.finishedRead (size1 + size2);
    return events;
}

// Runs the message loop until the condition holds or the time is up; a loaded
// machine may deliver a timer late, never early. Returns the condition.
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMilliseconds = 2000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        pumpMessages (5);
    }

    return true;
}

// Counts the change gestures the processor reports to its host.
struct GestureLog : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends.push_back (index); }

    std::vector<int> begins, ends;
};

// The children of a component that are of one type, in child order.
template <typename Type>
std::vector<Type*> childrenOfType (juce::Component& parent)
{
    std::vector<Type*> found;

    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<Type*> (child))
            found.push_back (typed);

    return found;
}

// A left-button mouse event on a component, as JUCE's mouse source would
// deliver it; there is no window, so the event is handed to the component.
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position,
                                    juce::Point<float> downPosition, bool buttonDown)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now, 1,
                             position != downPosition);
}

// Counts the repaints a component asks for. Without a window a repaint goes
// nowhere; a cached image is told of every one, so it stands in for the screen.
struct RepaintCounter : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++repaints;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++repaints;
        return false;
    }
    void releaseResources() override {}

    int repaints = 0;
};

} // namespace lyrelle::test
