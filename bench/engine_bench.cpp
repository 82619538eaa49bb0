// Engine benchmark: drives lyrelle::SantoorEngine the way the audio processor
// does (one parameter snapshot per block, MIDI events at sample positions,
// slices of at most 32 samples, rolls advanced before each slice) and prints,
// per scenario, rate and block size, the real-time factor, block times against
// the block's budget and the mean number of sounding courses. A bank of STK
// stiff-string voices playing the same strikes gives a peer cost per voice.
//
// It asserts nothing and is not part of the tests. Run with --help.

#include "bench/EngineDriver.h"
#include "bench/EngineScript.h"
#include "bench/KnobMove.h"
#include "engine/BodyResponse.h"
#include "engine/EngineParams.h"
#include "engine/MathConstants.h"
#include "engine/Reverb.h"
#include "engine/SantoorEngine.h"
#include "engine/Simd.h"
#include "engine/StereoConvolver.h"
#include "engine/Tuning.h"

#include <stk/StifKarp.h>
#include <stk/Stk.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <numeric>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using lyrelle::EngineParams;
using lyrelle::SantoorEngine;
using namespace lyrelle::bench;

//==============================================================================
// Clocks and small helpers

// CPU time of this thread only, so that other processes on a shared machine
// cost us cache and frequency but not their own run time.
double threadSeconds()
{
    // Reads the calling thread's CPU clock and joins its seconds and nanoseconds into one double.
    // Every timed block and whole-run figure in the program comes from differences of two such
    // readings.
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double> (ts.tv_sec) + 1.0e-9 * static_cast<double> (ts.tv_nsec);
}

// Wall-clock time from the monotonic clock, which system clock changes do not move. It is used
// only for the total run time printed at the end of main.
double wallSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return static_cast<double> (ts.tv_sec) + 1.0e-9 * static_cast<double> (ts.tv_nsec);
}

// Splits a comma-separated option value into its items and drops empty ones. For example "32,,64,"
// gives {"32", "64"}, and an empty string gives an empty list.
std::vector<std::string> splitList (const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // The `<=` lets the last item be read when it has no trailing comma. The break below ends the
    // loop once no comma is left, so `start` never goes past the text.
    while (start <= text.size())
    {
        const auto comma = text.find (',', start);
        const auto end = comma == std::string::npos ? text.size() : comma;
        // An empty item, from two commas in a row or a leading or trailing comma, is skipped
        // instead of being passed on to atoi or atof as "".
        if (end > start)
            out.push_back (text.substr (start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}


//==============================================================================
// Measured runs

struct EngineResult
{
    bool valid = false;
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0;
    double median = 0.0, p99 = 0.0, worst = 0.0; // fractions of the block's budget
    // Mean number of courses per block that are active, and of those the ones also marked struck.
    // Both are counted once after each measured block.
    double meanActive = 0.0, meanStruck = 0.0;
    // Largest absolute finite sample seen in either channel, linear. printRow converts it to dBFS.
    double peak = 0.0;
    // Count of NaN or infinite samples over both channels. Any nonzero count is flagged in the
    // printed row.
    std::int64_t nonFinite = 0;
    // Seconds the engine was rendered untimed before the measured stretch began. Only the idle
    // scenario sets it.
    double leadInSeconds = 0.0;

    std::vector<double> blockTimes; // thread CPU seconds of each block, in order

    // The same stretch rendered once more and timed as a whole: free of the clock readings that
    // every timed block carries (see clockFloorSeconds). 0 when not measured.
    double wholeCpuSeconds = 0.0;

    // Prefers the whole-run time when one was measured, because it carries no per-block clock
    // readings. Otherwise it uses the sum of the timed blocks.
    double meanCpuSeconds() const { return wholeCpuSeconds > 0.0 ? wholeCpuSeconds : cpuSeconds; }
    // For example, 15 s of audio that took 0.3 CPU seconds gives a load of 0.02, which is 2 % of
    // one core.
    double load() const { return meanCpuSeconds() / audioSeconds; } // CPU seconds per audio second
    // The inverse of load(). The same 15 s rendered in 0.3 s gives an RTF of 50.
    double realTimeFactor() const { return audioSeconds / meanCpuSeconds(); }
};

// CPU time, median, 99th percentile and worst block from the result's block times.
void summariseTimes (EngineResult& r, double budget)
{
    // Sorts a copy, so that blockTimes keeps block order. printStrikeBlocks and printTuningDrag
    // need that order to find blocks by their index.
    std::vector<double> times = r.blockTimes;
    r.cpuSeconds = 0.0;
    for (double t : times)
        r.cpuSeconds += t;
    std::sort (times.begin(), times.end());
    if (! times.empty())
    {
        const auto n = times.size();
        r.median = times[n / 2] / budget;
        // The index is ceil(0.99 n) - 1, kept at most n - 1. With n = 100 it picks times[98]; with
        // n = 1 it picks times[0]. The min also covers rounding at the upper end.
        r.p99 = times[std::min (n - 1, static_cast<std::size_t> (std::ceil (0.99 * static_cast<double> (n))) - 1)] / budget;
        r.worst = times.back() / budget;
    }
}

// Several runs of the same script do the same work block for block; what one run took beyond the
// least of them is time the machine took away (other processes, a virtual machine's host), not
// the engine's. Keeps the first run's other figures.
EngineResult leastOfRuns (const std::vector<EngineResult>& runs, double budget)
{
    // Starts from the first run's copy, so valid, audio length, course counts, peak and non-finite
    // count all come from that run. Only the block times are replaced by their minima.
    EngineResult r = runs.front();
    // Block b of every run is compared with block b of the first. The bounds keep the loop inside
    // the shorter vector if two runs rendered different numbers of blocks.
    for (const auto& run : runs)
        for (std::size_t b = 0; b < r.blockTimes.size() && b < run.blockTimes.size(); ++b)
            r.blockTimes[b] = std::min (r.blockTimes[b], run.blockTimes[b]);
    summariseTimes (r, budget);
    return r;
}

struct WavCapture
{
    // Each frame stores the left sample, then the right one. writeWav takes the frame count as
    // half the vector's size.
    std::vector<float> interleaved; // L R L R ...
};

// Runs blocks from the driver's current position until `endSample` (rounded up
// to whole blocks), timing each block; statistics are taken outside the timed part.
class BlockRunner
{
public:
    // Both output buffers are sized for the largest block parseOptions accepts, so no block size
    // from the command line reallocates them. The event buffer is reserved up front for the same
    // reason.
    BlockRunner (SantoorEngine& e, EngineDriver& d, const Script& s, const std::vector<SampleEvent>& ev, double r)
        : engine (e), driver (d), script (s), events (ev), rate (r)
    {
        left.resize (maxBlock);
        right.resize (maxBlock);
        blockEvents.reserve (256);
    }

    std::int64_t position() const { return samplePos; }

    // Walks every course of the current tuning. With `struckOnly` it counts only those that are
    // both active and struck.
    int activeCourses (bool struckOnly) const
    {
        int n = 0;
        for (int k = 0; k < engine.getTuning().courseCount; ++k)
        {
            const auto& c = engine.getCourse (k);
            n += (c.active && (! struckOnly || c.struck)) ? 1 : 0;
        }
        return n;
    }

    // Untimed: renders whole blocks until no course is active (and every
    // scripted event is past) or `maxSamples` have passed.
    void ringOut (int block, std::int64_t maxSamples)
    {
        // The limit counts from the current position. Because whole blocks are rendered, the loop
        // can pass `end` by up to one block minus a sample.
        const std::int64_t end = samplePos + maxSamples;
        while (samplePos < end)
        {
            runBlock (block);
            // Stops only when no scripted event is left to deliver and no course is sounding. A
            // note still due later keeps the engine rendering even through silence.
            if (nextEvent >= events.size() && activeCourses (false) == 0)
                break;
        }
    }

    EngineResult measure (int block, double seconds, WavCapture* wav)
    {
        EngineResult r;
        // The number of whole blocks that cover `seconds`. For 15 s at 48000 Hz in 512-sample
        // blocks that is 720000 / 512 = 1406.25, so 1407 blocks. The tiny subtraction keeps an
        // exact count such as 750 blocks of 64 for 1 s from rounding up to 751.
        const auto numBlocks = static_cast<std::int64_t> (std::ceil (seconds * rate / block - 1.0e-9));
        std::vector<double> times;
        times.reserve (static_cast<std::size_t> (numBlocks));
        // Reserved before the loop, so capturing the audio does not reallocate between timed
        // blocks.
        if (wav != nullptr)
            wav->interleaved.reserve (static_cast<std::size_t> (numBlocks * block * 2));

        double activeSum = 0.0, struckSum = 0.0, peak = 0.0;
        std::int64_t nonFinite = 0;

        for (std::int64_t b = 0; b < numBlocks; ++b)
        {
            times.push_back (runBlock (block));

            // Courses are counted after each block and outside its timing, so the per-block means
            // describe the state the block left behind.
            activeSum += activeCourses (false);
            struckSum += activeCourses (true);
            for (int i = 0; i < block; ++i)
            {
                // Checks both channels of each sample. A non-finite sample is only counted; it is
                // never folded into the peak.
                for (float x : { left[static_cast<std::size_t> (i)], right[static_cast<std::size_t> (i)] })
                {
                    if (! std::isfinite (x))
                        ++nonFinite;
                    else
                        peak = std::max (peak, static_cast<double> (std::fabs (x)));
                }
                if (wav != nullptr)
                {
                    wav->interleaved.push_back (left[static_cast<std::size_t> (i)]);
                    wav->interleaved.push_back (right[static_cast<std::size_t> (i)]);
                }
            }
        }

        // A script shorter than one block still gives one block from the ceil above. Only a zero
        // or negative length leaves the result invalid.
        r.valid = numBlocks > 0;
        r.audioSeconds = static_cast<double> (numBlocks * block) / rate;
        r.blockTimes = times;
        // The budget is the block's length in seconds. At 64 samples and 48000 Hz it is 1.333 ms,
        // so a block that took 0.4 ms is recorded as 0.3.
        summariseTimes (r, block / rate);
        r.meanActive = numBlocks > 0 ? activeSum / static_cast<double> (numBlocks) : 0.0;
        r.meanStruck = numBlocks > 0 ? struckSum / static_cast<double> (numBlocks) : 0.0;
        r.peak = peak;
        r.nonFinite = nonFinite;
        return r;
    }

    // The CPU time of rendering the same number of blocks as measure(), timed as a whole.
    double measureWhole (int block, double seconds)
    {
        // Uses the same block count as measure(), so its single timing covers exactly the stretch
        // the per-block timings cover.
        const auto numBlocks = static_cast<std::int64_t> (std::ceil (seconds * rate / block - 1.0e-9));
        const double t0 = threadSeconds();
        for (std::int64_t b = 0; b < numBlocks; ++b)
            runBlock (block, false);
        return threadSeconds() - t0;
    }

private:
    // One block: gather its events, take its snapshot, then time the driver (or not).
    double runBlock (int block, bool timed = true)
    {
        // Takes every event that falls before the end of this block. Events are consumed in order
        // through `nextEvent`, so each is delivered to exactly one block.
        blockEvents.clear();
        while (nextEvent < events.size() && events[nextEvent].position < samplePos + block)
        {
            auto e = events[nextEvent++];
            // The driver expects positions relative to the block's first sample. An event at
            // absolute sample 1000 in a block starting at 960 arrives at 40.
            e.position -= samplePos;
            blockEvents.push_back (e);
        }
        // One parameter snapshot per block, taken at the block's start time, the same way the
        // processor hands the engine one snapshot per host block.
        const EngineParams p = paramsAt (script, static_cast<double> (samplePos) / rate);

        // Gathering events and building the snapshot stay outside the timed span; only
        // processBlock is charged to the block. An untimed block returns 0.
        const double t0 = timed ? threadSeconds() : 0.0;
        driver.processBlock (p, blockEvents.data(), static_cast<int> (blockEvents.size()), left.data(), right.data(), block);
        const double t1 = timed ? threadSeconds() : 0.0;

        // Advances by a whole block whether timed or not, so later events and snapshots stay lined
        // up with the audio already rendered.
        samplePos += block;
        return t1 - t0;
    }

    // Matches the 1 to 8192 range that parseOptions enforces for --blocks, so every accepted block
    // fits `left` and `right`.
    static constexpr int maxBlock = 8192;

    SantoorEngine& engine;
    EngineDriver& driver;
    const Script& script;
    const std::vector<SampleEvent>& events;
    const double rate;
    std::vector<float> left, right;
    std::vector<SampleEvent> blockEvents;
    // Index of the first scripted event not yet delivered. It only moves forward.
    std::size_t nextEvent = 0;
    std::int64_t samplePos = 0;
};

// Prepares the engine at the given rate and gives it the script's opening parameters, so the first
// block finds it in the state the processor would leave.
std::unique_ptr<SantoorEngine> makeEngine (const Script& s, double rate)
{
    auto engine = std::make_unique<SantoorEngine>();
    engine->prepare (rate);
    engine->setParameters (paramsAt (s, 0.0)); // the processor's last preparation step
    return engine;
}

// Renders on, untimed, until the engine is at rest (nothing sounds and every filter holds only zeros).
constexpr double restLimitSeconds = 120.0;

std::string timeToRest (const SantoorEngine& engine, BlockRunner& runner, double rate)
{
    // The limit is compared with the runner's absolute position, which already includes any
    // ring-out and measured stretch. It is therefore a cap on the engine's total rendered time,
    // not on the extra time spent here.
    const auto limit = static_cast<std::int64_t> (restLimitSeconds * rate);
    while (! engine.isAtRest() && runner.position() < limit)
        runner.measureWhole (64, 64.0 / rate);
    char text[64];
    // The time reported counts from the engine's first sample, so it includes the note, the
    // lead-in and the measured stretch.
    if (engine.isAtRest())
        std::snprintf (text, sizeof text, "%.1f s", static_cast<double> (runner.position()) / rate);
    else
        std::snprintf (text, sizeof text, "not yet after %.0f s", restLimitSeconds);
    return text;
}

// The least CPU time over `repeat` fresh runs of the script, each timed as a whole.
double measureWholeRuns (const Script& script, const std::vector<SampleEvent>& events, double rate, int block, int repeat)
{
    // The least of `repeat` whole-run timings. The first run seeds the minimum, so 0 is never
    // taken as a time.
    double least = 0.0;
    for (int run = 0; run < repeat; ++run)
    {
        // Every run builds a new engine, driver and runner, so each starts from the same prepared
        // state and replays the same events.
        auto engine = makeEngine (script, rate);
        EngineDriver driver (*engine);
        BlockRunner runner (*engine, driver, script, events, rate);
        const double seconds = runner.measureWhole (block, script.seconds);
        least = run == 0 ? seconds : std::min (least, seconds);
    }
    return least;
}

// What reading the thread's CPU clock costs: every timed block carries about this much of it.
double clockFloorSeconds()
{
    std::vector<double> gaps;
    // 2001 back-to-back readings give an odd count whose middle element is a clean median.
    for (int i = 0; i < 2001; ++i)
    {
        const double a = threadSeconds();
        gaps.push_back (threadSeconds() - a);
    }
    // Places the median gap at index 1000 without sorting the whole vector. A median is used so
    // that a reading caught by an interruption does not inflate the floor.
    std::nth_element (gaps.begin(), gaps.begin() + 1000, gaps.end());
    return gaps[1000];
}

// Time the system takes from this thread and charges to it: the thread's CPU clock, read in a tight
// loop, jumps where the machine has stepped in (timer ticks, and on a virtual machine the host's own
// work). A block that meets such a jump carries it whole, whatever the engine did.
struct Interruptions
{
    double perSecond = 0.0;
    double medianSeconds = 0.0;
    double worstSeconds = 0.0;
    double share = 0.0; // of the thread's time
};

Interruptions measureInterruptions (double seconds)
{
    // Gaps between readings larger than 5 microseconds count as time taken by the system. Smaller
    // ones are treated as the loop's own cost.
    constexpr double jump = 5.0e-6;
    std::vector<double> jumps;
    const double start = threadSeconds();
    double last = start;
    // Spins on the thread's own CPU clock until `seconds` of it have passed, so the loop's length
    // is measured in the time the thread was charged.
    while (last - start < seconds)
    {
        const double now = threadSeconds();
        if (now - last > jump)
            jumps.push_back (now - last);
        last = now;
    }
    Interruptions r;
    // With no jumps every figure stays 0. printInterruptions then skips the per-block line.
    if (jumps.empty())
        return r;
    const double spent = last - start;
    // Rates and shares are taken over the CPU time actually spent spinning, which can slightly
    // exceed the requested length.
    r.perSecond = static_cast<double> (jumps.size()) / spent;
    r.worstSeconds = *std::max_element (jumps.begin(), jumps.end());
    r.share = std::accumulate (jumps.begin(), jumps.end(), 0.0) / spent;
    // Partial selection for the median jump, as in clockFloorSeconds. It runs after the max and
    // sum, which do not depend on order.
    std::nth_element (jumps.begin(), jumps.begin() + static_cast<std::ptrdiff_t> (jumps.size() / 2), jumps.end());
    r.medianSeconds = jumps[jumps.size() / 2];
    return r;
}

void printInterruptions (const std::vector<double>& rates, const std::vector<int>& blocks)
{
    const auto m = measureInterruptions (1.0);
    std::printf ("\nmachine: while this thread spins, its CPU clock jumps %.0f times a second by more than 5 us\n"
                 "         (median %.1f us, worst %.1f us, %.2f %% of its time): work of the system charged to it.\n",
                 m.perSecond, 1.0e6 * m.medianSeconds, 1.0e6 * m.worstSeconds, 100.0 * m.share);
    // Without a measured jump there is nothing to express per block.
    if (m.perSecond <= 0.0)
        return;
    std::printf ("         A block that meets a median jump carries, as a fraction of its budget:");
    for (double rate : rates)
        for (int block : blocks)
            if (block <= 64)
                std::printf (" %.0f/%d %.3f", rate, block, m.medianSeconds * rate / block);
    std::printf ("\n");
}

//==============================================================================
// Peer baseline: STK's plucked stiff string, one voice per course at the
// engine's internal rate, plucked wherever the engine was struck.

struct PeerResult
{
    bool valid = false;
    double cpuSeconds = 0.0;
    double audioSeconds = 0.0;
    double meanVoices = 0.0;

    double loadPerVoice() const { return meanVoices > 0.0 ? cpuSeconds / audioSeconds / meanVoices : 0.0; }
};

PeerResult runPeer (const lyrelle::Tuning& tuning, const std::vector<StrikeRecord>& strikes, double hostRate,
                    int oversampling, std::int64_t numSamples)
{
    PeerResult r;
    // The voices run at the engine's internal rate, host rate times its oversampling, so each
    // voice computes as many samples as a course would.
    const double internalRate = hostRate * oversampling;
    stk::Stk::setSampleRate (internalRate);

    const int count = tuning.courseCount;
    std::vector<std::unique_ptr<stk::StifKarp>> voices;
    for (int k = 0; k < count; ++k)
    {
        // Constructed with 30 Hz as the lowest frequency the STK string supports, which sizes its
        // delay line. It is then tuned to the course's slot frequency.
        voices.push_back (std::make_unique<stk::StifKarp> (30.0));
        voices.back()->setFrequency (tuning.slots[k].frequency);
    }
    // Marks which voices are being ticked. Silent voices cost nothing, as inactive courses cost
    // the engine nothing.
    std::vector<char> sounding (static_cast<std::size_t> (count), 0);
    std::vector<std::int64_t> quietSamples (static_cast<std::size_t> (count), 0);
    // A voice stops once it has stayed below -120 dB for 0.1 s.
    const auto quietLimit = static_cast<std::int64_t> (0.1 * hostRate);

    // Sized for the longest slice, maxSliceSamples host samples times the oversampling factor. The
    // slicing below never asks for more.
    std::vector<double> mix (static_cast<std::size_t> (SantoorEngine::maxSliceSamples * oversampling));
    double sink = 0.0, voiceSamples = 0.0;
    std::size_t next = 0;

    const double t0 = threadSeconds();
    for (std::int64_t pos = 0; pos < numSamples;)
    {
        // Plucks every strike whose position has been reached. A strike on a course outside the
        // tuning is skipped, and the index still advances.
        while (next < strikes.size() && strikes[next].position <= pos)
        {
            const auto& s = strikes[next++];
            if (s.course >= 0 && s.course < count)
            {
                voices[static_cast<std::size_t> (s.course)]->pluck (s.velocity);
                sounding[static_cast<std::size_t> (s.course)] = 1;
                quietSamples[static_cast<std::size_t> (s.course)] = 0;
            }
        }

        // Slices are at most maxSliceSamples long, like the engine's own.
        std::int64_t end = std::min (numSamples, pos + SantoorEngine::maxSliceSamples);
        // Ends the slice at the next strike so that it lands on its sample. The max keeps the
        // slice at least one sample long so the loop always advances.
        if (next < strikes.size())
            end = std::min (end, std::max (pos + 1, strikes[next].position));
        const int n = static_cast<int> (end - pos);
        // Each host sample becomes `oversampling` ticks of every sounding voice.
        const int ticks = n * oversampling;

        std::fill (mix.begin(), mix.begin() + ticks, 0.0);
        int voicesNow = 0;
        for (int k = 0; k < count; ++k)
        {
            if (! sounding[static_cast<std::size_t> (k)])
                continue;
            ++voicesNow;
            auto& v = *voices[static_cast<std::size_t> (k)];
            double peak = 0.0;
            for (int i = 0; i < ticks; ++i)
            {
                const double x = v.tick();
                mix[static_cast<std::size_t> (i)] += x;
                peak = std::max (peak, std::fabs (x));
            }
            auto& quiet = quietSamples[static_cast<std::size_t> (k)];
            // A slice whose peak stays under 1e-6 (-120 dB) adds its host-sample length to the
            // quiet count. Any louder slice resets the count to 0.
            quiet = peak < 1.0e-6 ? quiet + n : 0;
            if (quiet >= quietLimit)
            {
                sounding[static_cast<std::size_t> (k)] = 0;
                // A stopped voice is cleared so that a later pluck starts from silence. From then
                // on it costs nothing until it is plucked again.
                v.clear();
            }
        }
        for (int i = 0; i < ticks; ++i)
            sink += mix[static_cast<std::size_t> (i)] * mix[static_cast<std::size_t> (i)];
        // Accumulates voice-samples in host samples, so dividing by the run's length gives the
        // mean number of sounding voices.
        voiceSamples += static_cast<double> (voicesNow) * n;
        pos = end;
    }
    const double t1 = threadSeconds();

    // The summed squares of the mix are written to a volatile, giving the voices' output an
    // observable use so their rendering cannot be dropped as unused work.
    static volatile double keep = 0.0;
    keep = keep + sink;

    r.valid = numSamples > 0;
    r.cpuSeconds = t1 - t0;
    r.audioSeconds = static_cast<double> (numSamples) / hostRate;
    // The mean number of voices sounding per host sample over the run. loadPerVoice divides the
    // load by it.
    r.meanVoices = numSamples > 0 ? voiceSamples / static_cast<double> (numSamples) : 0.0;
    return r;
}

//==============================================================================
// WAV output, written by hand: RIFF, fmt, (fact), data; little-endian.

void put16 (std::string& out, std::uint16_t v)
{
    out.push_back (static_cast<char> (v & 0xFF));
    out.push_back (static_cast<char> (v >> 8));
}

void put32 (std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<char> ((v >> (8 * i)) & 0xFF));
}

bool writeWav (const std::string& path, const std::vector<float>& interleaved, double rate, bool sixteenBit)
{
    // Two channels, so the frame count is half the number of samples.
    const std::uint32_t frames = static_cast<std::uint32_t> (interleaved.size() / 2);
    const std::uint16_t channels = 2;
    const std::uint16_t bytesPerSample = sixteenBit ? 2 : 4;
    const std::uint32_t dataBytes = frames * channels * bytesPerSample;
    const auto sampleRate = static_cast<std::uint32_t> (std::lround (rate));

    std::string header;
    header += "RIFF";
    // The RIFF size counts everything after its own field. For PCM that is 4 (WAVE) + 24 (fmt) + 8
    // (data header) = 36, plus the data. Float adds 2 bytes of fmt extension and a 12-byte fact
    // chunk, giving 50.
    put32 (header, (sixteenBit ? 36u : 50u) + dataBytes);
    header += "WAVE";
    header += "fmt ";
    // A 16-byte fmt chunk for integer PCM. Float uses 18 bytes, with the extension-size field
    // written below.
    put32 (header, sixteenBit ? 16u : 18u);
    put16 (header, sixteenBit ? 1 : 3); // PCM or IEEE float
    put16 (header, channels);
    put32 (header, sampleRate);
    put32 (header, sampleRate * channels * bytesPerSample);
    put16 (header, static_cast<std::uint16_t> (channels * bytesPerSample));
    put16 (header, static_cast<std::uint16_t> (8 * bytesPerSample));
    // Float WAVs carry a zero extension size and a fact chunk holding the frame count.
    if (! sixteenBit)
    {
        put16 (header, 0); // no extension
        header += "fact";
        put32 (header, 4);
        put32 (header, frames);
    }
    header += "data";
    put32 (header, dataBytes);

    std::string data;
    data.reserve (dataBytes);
    for (float x : interleaved)
    {
        if (sixteenBit)
        {
            // NaN or infinite samples become 0, and others are clamped to ±1 and scaled by 32767.
            // -1.0 becomes -32767, and 0.5 rounds to 16384 under the default rounding mode.
            const float c = std::isfinite (x) ? std::clamp (x, -1.0f, 1.0f) : 0.0f;
            put16 (data, static_cast<std::uint16_t> (static_cast<std::int16_t> (std::lrint (c * 32767.0f))));
        }
        else
        {
            // Copies the float's bits unchanged. put32 then writes them least significant byte
            // first.
            std::uint32_t bits = 0;
            std::memcpy (&bits, &x, sizeof bits);
            put32 (data, bits);
        }
    }

    std::ofstream file (path, std::ios::binary);
    file.write (header.data(), static_cast<std::streamsize> (header.size()));
    file.write (data.data(), static_cast<std::streamsize> (data.size()));
    // True only if the file opened and both writes succeeded.
    return static_cast<bool> (file);
}

//==============================================================================
// Preparation: what a prepareToPlay costs per rate, in time and in memory held.

// Bytes the C library's allocator holds for the program, small blocks and mapped ones.
std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // Bytes in use from the heap's small-block arenas plus bytes in mapped blocks. The difference
    // before and after an allocation gives what that allocation holds.
    return info.uordblks + info.hblkhd;
}

struct PreparationCost
{
    double seconds = 0.0;     // thread CPU time of construction, prepare and the first snapshot
    double bodySeconds = 0.0; // of which the body response's synthesis
    std::size_t engineBytes = 0, convolverBytes = 0, reverbBytes = 0;
};

PreparationCost measurePreparation (double rate)
{
    PreparationCost c;
    {
        // The engine lives only inside this scope. Its bytes are read while it is alive, and it is
        // freed before the parts below are measured.
        const std::size_t before = heapInUse();
        const double t0 = threadSeconds();
        auto engine = std::make_unique<SantoorEngine>();
        engine->prepare (rate);
        engine->setParameters (EngineParams {});
        c.seconds = threadSeconds() - t0;
        c.engineBytes = heapInUse() - before;
    }
    // The body response is synthesised on its own here, so its cost at this rate can be reported
    // apart from the whole preparation.
    lyrelle::BodyResponse body;
    const double t0 = threadSeconds();
    body.synthesise (rate);
    c.bodySeconds = threadSeconds() - t0;
    {
        // Two stereo convolvers, fed the four body responses pairwise as the left and right
        // inputs. Only their memory is measured.
        const std::size_t before = heapInUse();
        auto left = std::make_unique<lyrelle::StereoConvolver>();
        auto right = std::make_unique<lyrelle::StereoConvolver>();
        left->prepare (body.ll, body.lr);
        right->prepare (body.rl, body.rr);
        c.convolverBytes = heapInUse() - before;
    }
    {
        const std::size_t before = heapInUse();
        // Only the reverb's allocation at this rate is measured, without any processing.
        auto reverb = std::make_unique<lyrelle::Reverb> (static_cast<float> (rate));
        c.reverbBytes = heapInUse() - before;
    }
    return c;
}

void reportPreparation (const std::vector<double>& rates, int repeat)
{
    std::printf ("\npreparation per rate: a new engine, prepare and the first snapshot (thread CPU time, least of %d),\n"
                 "and the memory the engine holds afterwards (the object and every buffer it allocated)\n\n",
                 repeat);
    std::printf ("%7s %10s %10s %10s %10s %10s %10s %10s\n", "rate", "prepare", "body", "memory", "object", "convolvers",
                 "reverb", "rest");
    for (double rate : rates)
    {
        // Only the two times are minimised over the repeats. The byte counts are taken from the
        // first measurement.
        PreparationCost least = measurePreparation (rate);
        for (int again = 1; again < repeat; ++again)
        {
            const PreparationCost c = measurePreparation (rate);
            least.seconds = std::min (least.seconds, c.seconds);
            least.bodySeconds = std::min (least.bodySeconds, c.bodySeconds);
        }
        auto kib = [] (std::size_t bytes) { return static_cast<double> (bytes) / 1024.0; };
        const std::size_t object = sizeof (SantoorEngine);
        // Object size plus convolvers plus reverb. Whatever the engine holds beyond that is
        // reported as "rest", or 0 if the parts add up to more.
        const std::size_t parts = object + least.convolverBytes + least.reverbBytes;
        std::printf ("%7.0f %7.1f ms %7.1f ms %7.0f KiB %6.0f KiB %6.0f KiB %6.0f KiB %6.0f KiB\n", rate, 1000.0 * least.seconds,
                     1000.0 * least.bodySeconds, kib (least.engineBytes), kib (object), kib (least.convolverBytes),
                     kib (least.reverbBytes), least.engineBytes > parts ? kib (least.engineBytes - parts) : 0.0);
    }
    std::printf ("rest = the strings' delay lines and whatever else the engine allocates\n");
}

//==============================================================================
// Command line

struct Options
{
    // Every scenario, rate and block size runs by default. Each list option replaces its whole
    // list.
    std::vector<Kind> scenarios { Kind::silent, Kind::idle, Kind::played, Kind::stress, Kind::sweep };
    std::vector<double> rates { 44100.0, 48000.0, 96000.0, 192000.0 };
    std::vector<int> blocks { 32, 64, 256, 512 };
    // Multiplies each scenario's length. The default 0.25 gives played 15 s, idle and silent 5 s,
    // stress 5 s and sweep 2 s.
    double scale = 0.25;
    int repeat = 1;
    bool peer = true;
    bool table = true;
    bool preparation = true;
    std::string wavPath;
    double wavRate = 48000.0;
    bool wav16 = false;
    bool strikes = false;
    bool drag = false;
    bool knobs = false;
};

// Lengths at --scale 1. The default scale keeps the whole table to a few
// minutes on one core; --scale 1 plays the full 60 s script.
constexpr double idleSeconds = 20.0;
constexpr double playedSeconds = 60.0;
constexpr double stressSeconds = 20.0;
constexpr double sweepSeconds = 8.0;
constexpr double ringOutLimitSeconds = 60.0;

void printHelp()
{
    std::printf (
        "engine_bench: real-time cost of the santoor engine, driven like the audio processor.\n"
        "\n"
        "  --scenarios LIST  silent,idle,played,stress,sweep (default all)\n"
        "  --rates LIST      host rates in Hz (default 44100,48000,96000,192000)\n"
        "  --blocks LIST     block sizes (default 32,64,256,512)\n"
        "  --scale X         multiplies every scenario's length (default 0.25: played 15 s of\n"
        "                    its 60 s script; 1 plays it all; 0.02 is a quick look)\n"
        "  --quick           the same as --scale 0.02\n"
        "  --repeat N        run each measurement N times (default 1) and take each block's least\n"
        "                    time over the runs, and the least time of N runs timed as a whole:\n"
        "                    the engine's own cost, without the time other work took away\n"
        "  --no-peer         skip the STK baseline\n"
        "  --no-prepare      skip the preparation report (time and memory per rate)\n"
        "  --wav FILE        also render the played script (its length at --scale) at\n"
        "                    --wav-rate with 64-sample blocks and write it as 32-bit float WAV\n"
        "  --wav-rate R      rate of the WAV (default 48000)\n"
        "  --wav16           write the WAV as 16-bit PCM instead\n"
        "  --wav-only        write the WAV and skip the table\n"
        "  --strikes         instead of the table, the stress scenario's strike blocks at every rate\n"
        "                    and block size: the first strike of a fresh engine, the later strikes\n"
        "                    block by block, and the worst block between strikes (least of --repeat runs)\n"
        "  --drag            instead of the table, the tuning drag: A4 moved every block while chords\n"
        "                    ring and are struck, in a seven-note thaat and in Chromatic, block times\n"
        "                    against the budget (least of --repeat runs); try --blocks 32,64\n"
        "  --knobs           instead of the table, the knob moves: each knob stepped or swept while a\n"
        "                    chord rings, and what that puts above 12 kHz against the same render\n"
        "                    without the move\n"
        "\n"
        "Block times are thread CPU time (CLOCK_THREAD_CPUTIME_ID) as a fraction of the\n"
        "block's budget (block / rate); RTF is audio seconds per CPU second on this thread.\n");
}

bool parseOptions (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Takes the next argument as this option's value and skips over it. If none is left, the
        // program ends with status 2 right away.
        auto value = [&] (const char* what) -> std::string {
            if (i + 1 >= argc)
            {
                std::fprintf (stderr, "%s needs a value\n", what);
                std::exit (2);
            }
            return argv[++i];
        };

        if (a == "--help" || a == "-h")
        {
            printHelp();
            std::exit (0);
        }
        else if (a == "--scenarios")
        {
            o.scenarios.clear();
            for (const auto& name : splitList (value ("--scenarios")))
            {
                bool found = false;
                // Matches the name against each scenario's kindName. An unknown name stops parsing
                // with an error.
                for (Kind k : { Kind::silent, Kind::idle, Kind::played, Kind::stress, Kind::sweep })
                {
                    if (name == kindName (k))
                    {
                        o.scenarios.push_back (k);
                        found = true;
                    }
                }
                if (! found)
                {
                    std::fprintf (stderr, "unknown scenario '%s'\n", name.c_str());
                    return false;
                }
            }
        }
        else if (a == "--rates")
        {
            o.rates.clear();
            for (const auto& r : splitList (value ("--rates")))
                o.rates.push_back (std::atof (r.c_str()));
        }
        else if (a == "--blocks")
        {
            o.blocks.clear();
            for (const auto& b : splitList (value ("--blocks")))
                o.blocks.push_back (std::atoi (b.c_str()));
        }
        else if (a == "--scale")
            o.scale = std::atof (value ("--scale").c_str());
        else if (a == "--repeat")
            o.repeat = std::atoi (value ("--repeat").c_str());
        else if (a == "--quick")
            o.scale = 0.02;
        else if (a == "--no-peer")
            o.peer = false;
        else if (a == "--no-prepare")
            o.preparation = false;
        else if (a == "--wav")
            o.wavPath = value ("--wav");
        else if (a == "--wav-rate")
            o.wavRate = std::atof (value ("--wav-rate").c_str());
        else if (a == "--wav16")
            o.wav16 = true;
        else if (a == "--wav-only")
            o.table = false;
        else if (a == "--knobs")
        {
            o.knobs = true;
            o.table = false;
        }
        else if (a == "--strikes")
        {
            o.strikes = true;
            o.table = false;
        }
        else if (a == "--drag")
        {
            o.drag = true;
            o.table = false;
        }
        else
        {
            std::fprintf (stderr, "unknown option '%s' (see --help)\n", a.c_str());
            return false;
        }
    }

    // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
    // An unparsable rate reads as 0 and is rejected as well.
    for (double r : o.rates)
        if (! (r >= 8000.0 && r <= 768000.0))
        {
            std::fprintf (stderr, "rate %g out of range\n", r);
            return false;
        }
    // An unparsable block reads as 0 and is rejected. The upper bound matches BlockRunner's buffer
    // size.
    for (int b : o.blocks)
        if (b < 1 || b > 8192)
        {
            std::fprintf (stderr, "block %d out of range (1 to 8192)\n", b);
            return false;
        }
    if (! (o.scale > 0.0))
    {
        std::fprintf (stderr, "--scale must be above 0\n");
        return false;
    }
    if (o.repeat < 1 || o.repeat > 100)
    {
        std::fprintf (stderr, "--repeat must be 1 to 100\n");
        return false;
    }
    // The modes that replace the table also clear `table`, so this fires only for --wav-only given
    // without --wav.
    if (! o.table && o.wavPath.empty() && ! o.strikes && ! o.drag && ! o.knobs)
    {
        std::fprintf (stderr, "--wav-only needs --wav FILE\n");
        return false;
    }
    return true;
}

// Each scenario's length at --scale 1 is scaled here. Sweep is the played script builder with its
// own kind and an 8 s length, and silent and idle share one length.
Script makeScript (Kind k, double scale)
{
    switch (k)
    {
        case Kind::silent: return makeSilent (idleSeconds * scale);
        case Kind::idle: return makeIdle (idleSeconds * scale);
        case Kind::played: return makePlayed (playedSeconds * scale, Kind::played);
        case Kind::stress: return makeStress (stressSeconds * scale);
        case Kind::sweep: return makePlayed (sweepSeconds * scale, Kind::sweep);
    }
    return {};
}

std::string cpuName()
{
    std::ifstream in ("/proc/cpuinfo");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind ("model name", 0) == 0)
        {
            const auto colon = line.find (':');
            // cpuinfo lines read "model name<tab>: text". The name starts two characters past the
            // colon.
            return colon == std::string::npos ? line : line.substr (colon + 2);
        }
    return "unknown CPU";
}

//==============================================================================

struct TableRow
{
    Kind kind;
    double rate;
    int block;
    EngineResult engine;
};

struct PeerRow
{
    Kind kind;
    double rate;
    int block; // the engine run compared against
    EngineResult engine;
    PeerResult peer;
};

// The engine at rest, as a share of one core: prepared and silent, against its target; after a note
// has rung out, for comparison only, since the body's and the room's tails are still being computed.
void printRestTargets (const std::vector<TableRow>& rows)
{
    for (const auto& r : rows)
    {
        // Only rows at 48000 Hz from the silent and idle scenarios are reported, one line per
        // block size.
        if ((r.kind != Kind::silent && r.kind != Kind::idle) || r.rate != 48000.0)
            continue;
        const double share = 100.0 * r.engine.load();
        if (r.kind == Kind::silent)
            std::printf ("  silent (prepared, nothing played) at 48000 Hz, %d-sample blocks: mean %.3f %% of a core; target <= 0.2 %%: %s\n",
                         r.block, share, share <= 0.2 ? "met" : "NOT met");
        else
            std::printf ("  idle (one note, rung out; the tails still ring until at rest) at 48000 Hz, %d-sample blocks: mean %.3f %% of a core\n",
                         r.block, share);
    }
}

void printRow (const TableRow& row)
{
    const auto& e = row.engine;
    // A zero peak has no logarithm, so -999 dBFS stands for silence.
    const double peakDb = e.peak > 0.0 ? 20.0 * std::log10 (e.peak) : -999.0;
    std::printf ("%-7s %7.0f %6d %8.2f %8.3f %8.3f %8.3f %7.1f %7.1f %8.1f",
                 kindName (row.kind), row.rate, row.block, e.realTimeFactor(), e.median, e.p99, e.worst,
                 e.meanActive, e.meanStruck, peakDb);
    if (e.nonFinite > 0)
        std::printf ("  NON-FINITE x%lld", static_cast<long long> (e.nonFinite));
    std::printf ("\n");
    std::fflush (stdout);
}

// The stress scenario around its strikes: all 44 courses struck together at the start of every
// second. The first strike meets a freshly prepared engine (nothing in the caches, nothing ringing);
// the later ones meet a ringing engine. Block by block from each strike, least of `repeat` runs,
// each run on a fresh engine; "between" is the worst block more than 40 ms from any strike.
void printStrikeBlocks (const Options& options)
{
    const auto script = makeScript (Kind::stress, options.scale);
    constexpr int shown = 8;
    std::printf ("\nstress strikes: block CPU time / budget from each strike on (least of %d runs, fresh engines)\n",
                 options.repeat);
    std::printf ("%7s %6s %8s %8s %8s  %s\n", "rate", "block", "first", "later", "between", "blocks of the first strike | of the worst later strike");
    for (double rate : options.rates)
    {
        const auto events = eventsAtRate (script, rate);
        for (int block : options.blocks)
        {
            std::vector<EngineResult> runs;
            for (int run = 0; run < options.repeat; ++run)
            {
                auto engine = makeEngine (script, rate);
                EngineDriver driver (*engine);
                BlockRunner runner (*engine, driver, script, events, rate);
                runs.push_back (runner.measure (block, script.seconds, nullptr));
            }
            const double budget = block / rate;
            const auto r = leastOfRuns (runs, budget);
            // Whole blocks per second, truncated. At 48000 Hz in 512-sample blocks that is 93, and
            // a strike's start is taken as a multiple of it.
            const auto blocksPerSecond = static_cast<std::size_t> (rate / block);
            // Blocks within 40 ms of a strike count as strike blocks. At 48000 Hz that is 30
            // blocks of 64 samples, or ceil(3.75) = 4 blocks of 512.
            const auto near = static_cast<std::size_t> (std::ceil (0.04 * rate / block));
            double first = 0.0, later = 0.0, between = 0.0;
            std::size_t worstLaterStart = 0, worstBetween = 0;
            for (std::size_t b = 0; b < r.blockTimes.size(); ++b)
            {
                // The first block of the second that holds block b.
                const std::size_t strikeStart = (b / blocksPerSecond) * blocksPerSecond;
                const double t = r.blockTimes[b] / budget;
                // Blocks 40 ms or more after their second's start count as "between". Nearer ones
                // count as "first" in the opening second and "later" otherwise, and the later
                // strike holding the worst block is remembered.
                if (b - strikeStart >= near)
                {
                    if (t > between)
                    {
                        between = t;
                        worstBetween = b;
                    }
                }
                else if (strikeStart == 0)
                    first = std::max (first, t);
                else if (t > later)
                {
                    later = t;
                    worstLaterStart = strikeStart;
                }
            }
            std::printf ("%7.0f %6d %8.3f %8.3f %8.3f ", rate, block, first, later, between);
            for (std::size_t b = 0; b < shown && b < r.blockTimes.size(); ++b)
                std::printf (" %.2f", r.blockTimes[b] / budget);
            std::printf (" | worst between at %.3f s |", static_cast<double> (worstBetween * block) / rate);
            // Prints up to eight blocks from the worst later strike. The `worstLaterStart > 0`
            // test prints nothing when no later strike block was seen.
            for (std::size_t b = worstLaterStart; b < worstLaterStart + shown && b < r.blockTimes.size() && worstLaterStart > 0; ++b)
                std::printf (" %.2f", r.blockTimes[b] / budget);
            std::printf ("\n");
            std::fflush (stdout);
        }
    }
}

//==============================================================================
// Tuning drag: a tuning knob moved every block while notes ring, with chords struck while it moves
// and right after it stops. Every block that moves the knob asks for new string designs; none may
// overrun.

struct DragCase
{
    const char* name;
    int thaat;
    int intonation;
    std::vector<int> chord; // MIDI notes, all of them courses of the tuning
};

const std::vector<DragCase>& dragCases()
{
    static const std::vector<DragCase> cases {
        { "Bilawal (7 notes, just)", 0, 0, { 55, 59, 62, 67 } },
        { "Chromatic (44 courses)", 10, 1, { 55, 58, 62, 65, 69 } },
    };
    return cases;
}

constexpr double dragStart = 0.1, dragEnd = 0.6, dragSeconds = 0.9;

// A4 follows a triangle, 440 Hz up to 446 and back, from dragStart to dragEnd: a new value at every
// block, at every rate and block size.
EngineParams dragParams (const EngineParams& base, double time)
{
    EngineParams p = base;
    if (time >= dragStart && time < dragEnd)
    {
        const double x = (time - dragStart) / (dragEnd - dragStart);
        // Triangle over the window: x from 0 to 1 and a4 = 440 + 12 × min(x, 1 − x). At 0.225 s, x
        // = 0.25 and A4 is 443 Hz; at 0.35 s, x = 0.5 and A4 is 446 Hz. Outside the window the
        // base value stays.
        p.a4 = static_cast<float> (440.0 + 12.0 * (x < 0.5 ? x : 1.0 - x));
    }
    return p;
}

// The default preset in the case's tuning: a chord rings from the start; the same chord is struck
// again three times while A4 moves and twice right after it stops (in the first block after the
// last move, and 20 ms later); everything is released at 0.8 s.
Script makeDrag (const DragCase& c)
{
    Script s = emptyScript (Kind::played, dragSeconds);
    s.name = "drag";
    s.params.thaat = c.thaat;
    s.params.intonation = c.intonation;
    // The chord is struck at each of these times. Chord notes get velocities 100, 92, 84 and so
    // on, falling by 8 from the first note.
    for (double t : { 0.0, 0.2, 0.35, 0.5, dragEnd, dragEnd + 0.02 })
        for (std::size_t i = 0; i < c.chord.size(); ++i)
            addNote (s.events, t, 0.8, c.chord[i], 100 - 8 * static_cast<int> (i));
    sortEvents (s.events);
    return s;
}

// Block times of one run of the drag on a fresh engine (seconds of thread CPU time); with `still`,
// the same script with the knob left where it starts.
EngineResult runDrag (const Script& script, const std::vector<SampleEvent>& events, double rate, int block, bool still)
{
    // With `still`, every block gets the script's own parameters; otherwise A4 follows dragParams
    // at the block's start time.
    auto paramsAtTime = [&] (double time) { return still ? script.params : dragParams (script.params, time); };
    auto engine = std::make_unique<SantoorEngine>();
    engine->prepare (rate);
    engine->setParameters (paramsAtTime (0.0));
    EngineDriver driver (*engine);
    // The buffers only need to hold one block of the size being measured, since this loop does not
    // use BlockRunner's fixed-size buffers.
    std::vector<float> left (static_cast<std::size_t> (block)), right (left.size());
    std::vector<SampleEvent> blockEvents;
    blockEvents.reserve (events.size());

    EngineResult r;
    const auto numBlocks = static_cast<std::int64_t> (std::ceil (script.seconds * rate / block - 1.0e-9));
    r.blockTimes.reserve (static_cast<std::size_t> (numBlocks));
    std::size_t next = 0;
    for (std::int64_t b = 0; b < numBlocks; ++b)
    {
        const std::int64_t start = b * block;
        blockEvents.clear();
        // Same event hand-off as BlockRunner::runBlock: events before the block's end, shifted to
        // block-relative positions.
        while (next < events.size() && events[next].position < start + block)
        {
            auto e = events[next++];
            e.position -= start;
            blockEvents.push_back (e);
        }
        // Built outside the timed span, so the time recorded per block is only the driver's
        // processing.
        const EngineParams p = paramsAtTime (static_cast<double> (start) / rate);
        const double t0 = threadSeconds();
        driver.processBlock (p, blockEvents.data(), static_cast<int> (blockEvents.size()), left.data(), right.data(), block);
        r.blockTimes.push_back (threadSeconds() - t0);
    }
    r.valid = numBlocks > 0;
    r.audioSeconds = static_cast<double> (numBlocks * block) / rate;
    return r;
}

void printTuningDrag (const Options& options)
{
    std::printf ("\ntuning drag: A4 moved every block from %.1f to %.1f s (440 -> 446 -> 440 Hz), a chord ringing from 0 s,\n"
                 "struck again at 0.2, 0.35 and 0.5 s and right after the last move (%.2f and %.2f s), released at 0.8 s;\n"
                 "default preset otherwise (resonance 0.15). Block CPU time / budget over all %.1f s, each block's least\n"
                 "of %d runs on fresh engines; 'from move' is the worst block from the first move on (%.1f s), what the\n"
                 "moves and the strikes among them cost, where 'worst' also holds the first chord on a fresh engine;\n"
                 "'still' is the same script with A4 left at 440 Hz, what the strikes and the ringing cost without the\n"
                 "move. Target: every block of the drag <= 0.5\n\n",
                 dragStart, dragEnd, dragEnd, dragEnd + 0.02, dragSeconds, options.repeat, dragStart);
    std::printf ("%-24s %7s %6s %8s %8s %8s %10s %9s %10s %8s %8s %10s  %s\n", "tuning", "rate", "block", "median", "p99",
                 "worst", "worst at", "from move", "at", "still md", "still wo", "still at", "target");
    for (const auto& c : dragCases())
    {
        const auto script = makeDrag (c);
        for (double rate : options.rates)
        {
            const auto events = eventsAtRate (script, rate);
            for (int block : options.blocks)
            {
                const double budget = block / rate;
                // Index 0 holds the moving run and index 1 the still one, each the per-block least
                // over the repeats.
                EngineResult least[2];
                for (bool still : { false, true })
                {
                    std::vector<EngineResult> runs;
                    for (int run = 0; run < options.repeat; ++run)
                        runs.push_back (runDrag (script, events, rate, block, still));
                    least[still ? 1 : 0] = leastOfRuns (runs, budget);
                }
                const auto& r = least[0];
                // The worst block from block `first` on, and where it starts.
                auto worstFrom = [&] (const EngineResult& result, std::size_t first) {
                    const auto& t = result.blockTimes;
                    // Searches from block `first`, kept within the vector. With nothing to search
                    // it reports 0 at the end position. The time returned is the block's start in
                    // seconds.
                    const auto at = std::max_element (t.begin() + static_cast<std::ptrdiff_t> (std::min (first, t.size())), t.end());
                    const auto b = static_cast<std::size_t> (at - t.begin());
                    return std::pair { at == t.end() ? 0.0 : *at / budget, static_cast<double> (b * static_cast<std::size_t> (block)) / rate };
                };
                // The first block whose start time is at or after dragStart. At 48000 Hz and 64
                // samples that is ceil(75) = 75.
                const auto firstMoved = static_cast<std::size_t> (std::ceil (dragStart * rate / block));
                const auto [worst, worstAt] = worstFrom (r, 0);
                const auto [moved, movedAt] = worstFrom (r, firstMoved);
                const auto [stillWorst, stillAt] = worstFrom (least[1], 0);
                std::printf ("%-24s %7.0f %6d %8.3f %8.3f %8.3f %8.4f s %9.3f %8.4f s %8.3f %8.3f %8.4f s  %s\n", c.name, rate, block,
                             r.median, r.p99, worst, worstAt, moved, movedAt, least[1].median, stillWorst, stillAt,
                             r.worst <= 0.5 ? "met" : "NOT met");
                std::fflush (stdout);
            }
        }
    }
}

//==============================================================================
// Knob moves while notes ring (bench/KnobMove.h): what each move puts above 12 kHz, against the same
// render without it and the render with the new value from the start.

struct KnobMoveRow
{
    KnobMove move;
    bool hasTarget; // the move must stay within knobExcessTargetDb; otherwise only reported
};

constexpr KnobMoveTiming knobTiming { 0.5, 0.6, 1.5, true };
constexpr double knobExcessTargetDb = 6.0;

void printKnobMoves()
{
    const EngineParams concert = concertParams();
    // Both build a KnobMove at a default 48000 Hz and 512 samples without a target. They differ
    // only in whether the value jumps once or sweeps.
    auto step = [] (const char* name, float EngineParams::*field, float to, double rate = 48000.0, int block = 512,
                    bool target = false) { return KnobMoveRow { { name, field, to, false, rate, block }, target }; };
    auto sweep = [] (const char* name, float EngineParams::*field, float to, double rate = 48000.0, int block = 512,
                     bool target = false) { return KnobMoveRow { { name, field, to, true, rate, block }, target }; };
    const KnobMoveRow rows[] = {
        sweep ("volume", &EngineParams::volume, -24.0f, 48000.0, 512, true),
        sweep ("volume", &EngineParams::volume, -24.0f, 44100.0, 512, true),
        sweep ("volume", &EngineParams::volume, -24.0f, 48000.0, 64, true),
        step ("volume", &EngineParams::volume, -24.0f, 48000.0, 512, true),
        step ("reverb", &EngineParams::reverb, 1.0f, 48000.0, 512, true),
        step ("reverb", &EngineParams::reverb, 1.0f, 48000.0, 64, true),
        step ("reverb", &EngineParams::reverb, 1.0f, 192000.0, 64, true),
        sweep ("reverb", &EngineParams::reverb, 1.0f, 48000.0, 512, true),
        step ("resonance", &EngineParams::resonance, 1.0f, 48000.0, 512, true),
        step ("resonance", &EngineParams::resonance, 1.0f, 44100.0, 64, true),
        step ("resonance", &EngineParams::resonance, 1.0f, 192000.0, 64, true),
        sweep ("resonance", &EngineParams::resonance, 1.0f, 48000.0, 512, true),
        step ("width", &EngineParams::width, 0.0f, 48000.0, 512, true),
        sweep ("width", &EngineParams::width, 0.0f, 48000.0, 512, true),
        sweep ("room", &EngineParams::room, 1.0f),
        step ("room", &EngineParams::room, 1.0f),
        sweep ("decay", &EngineParams::decay, 2.0f),
        step ("decay", &EngineParams::decay, 2.0f),
        sweep ("spread", &EngineParams::spread, 2.0f),
        step ("spread", &EngineParams::spread, 0.0f),
        step ("tone", &EngineParams::tone, 1.0f),
        step ("variation", &EngineParams::variation, 0.0f),
        step ("roll speed", &EngineParams::rollSpeed, 1.5f),
        step ("vel curve", &EngineParams::velCurve, 1.0f),
        step ("stroke", &EngineParams::stroke, 1.0f),
        step ("damping", &EngineParams::damping, 1.0f),
        step ("eq low", &EngineParams::eqLow, 12.0f),
        step ("eq high", &EngineParams::eqHigh, 12.0f),
    };

    std::printf ("\nknob moves while a chord rings (MIDI");
    for (int note : knobChord)
        std::printf (" %d", note);
    std::printf (", velocity 100, struck at 0 s), Concert preset, one snapshot per block,\n"
                 "slices of at most %d samples: from %.1f s a knob is stepped from its Concert value to another, or\n"
                 "swept there and back over %.1f s (a new value every block). above 12 kHz = peak of the output\n"
                 "high-passed at 12 kHz (8th-order Butterworth) from %.1f s to %.1f s: with the move, without it,\n"
                 "and with the new value (a sweep's far end) from the start. excess = moved - unmoved;\n"
                 "noise = moved - the brighter of unmoved and new: what the move adds of its own.\n\n",
                 SantoorEngine::maxSliceSamples, knobTiming.moveStart, knobTiming.sweepSeconds, knobTiming.moveStart,
                 knobTiming.renderSeconds);
    std::printf ("%-10s %-7s %-13s %6s %5s %7s %7s %7s %7s %7s  %s\n", "knob", "move", "values", "rate", "block",
                 "moved", "unmoved", "new", "excess", "noise", "target: excess <= +6 dB");
    for (const auto& row : rows)
    {
        const KnobMove& move = row.move;
        // The peak above 12 kHz is taken only from the move's start on, as a sample index at the
        // move's rate.
        const auto from = static_cast<std::size_t> (knobTiming.moveStart * move.rate);
        auto peak = [&] (KnobRender render) {
            return peakAbove12kHzDb (renderKnobMove (move, knobTiming, render), move.rate, from);
        };
        const double moved = peak (KnobRender::moved);
        const double unmoved = peak (KnobRender::unmoved);
        const double atNew = peak (KnobRender::atNew);
        const double excess = moved - unmoved;
        // Compares against the brighter of the unmoved and new-value renders, so a value that is
        // brighter in itself is not charged to the move.
        const double noise = moved - std::max (unmoved, atNew);
        char values[32];
        std::snprintf (values, sizeof values, move.swept ? "%g <-> %g" : "%g -> %g",
                       static_cast<double> (concert.*move.field), static_cast<double> (move.to));
        std::printf ("%-10s %-7s %-13s %6.0f %5d %7.1f %7.1f %7.1f %+7.1f %+7.1f  ", move.name,
                     move.swept ? "swept" : "stepped", values, move.rate, move.block, moved, unmoved, atNew, excess, noise);
        // Example: moved -60, unmoved -70 and new -62 give excess 10 and noise 2. Since new −
        // unmoved = 8 > 6, the line reports that the new value alone misses the target.
        if (! row.hasTarget)
            std::printf ("reported\n");
        else if (excess <= knobExcessTargetDb)
            std::printf ("met\n");
        else if (noise <= knobExcessTargetDb && atNew - unmoved > knobExcessTargetDb)
            std::printf ("NOT met by the new value alone (%+.1f dB); the move adds %+.1f dB\n", atNew - unmoved, noise);
        else
            std::printf ("NOT met\n");
        std::fflush (stdout);
    }
    std::printf ("(peaks in dBFS, differences in dB)\n");
}

} // namespace

int main (int argc, char** argv)
{
    // The processor flushes denormals for every block; so does this thread, for good.
    const lyrelle::ScopedFlushDenormals flushDenormals;

    // A bad option or value exits with status 2 before anything is measured.
    Options options;
    if (! parseOptions (argc, argv, options))
        return 2;

    const double started = wallSeconds();
    std::printf ("engine_bench on %s, one thread, denormals flushed (FTZ/DAZ)\n", cpuName().c_str());
    std::printf ("driver: one setParameters per block, events at their sample positions, slices of at most %d samples,\n"
                 "        advanceRolls before each slice while the roll amount is >= %g (SantoorEngine::renderSlices)\n",
                 SantoorEngine::maxSliceSamples, static_cast<double> (SantoorEngine::minRollAmount));

    std::vector<TableRow> rows;
    std::vector<PeerRow> peers;

    if (options.table)
    {
        std::printf ("scale %.3g: ", options.scale);
        if (options.scale < 1.0)
            std::printf ("the played script is shortened to %.1f s of its %.0f s (--scale 1 plays it all)\n",
                         playedSeconds * options.scale, playedSeconds);
        else
            std::printf ("the played script runs %.1f s\n", playedSeconds * options.scale);

        std::printf ("\nscenarios:\n");
        for (Kind k : options.scenarios)
        {
            const auto s = makeScript (k, options.scale);
            std::printf ("  %-7s %5.1f s measured: %s\n", s.name.c_str(), s.seconds, s.description.c_str());
        }
        std::printf ("\nRTF = seconds of audio per second of CPU, from runs timed as a whole (the least of --repeat);\n"
                     "median/p99/worst = block CPU time / block budget, each block timed on its own, which adds\n"
                     "one reading of the thread clock (%.2f us here) to every block; active/struck = mean courses\n"
                     "per block; peak = output peak in dBFS\n\n",
                     1.0e6 * clockFloorSeconds());
        std::printf ("%-7s %7s %6s %8s %8s %8s %8s %7s %7s %8s\n", "scenario", "rate", "block", "RTF", "median",
                     "p99", "worst", "active", "struck", "peak");

        for (Kind k : options.scenarios)
        {
            const auto script = makeScript (k, options.scale);

            for (double rate : options.rates)
            {
                const auto events = eventsAtRate (script, rate);

                // The idle scenario rings its note out before timing, so it needs its own path.
                // The `continue` below skips the per-block path and the peer baseline for it.
                if (k == Kind::idle)
                {
                    // For each block size, engines that ring out alike: --repeat of them with every block
                    // timed (the least time of each block is kept), as many timed as a whole (the least is
                    // kept), all doing exactly the same. Every block size starts from the same moment, so
                    // each measures the same stretch of the body's and the room's tail.
                    double leadIn = 0.0;
                    std::unique_ptr<SantoorEngine> restProbe;
                    std::unique_ptr<EngineDriver> restDriver;
                    std::unique_ptr<BlockRunner> restRunner;
                    for (int block : options.blocks)
                    {
                        std::vector<std::unique_ptr<SantoorEngine>> engines;
                        std::vector<std::unique_ptr<EngineDriver>> drivers;
                        std::vector<std::unique_ptr<BlockRunner>> runners;
                        // Twice --repeat engines: the first half are timed block by block, the
                        // second half timed as a whole. All of them ring out with 64-sample
                        // blocks, so each reaches the same state whatever block size is measured
                        // next.
                        for (int n = 0; n < 2 * options.repeat; ++n)
                        {
                            engines.push_back (makeEngine (script, rate));
                            drivers.push_back (std::make_unique<EngineDriver> (*engines.back()));
                            runners.push_back (std::make_unique<BlockRunner> (*engines.back(), *drivers.back(), script, events, rate));
                            runners.back()->ringOut (64, static_cast<std::int64_t> (ringOutLimitSeconds * rate));
                        }
                        leadIn = static_cast<double> (runners.front()->position()) / rate;

                        std::vector<EngineResult> runs;
                        double whole = 0.0;
                        for (int n = 0; n < options.repeat; ++n)
                        {
                            // A few blocks untimed first: the other engines have just had the caches.
                            for (std::size_t r : { static_cast<std::size_t> (n), static_cast<std::size_t> (options.repeat + n) })
                                runners[r]->measureWhole (block, 0.02);
                            runs.push_back (runners[static_cast<std::size_t> (n)]->measure (block, script.seconds, nullptr));
                            const double seconds = runners[static_cast<std::size_t> (options.repeat + n)]->measureWhole (block, script.seconds);
                            whole = n == 0 ? seconds : std::min (whole, seconds);
                        }
                        TableRow row { k, rate, block, leastOfRuns (runs, block / rate) };
                        row.engine.wholeCpuSeconds = whole;
                        row.engine.leadInSeconds = leadIn;
                        printRow (row);
                        rows.push_back (row);
                        // Keeps the first engine of the first block size alive after its
                        // measurement. timeToRest then continues it to rest once every block size
                        // has been measured.
                        if (restProbe == nullptr)
                        {
                            restProbe = std::move (engines.front());
                            restDriver = std::move (drivers.front());
                            restRunner = std::move (runners.front());
                        }
                    }
                    std::printf ("        (rang out for %.1f s before measuring%s; at rest %s after the note)\n", leadIn,
                                 leadIn >= ringOutLimitSeconds - 0.01 ? ", cut at the limit: courses still active" : "",
                                 restProbe != nullptr ? timeToRest (*restProbe, *restRunner, rate).c_str() : "not measured");
                    continue;
                }

                // The peer comparison uses 64-sample blocks when they are in the list, and
                // otherwise the first block size given.
                const int compareBlock =
                    std::find (options.blocks.begin(), options.blocks.end(), 64) != options.blocks.end() ? 64 : options.blocks.front();
                std::vector<StrikeRecord> strikes;
                lyrelle::Tuning tuning {};
                int oversampling = 1;

                for (int block : options.blocks)
                {
                    auto engine = makeEngine (script, rate);
                    EngineDriver driver (*engine);
                    // Strikes are logged only for the compared block size, only when the peer
                    // runs, and never for silent, where nothing is struck.
                    const bool logging = options.peer && block == compareBlock && k != Kind::silent;
                    if (logging)
                    {
                        strikes.reserve (script.events.size() + static_cast<std::size_t> (64.0 * 16.0 * script.seconds) + 1024);
                        driver.setStrikeLog (&strikes);
                    }
                    BlockRunner runner (*engine, driver, script, events, rate);
                    // Only this first run has the strike log attached. The repeats use fresh
                    // engines and drivers without it.
                    std::vector<EngineResult> runs { runner.measure (block, script.seconds, nullptr) };
                    for (int again = 1; again < options.repeat; ++again)
                    {
                        auto fresh = makeEngine (script, rate);
                        EngineDriver freshDriver (*fresh);
                        BlockRunner freshRunner (*fresh, freshDriver, script, events, rate);
                        runs.push_back (freshRunner.measure (block, script.seconds, nullptr));
                    }
                    TableRow row { k, rate, block, leastOfRuns (runs, block / rate) };
                    row.engine.wholeCpuSeconds = measureWholeRuns (script, events, rate, block, options.repeat);
                    printRow (row);
                    rows.push_back (row);

                    if (logging)
                    {
                        tuning = engine->getTuning();
                        oversampling = engine->getOversampling();
                        peers.push_back ({ k, rate, block, row.engine, {} });
                    }
                }

                // Runs the peer only if this scenario and rate added a peer row. It uses the
                // strikes, tuning and oversampling taken from the logging engine.
                if (options.peer && ! peers.empty() && peers.back().kind == k && peers.back().rate == rate)
                {
                    // The peer plays as many host samples as the engine run rendered, rounded
                    // whole blocks included.
                    const auto samples = static_cast<std::int64_t> (std::llround (peers.back().engine.audioSeconds * rate));
                    peers.back().peer = runPeer (tuning, strikes, rate, oversampling, samples);
                }
            }
        }

        if (options.peer && ! peers.empty())
        {
            std::printf ("\npeer baseline: STK StifKarp (Debian libstk %s), one voice per course at the engine's internal rate\n"
                         "(2x host below 80 kHz), plucked at every note-on and roll strike of the engine run; a voice\n"
                         "counts as sounding from its pluck until it stays below -120 dB for 0.1 s.\n"
                         "load = CPU seconds per audio second, in %% of one core, per course or voice.\n"
                         "marginal = (engine load - idle load at the same rate and block) / active courses.\n\n",
                         "4.6.2");
            std::printf ("%-7s %7s %6s %10s %10s %10s %9s %7s %9s %9s %9s\n", "scenario", "rate", "block", "eng/struck",
                         "eng/active", "marginal", "stk/voice", "voices", "x struck", "x active", "x margin");
            for (const auto& p : peers)
            {
                const double engineLoad = p.engine.load();
                const double perStruck = p.engine.meanStruck > 0.0 ? engineLoad / p.engine.meanStruck : 0.0;
                const double perActive = p.engine.meanActive > 0.0 ? engineLoad / p.engine.meanActive : 0.0;
                // Stays at -1, printed as "-", unless an idle row exists at the same rate and
                // block size and courses were active.
                double marginal = -1.0;
                for (const auto& r : rows)
                    if (r.kind == Kind::idle && r.rate == p.rate && r.block == p.block && p.engine.meanActive > 0.0)
                        marginal = (engineLoad - r.engine.load()) / p.engine.meanActive;
                const double stk = p.peer.loadPerVoice();

                // How many times the STK voice's cost the engine figure is. It is 0 when either
                // side is missing.
                auto ratio = [&] (double x) { return stk > 0.0 && x > 0.0 ? x / stk : 0.0; };
                std::printf ("%-7s %7.0f %6d %9.3f%% %9.3f%% ", kindName (p.kind), p.rate, p.block, 100.0 * perStruck,
                             100.0 * perActive);
                if (marginal >= 0.0)
                    std::printf ("%9.3f%% ", 100.0 * marginal);
                else
                    std::printf ("%10s ", "-");
                std::printf ("%8.3f%% %7.1f %9.1f %9.1f ", 100.0 * stk, p.peer.meanVoices, ratio (perStruck), ratio (perActive));
                if (marginal >= 0.0)
                    std::printf ("%9.1f\n", ratio (marginal));
                else
                    std::printf ("%9s\n", "-");
            }
        }

        // Where the engine stands against the targets of the performance work.
        // The targets hold at 32-sample blocks as well as 64: a small buffer has no room to absorb a slow block.
        double worstSmall = -1.0, worstSmallRate = 0.0;
        int worstSmallBlock = 0;
        double played48 = -1.0;
        // Finds the worst block among runs of 64 samples or fewer, over every scenario and rate,
        // and the lowest RTF of the played script at 48000 Hz.
        for (const auto& r : rows)
        {
            if (r.block <= 64 && r.engine.worst > worstSmall)
            {
                worstSmall = r.engine.worst;
                worstSmallRate = r.rate;
                worstSmallBlock = r.block;
            }
            if (r.kind == Kind::played && r.rate == 48000.0)
                played48 = played48 < 0.0 ? r.engine.realTimeFactor() : std::min (played48, r.engine.realTimeFactor());
        }
        std::printf ("\ntargets (printed, not asserted):\n");
        printRestTargets (rows);
        if (worstSmall >= 0.0)
            std::printf ("  worst block of 64 samples or fewer over the measured scenarios and rates: %.3f of its budget "
                         "(%d-sample blocks at %.0f Hz); target <= 0.5: %s\n",
                         worstSmall, worstSmallBlock, worstSmallRate, worstSmall <= 0.5 ? "met" : "NOT met");
        else
            std::printf ("  no blocks of 64 samples or fewer measured\n");
        if (played48 >= 0.0)
            std::printf ("  played script at 48000 Hz, lowest RTF over the block sizes: %.1f; target >= 20: %s\n", played48,
                         played48 >= 20.0 ? "met" : "NOT met");
        else
            std::printf ("  played script at 48000 Hz not measured\n");
    }

    if (options.table && options.preparation)
        reportPreparation (options.rates, std::max (3, options.repeat));

    if (options.knobs)
        printKnobMoves();

    if (options.strikes)
    {
        // The machine's interruptions are printed first, so the strike figures can be read against
        // what the system takes from any block.
        printInterruptions (options.rates, options.blocks);
        printStrikeBlocks (options);
    }

    if (options.drag)
        printTuningDrag (options);

    if (! options.wavPath.empty())
    {
        // The WAV is always the played script at the current scale, whatever scenarios the table
        // ran. It renders through BlockRunner with 64-sample blocks and the capture attached.
        const auto script = makePlayed (playedSeconds * options.scale, Kind::played);
        const auto events = eventsAtRate (script, options.wavRate);
        auto engine = makeEngine (script, options.wavRate);
        EngineDriver driver (*engine);
        BlockRunner runner (*engine, driver, script, events, options.wavRate);
        WavCapture capture;
        const auto r = runner.measure (64, script.seconds, &capture);
        const bool ok = writeWav (options.wavPath, capture.interleaved, options.wavRate, options.wav16);
        std::printf ("\nwav: played script, %.1f s at %.0f Hz, 64-sample blocks, %s -> %s%s (RTF %.1f, peak %.1f dBFS)\n",
                     r.audioSeconds, options.wavRate, options.wav16 ? "16-bit PCM" : "32-bit float", options.wavPath.c_str(),
                     ok ? "" : " FAILED TO WRITE", r.realTimeFactor(), r.peak > 0.0 ? 20.0 * std::log10 (r.peak) : -999.0);
        // A failed write is already reported in the line above. It ends the program with status 1
        // and skips the wall-time line.
        if (! ok)
            return 1;
    }

    // Wall time from just after option parsing to here, covering every mode that ran.
    std::printf ("\nwall time %.1f s\n", wallSeconds() - started);
    return 0;
}
