#pragma once

#include <xmmintrin.h>

namespace lyrelle::test
{

// Denormals are flushed for every block in the processor; engine tests that render do the same
// for as long as this lives, and give the caller's mode back after.
struct FlushDenormals
{
    FlushDenormals() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr (saved); }
    unsigned saved;
};

} // namespace lyrelle::test
