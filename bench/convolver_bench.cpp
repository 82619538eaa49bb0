// Cost of the body convolution at the usual host rates: the mean per output
// sample (both convolvers, as the engine runs them) and the worst single
// sample, which is the one where a block ends and both convolvers run their
// partition sums and transforms. Prints figures only.

#include "engine/BodyResponse.h"
#include "engine/StereoConvolver.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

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
} // namespace

int main()
{
    std::printf ("body convolution, two convolvers per output sample (as in the engine)\n");
    std::printf ("%8s %5s %10s %10s %12s %12s %12s %12s %12s\n", "rate", "P", "period ns", "mean ns", "mean/period",
                 "burst ns", "burst/period", "worst ns", "worst/period");

    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        lyrelle::BodyResponse body;
        body.synthesise (rate);
        auto left = std::make_unique<lyrelle::StereoConvolver>();
        auto right = std::make_unique<lyrelle::StereoConvolver>();
        left->prepare (body.ll, body.lr);
        right->prepare (body.rl, body.rr);

        const size_t length = static_cast<size_t> (rate * 4.0);
        const std::vector<float> inL = noise (length, 1u), inR = noise (length, 2u);
        float ll = 0.0f, lr = 0.0f, rl = 0.0f, rr = 0.0f;
        double sink = 0.0;

        // Warm up caches and branch predictors over one second.
        for (size_t n = 0; n < length / 4; ++n)
        {
            left->processSample (inL[n], ll, lr);
            right->processSample (inR[n], rl, rr);
            sink += ll + lr + rl + rr;
        }

        // Mean: the whole run timed at once, so the clock's own cost stays out.
        const auto start = Clock::now();
        for (size_t n = 0; n < length; ++n)
        {
            left->processSample (inL[n], ll, lr);
            right->processSample (inR[n], rl, rr);
            sink += ll + lr + rl + rr;
        }
        const double meanNs = nanoseconds (Clock::now() - start) / static_cast<double> (length);

        // Worst: every sample timed on its own. The bursts fall on block ends;
        // their median is the typical burst, the maximum also catches whatever
        // the system did to the thread meanwhile.
        double worstNs = 0.0;
        std::vector<double> bursts;
        bursts.reserve (length / 256 + 1);
        for (size_t n = 0; n < length; ++n)
        {
            const bool blockEnd = left->blockPos == lyrelle::StereoConvolver::blockSize - 1;
            const auto t0 = Clock::now();
            left->processSample (inL[n], ll, lr);
            right->processSample (inR[n], rl, rr);
            const auto t1 = Clock::now();
            worstNs = std::max (worstNs, nanoseconds (t1 - t0));
            if (blockEnd)
                bursts.push_back (nanoseconds (t1 - t0));
            sink += ll + lr + rl + rr;
        }
        std::nth_element (bursts.begin(), bursts.begin() + static_cast<long> (bursts.size() / 2), bursts.end());
        const double burstNs = bursts[bursts.size() / 2];

        const double periodNs = 1.0e9 / rate;
        std::printf ("%8.0f %5d %10.1f %10.1f %12.4f %12.1f %12.2f %12.1f %12.2f\n", rate, left->partitionCount, periodNs,
                     meanNs, meanNs / periodNs, burstNs, burstNs / periodNs, worstNs, worstNs / periodNs);
        if (sink == 12345.678)
            std::printf ("#\n");
    }
    std::printf ("mean/period is the share of one core; burst/period (median block end) and worst/period\n"
                 "(slowest single sample) are how many sample periods one sample takes, which the host's\n"
                 "buffer must absorb.\n");
    return 0;
}
