#pragma once

#include <cstdint>

namespace lyrelle
{

// The work that the packed course tick exists to avoid, counted per thread. Only the engine tests'
// own build of the engine (LYRELLE_COUNT_SLOW_PATH) counts: a test plays a fixed script and compares
// the counts with the ones recorded, so a change that sends loops off the fast path shows as a
// number, where a timing would only show it as noise. In every other build the counts compile to nothing.
struct SlowPathCounter
{
    std::uint64_t wholeLoopSamples = 0;  // samples of a loop ticked whole, one by one, outside the packs
    std::uint64_t slowCourseSamples = 0; // samples of a course run one by one rather than chunk-wide
    std::uint64_t packGathers = 0;       // times the running loops' filters were gathered into packs
};

#if defined(LYRELLE_COUNT_SLOW_PATH)
inline thread_local SlowPathCounter slowPathCounter;
#define LYRELLE_COUNT_SLOW_PATH_STEP(field) (++::lyrelle::slowPathCounter.field)
#else
#define LYRELLE_COUNT_SLOW_PATH_STEP(field) ((void) 0)
#endif

} // namespace lyrelle
