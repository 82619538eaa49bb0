#pragma once

#include <cstdint>

// Watches one thread for heap use and mutex locks: this test program replaces
// malloc and friends, operator new and the pthread mutex lock with counting
// versions that forward to the C library. Only the thread that armed the watch
// is counted, and only while it is armed, so other threads (JUCE's timers, the
// message queue) never disturb a measurement.
namespace lyrelle::test::watch
{

struct Counts
{
    long allocations = 0;
    long frees = 0;
    long locks = 0;
};

// False in sanitizer builds, whose runtimes own malloc themselves.
bool available() noexcept;

void arm() noexcept;
Counts disarm() noexcept;

// The floating-point control word (MXCSR on x86, FPCR on AArch64) seen by the
// last allocation counted while armed; 0 when none was.
std::uint64_t controlWordAtLastAllocation() noexcept;

} // namespace lyrelle::test::watch
