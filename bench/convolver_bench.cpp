// Cost of the body convolution at the usual host rates, two convolvers per
// output sample as the engine runs them, for the straightforward convolver (the
// test oracle, "before") and the engine's (after):
// - mean: the whole run timed at once, per output sample;
// - worst sample: every sample timed on its own;
// - worst 64-sample block: every 64 samples timed together, against the
//   block's budget (64 sample periods), of which the target allows half.
// Each worst figure is given twice: "worst" is the largest, over the
// positions of a sample or block within the convolver's 2048-sample cycle, of
// the median cost at that position, which the system's interruptions do not
// move; "max" is the largest single cost seen, which they do. Every figure
// but the max ones is the least of three passes. Figures only.

#include "engine/BodyResponse.h"
#include "engine/StereoConvolver.h"
#include "tests/engine/ReferenceStereoConvolver.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The engine's convolver repeats its schedule every long block (its short blocks fit eight times).
constexpr int cycle = lyrelle::StereoConvolver::longBlockSize;
constexpr int hostBlock = 64;

std::vector<float> noise (size_t length, std::uint32_t seed)
{
    std::vector<float> v (length);
    for (float& x : v)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        x = static_cast<float> (seed >> 8) * (1.0f / 8388608.0f) - 1.0f;
    }
    return v;
}

double nanoseconds (Clock::duration d)
{
    return std::chrono::duration<double, std::nano> (d).count();
}

bool wideLanesHere()
{
    lyrelle::StereoConvolver probe;
    probe.prepare ({ 1.0f }, { 1.0f });
    return probe.wideLanes;
}

double median (std::vector<double> v)
{
    std::nth_element (v.begin(), v.begin() + static_cast<long> (v.size() / 2), v.end());
    return v[v.size() / 2];
}

struct Costs
{
    double meanNs = 0.0;
    double worstSampleNs = 0.0, maxSampleNs = 0.0;
    double worstBlockNs = 0.0, maxBlockNs = 0.0;
};

template <typename Convolver>
Costs measure (const lyrelle::BodyResponse& body, const std::vector<float>& inL, const std::vector<float>& inR,
               double& sink, bool narrow = false)
{
    auto left = std::make_unique<Convolver>();
    auto right = std::make_unique<Convolver>();
    left->prepare (body.ll, body.lr);
    right->prepare (body.rl, body.rr);
    if constexpr (std::is_same_v<Convolver, lyrelle::StereoConvolver>)
    {
        if (narrow)
            left->wideLanes = right->wideLanes = false;
    }

    const size_t length = inL.size();
    float ll = 0.0f, lr = 0.0f, rl = 0.0f, rr = 0.0f;
    auto step = [&] (size_t n) {
        left->processSample (inL[n], ll, lr);
        right->processSample (inR[n], rl, rr);
        sink += ll + lr + rl + rr;
    };

    // Warm up caches and branch predictors; length is a whole number of
    // cycles, so every pass below starts at the start of a cycle.
    for (size_t n = 0; n < length / 4; ++n)
        step (n);

    // Three passes of each kind, interleaved; the least of each figure is the
    // one least disturbed by the rest of the machine.
    Costs costs;
    costs.meanNs = costs.worstSampleNs = costs.worstBlockNs = 1.0e300;
    for (int pass = 0; pass < 3; ++pass)
    {
        const auto start = Clock::now();
        for (size_t n = 0; n < length; ++n)
            step (n);
        costs.meanNs = std::min (costs.meanNs, nanoseconds (Clock::now() - start) / static_cast<double> (length));

        std::vector<std::vector<double>> byPhase (cycle);
        for (size_t n = 0; n < length; ++n)
        {
            const auto t0 = Clock::now();
            step (n);
            const double ns = nanoseconds (Clock::now() - t0);
            byPhase[n % cycle].push_back (ns);
            costs.maxSampleNs = std::max (costs.maxSampleNs, ns);
        }
        double worstSample = 0.0;
        for (const auto& costsAtPhase : byPhase)
            worstSample = std::max (worstSample, median (costsAtPhase));
        costs.worstSampleNs = std::min (costs.worstSampleNs, worstSample);

        std::vector<std::vector<double>> blocksByPhase (cycle / hostBlock);
        for (size_t n = 0; n < length; n += hostBlock)
        {
            const auto t0 = Clock::now();
            for (size_t i = n; i < n + hostBlock; ++i)
                step (i);
            const double ns = nanoseconds (Clock::now() - t0);
            blocksByPhase[(n / hostBlock) % blocksByPhase.size()].push_back (ns);
            costs.maxBlockNs = std::max (costs.maxBlockNs, ns);
        }
        double worstBlock = 0.0;
        for (const auto& costsAtPhase : blocksByPhase)
            worstBlock = std::max (worstBlock, median (costsAtPhase));
        costs.worstBlockNs = std::min (costs.worstBlockNs, worstBlock);
    }
    return costs;
}
} // namespace

int main()
{
    std::printf ("body convolution, two convolvers per output sample (as in the engine)\n");
    std::printf ("before = the straightforward convolver (test oracle), after = the engine's as it runs here\n"
                 "(%s), after4 = the engine's held to four lanes (SSE2, what every x86-64 has)\n\n",
                 wideLanesHere() ? "eight lanes, AVX" : "four lanes, no AVX here");
    std::printf ("%7s %4s %6s %9s %8s | %12s %8s %10s | %11s %8s %10s\n", "rate", "P", "", "mean ns", "of core",
                 "worst smp ns", "periods", "max smp ns", "worst 64 us", "of half", "max 64 us");

    double sink = 0.0;
    struct Ratios
    {
        double rate, mean, sample, block;
    };
    std::vector<Ratios> ratios;

    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        lyrelle::BodyResponse body;
        body.synthesise (rate);
        const int blockSize = lyrelle::StereoConvolver::blockSize;
        const int partitions = static_cast<int> ((body.ll.size() + blockSize - 1) / blockSize);

        // About two seconds, a whole number of cycles.
        const size_t length = static_cast<size_t> (rate * 2.0) / cycle * cycle;
        const std::vector<float> inL = noise (length, 1u), inR = noise (length, 2u);

        const Costs before = measure<lyrelle::test::ReferenceStereoConvolver> (body, inL, inR, sink);
        const Costs after = measure<lyrelle::StereoConvolver> (body, inL, inR, sink);
        const Costs narrow = measure<lyrelle::StereoConvolver> (body, inL, inR, sink, true);

        const double periodNs = 1.0e9 / rate;
        const double halfBudgetNs = 0.5 * hostBlock * periodNs;
        for (const auto& [name, c] : { std::pair { "before", before }, std::pair { "after", after },
                                       std::pair { "after4", narrow } })
            std::printf ("%7.0f %4d %6s %9.1f %8.4f | %12.1f %8.2f %10.1f | %11.2f %8.3f %10.2f\n", rate, partitions, name,
                         c.meanNs, c.meanNs / periodNs, c.worstSampleNs, c.worstSampleNs / periodNs, c.maxSampleNs,
                         c.worstBlockNs / 1000.0, c.worstBlockNs / halfBudgetNs, c.maxBlockNs / 1000.0);
        ratios.push_back ({ rate, before.meanNs / after.meanNs, before.worstSampleNs / after.worstSampleNs,
                            before.worstBlockNs / after.worstBlockNs });
    }

    std::printf ("\nbefore/after (\"after\" as it runs here)\n%7s %8s %13s %13s\n", "rate", "mean",
                 "worst sample", "worst 64");
    for (const auto& r : ratios)
        std::printf ("%7.0f %7.1fx %12.1fx %12.1fx\n", r.rate, r.mean, r.sample, r.block);

    std::printf ("\nof core: mean cost over the sample period. periods: the worst sample in sample periods.\n"
                 "of half: the worst 64-sample block over half its budget (32 sample periods); above 1 misses.\n");
    if (sink == 12345.678)
        std::printf ("#\n");
    return 0;
}
