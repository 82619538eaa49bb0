#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace lyrelle
{

// A message-thread timer that calls a function: periodic work held as a member
// and initialised with a lambda, instead of a class deriving from juce::Timer.
// Its timer stops when it is destroyed, so the function never outlives it.
class TimedCallback : private juce::Timer
{
public:
    TimedCallback() = default;
    explicit TimedCallback (std::function<void()> callbackToUse) : callback (std::move (callbackToUse)) {}
    ~TimedCallback() override { stopTimer(); }

    using juce::Timer::getTimerInterval;
    using juce::Timer::isTimerRunning;
    using juce::Timer::startTimer;
    using juce::Timer::startTimerHz;
    using juce::Timer::stopTimer;

    std::function<void()> callback;

private:
    void timerCallback() override
    {
        if (callback)
            callback();
    }

    JUCE_DECLARE_NON_COPYABLE (TimedCallback)
};

} // namespace lyrelle
