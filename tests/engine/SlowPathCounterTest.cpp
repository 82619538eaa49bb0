#include "bench/EngineDriver.h"
#include "bench/EngineScript.h"
#include "engine/SantoorEngine.h"
#include "engine/SlowPathCounter.h"
#include "engine/Simd.h"
#include "SantoorEngineTestAccess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#if ! defined(LYRELLE_COUNT_SLOW_PATH)
#error "the engine tests link the engine build that counts its slow path (lyrelle_engine_counted)"
#endif

using lyrelle::SlowPathCounter;
using Access = lyrelle::SantoorEngineTestAccess;
using lyrelle::test::preparedEngine;

namespace
{
// Plays the script as the benchmark does, in blocks of `block` samples with one parameter snapshot per
// block, and returns the slow-path work that the playing took (preparation not included).
SlowPathCounter playScript (const lyrelle::bench::Script& script, double rate, int block)
{
    lyrelle::ScopedFlushDenormals ftz;
    auto engine = preparedEngine (rate, lyrelle::bench::paramsAt (script, 0.0));
    lyrelle::bench::EngineDriver driver (*engine);
    const auto events = lyrelle::bench::eventsAtRate (script, rate);
    std::vector<float> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));
    std::vector<lyrelle::bench::SampleEvent> blockEvents;

    lyrelle::slowPathCounter = {};
    const auto total = static_cast<std::int64_t> (script.seconds * rate);
    size_t next = 0;
    for (std::int64_t position = 0; position < total; position += block)
    {
        blockEvents.clear();
        for (; next < events.size() && events[next].position < position + block; ++next)
        {
            auto e = events[next];
            e.position -= position;
            blockEvents.push_back (e);
        }
        driver.processBlock (lyrelle::bench::paramsAt (script, static_cast<double> (position) / rate), blockEvents.data(),
                             static_cast<int> (blockEvents.size()), left.data(), right.data(), block);
    }
    return lyrelle::slowPathCounter;
}

void print (const char* what, const SlowPathCounter& c)
{
    std::printf ("  %s: %llu whole-loop samples, %llu slow course samples, %llu pack gathers\n", what,
                 static_cast<unsigned long long> (c.wholeLoopSamples), static_cast<unsigned long long> (c.slowCourseSamples),
                 static_cast<unsigned long long> (c.packGathers));
}
} // namespace

// The benchmark's played script (its default length, 15 s) at two kinds of rate: through the decimators
// and without them. The counts are what the engine did when they were recorded (this test prints them):
// nothing off the packed path, and the packs gathered 9 times. A change in either direction changes how
// much of the played music runs off the packed path, and must be looked at and the numbers recorded
// again on purpose. A strike that leaves the packs as they were, so that the new
// course's strings tick one by one until something else regathers them, shows here as more whole-loop
// and slow course samples and fewer gathers, while the sound stays the same.
TEST (SlowPath, ThePlayedScriptTakesTheRecordedWorkOffThePackedPath)
{
    struct Case
    {
        double rate;
        int block;
        SlowPathCounter recorded;
    };
    const Case cases[] = {
        { 48000.0, 64, { 0, 0, 9 } },
        { 96000.0, 256, { 0, 0, 9 } },
    };
    const auto script = lyrelle::bench::makePlayed (15.0, lyrelle::bench::Kind::played);
    for (const auto& c : cases)
    {
        const SlowPathCounter counted = playScript (script, c.rate, c.block);
        char what[64];
        std::snprintf (what, sizeof what, "%.0f Hz, blocks of %d", c.rate, c.block);
        print (what, counted);
        EXPECT_EQ (counted.wholeLoopSamples, c.recorded.wholeLoopSamples) << what;
        EXPECT_EQ (counted.slowCourseSamples, c.recorded.slowCourseSamples) << what;
        EXPECT_EQ (counted.packGathers, c.recorded.packGathers) << what;
    }
}

// The counts count. A course whose mallet follows another contact law than the packed mallets solve runs
// sample by sample while the mallet is on the strings (at most its 4 ms contact window at 96 kHz and the
// rest of a chunk); a running string without dispersion sections has no place in a pack, so its course
// runs sample by sample throughout and that string ticks whole. The usual strike runs packed
// throughout. Each case gathers the packs once, at the first call.
TEST (SlowPath, CountsWhatRunsOffThePackedPath)
{
    lyrelle::ScopedFlushDenormals ftz;
    constexpr int samples = 4800;
    constexpr std::uint64_t internal = 2 * samples; // 48 kHz runs its strings at twice the rate
    constexpr std::uint64_t contactAndChunk = 384 + lyrelle::PackedTickState::maxChunk;
    struct Case
    {
        const char* what;
        void (*change) (lyrelle::SantoorEngine::Course&);
        std::uint64_t slowAtLeast, slowAtMost, wholeLoops;
    };
    const Case cases[] = {
        { "the usual strike", [] (lyrelle::SantoorEngine::Course&) {}, 0, 0, 0 },
        { "a mallet of another contact law", [] (lyrelle::SantoorEngine::Course& c) { c.exponent = 2.0; }, 1, contactAndChunk, 0 },
        { "a string without sections", [] (lyrelle::SantoorEngine::Course& c) { c.strings[1].sectionCount = 0; }, internal,
          internal, internal },
    };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine (48000.0);
        const int k = engine->getTuning().noteToCourse[60];
        engine->noteOn (60, 0.8f);
        c.change (Access::course (*engine, k));

        std::vector<float> left (samples), right (samples);
        lyrelle::slowPathCounter = {};
        engine->renderSlices (left.data(), right.data(), samples);
        const SlowPathCounter counted = lyrelle::slowPathCounter;
        print (c.what, counted);
        EXPECT_GE (counted.slowCourseSamples, c.slowAtLeast) << c.what;
        EXPECT_LE (counted.slowCourseSamples, c.slowAtMost) << c.what;
        EXPECT_EQ (counted.wholeLoopSamples, c.wholeLoops) << c.what;
        EXPECT_EQ (counted.packGathers, 1u) << c.what;
    }
}
