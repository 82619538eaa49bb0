#pragma once

#include <cstddef>
#include <cstdint>

// Watches one thread for heap use and locks: this test program replaces malloc
// and friends, operator new, the pthread mutex, read-write and spin locks with
// counting versions that forward to the C library, and has the linker route
// every call to juce::SpinLock::enter made from outside JUCE's own core module
// through a counting wrapper too (juce::SpinLock spins on an atomic and never
// reaches the C library). Only the thread that armed the watch is counted, and
// only while it is armed, so other threads (JUCE's timers, the message queue)
// never disturb a measurement.
namespace lyrelle::test::watch
{

struct Counts
{
    long allocations = 0;
    long frees = 0;
    long locks = 0;     // mutex and read-write locks, except JUCE's own (below)
    long spinLocks = 0; // juce::SpinLock and pthread spin locks
    long juceLocks = 0; // mutex locks whose lock lies inside an object given to attributeToJuce

    long allLocks() const noexcept { return locks + spinLocks + juceLocks; }
};

// False in sanitizer builds, whose runtimes own malloc themselves.
bool available() noexcept;

// Counts a mutex whose storage lies within the object as JUCE's own, apart
// from the others: JUCE takes such locks on roads the program cannot avoid
// (around every change of a parameter's value). Up to 64 objects; call only
// while the watch is disarmed.
void attributeToJuce (const void* object, std::size_t size) noexcept;
void clearJuceObjects() noexcept;

// The lock object (mutex, read-write or spin lock) of the last lock counted
// while armed; null when none was. Finds a lock JUCE keeps out of reach.
const void* lastLockObject() noexcept;

void arm() noexcept;
Counts disarm() noexcept;

// The floating-point control word (MXCSR on x86, FPCR on AArch64) seen by the
// last allocation counted while armed; 0 when none was.
std::uint64_t controlWordAtLastAllocation() noexcept;

} // namespace lyrelle::test::watch
