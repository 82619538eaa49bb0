/*
 * Keeps two copies of the state block: the last one stored and the latest one seen, with when the
 * latest first appeared and when the unstored difference began. start seeds both from one
 * takeState, and the timer then calls check every checkEveryMs.
 */
#include "app/StateAutosave.h"

namespace lyrelle
{

StateAutosave::StateAutosave (std::function<juce::MemoryBlock()> take, std::function<void()> storeState)
    : takeState (std::move (take)), store (std::move (storeState))
{
}

void StateAutosave::start()
{
    startAt (juce::Time::getMillisecondCounter());
    timer.startTimer ((int) checkEveryMs);
}

void StateAutosave::stop() { timer.stopTimer(); }

void StateAutosave::startAt (juce::uint32 nowMs)
{
    // Both copies start equal, so a check finds nothing to write until the block really changes.
    stored = latest = takeState();
    latestSince = nowMs;
    unstoredSince.reset();
}

void StateAutosave::check (juce::uint32 nowMs)
{
    if (auto current = takeState(); current != latest)
    {
        latest = std::move (current);
        latestSince = nowMs;
    }

    if (latest == stored)
    {
        unstoredSince.reset(); // changed back before it was written
        return;
    }

    if (! unstoredSince.has_value())
        unstoredSince = nowMs;

    // Unsigned differences stay right when the counter wraps.
    if (nowMs - latestSince >= stillForMs || nowMs - *unstoredSince >= longestWaitMs)
    {
        // For example, with changes at 1000 ms and at every check after, latestSince keeps moving
        // and the write comes at 6000 ms through longestWaitMs; if the changes stop at 1500 ms, it
        // comes at 3500 ms instead.
        store();
        stored = latest;
        unstoredSince.reset();
    }
}

} // namespace lyrelle
