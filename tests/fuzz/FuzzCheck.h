#pragma once

#include <cstdio>
#include <cstdlib>

// What a fuzz target demands of every input. A failed check names its file and
// line before it aborts, so a finding tells at once which promise it broke,
// under libFuzzer and in the test command's replay alike.
inline void check (bool condition, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (! condition)
    {
        std::fprintf (stderr, "%s:%d: check failed\n", file, line);
        std::fflush (stderr);
        std::abort();
    }
}
