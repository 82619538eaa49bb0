#include "engine/StereoConvolver.h"

#include "engine/Simd.h"

#include <algorithm>
#include <cstdint>

namespace lyrelle
{

namespace
{
// A spectrum of n real samples is n / 2 floats of real parts, then as many imaginary ones.
constexpr int binsPerGroup = 8; // the unit of the spread work: one wide vector of real parts, one of imaginary
constexpr int groupsPerSpectrum = StereoConvolver::blockSize / binsPerGroup;
constexpr int longGroups = StereoConvolver::longBlockSize / binsPerGroup;

// The sixteen partial sums of the head (below) in four groups of four, added up
// as ((s0 + s1) + (s2 + s3)).sum() whatever the width of the lanes that hold them.
inline float sumOfPartials (const Float4 (&s)[4]) noexcept { return ((s[0] + s[1]) + (s[2] + s[3])).sum(); }

LYRELLE_AVX_TARGET inline float sumOfPartials (const Float8 (&s)[2]) noexcept
{
    return ((s[0].low() + s[0].high()) + (s[1].low() + s[1].high())).sum();
}

// The head, y = sum of head[k] x[k] over k < 256 for both responses, where
// x[k] is the input of k samples ago. Sixteen partial sums per response, one
// for each k mod 16, each in the order of k, are added up at the end in a
// fixed order: lanes of either width give the same bits.
template <typename Lanes>
void headSums (const float* x, const float* headA, const float* headB, float& yA, float& yB)
{
    constexpr int width = Lanes::width;
    constexpr int count = 16 / width;
    Lanes a[count], b[count];
    for (int j = 0; j < count; ++j)
        a[j] = b[j] = Lanes::zero();
    for (int k = 0; k < StereoConvolver::blockSize; k += 16)
    {
        Lanes xs[count];
        for (int j = 0; j < count; ++j)
            xs[j] = Lanes::load (x + k + width * j);
        for (int j = 0; j < count; ++j)
            a[j] = a[j] + Lanes::load (headA + k + width * j) * xs[j];
        for (int j = 0; j < count; ++j)
            b[j] = b[j] + Lanes::load (headB + k + width * j) * xs[j];
    }
    yA = sumOfPartials (a);
    yB = sumOfPartials (b);
}

// sum (+)= h x for the two responses, bin by bin over groups [first, end) of
// eight bins, both spectra read once; half is the number of bins. Bin 0
// carries two real bins, 0 and half, in its two parts: the complex product
// would mix them, so it is redone apart.
// Every bin is computed on its own, so lanes of any width give the same bits.
struct PackedBin
{
    float zeroA = 0.0f, nyquistA = 0.0f, zeroB = 0.0f, nyquistB = 0.0f;

    template <bool assign>
    static PackedBin multiply (const float* hA, const float* hB, const float* x, const float* sumA, const float* sumB,
                               int half)
    {
        PackedBin p { hA[0] * x[0], hA[half] * x[half], hB[0] * x[0], hB[half] * x[half] };
        if (! assign)
        {
            p.zeroA = sumA[0] + p.zeroA;
            p.nyquistA = sumA[half] + p.nyquistA;
            p.zeroB = sumB[0] + p.zeroB;
            p.nyquistB = sumB[half] + p.nyquistB;
        }
        return p;
    }

    void store (float* sumA, float* sumB, int half) const
    {
        sumA[0] = zeroA;
        sumA[half] = nyquistA;
        sumB[0] = zeroB;
        sumB[half] = nyquistB;
    }
};

template <typename Lanes, bool assign>
void multiplyGroups (const float* hA, const float* hB, const float* x, float* sumA, float* sumB, int half, int first,
                     int end)
{
    PackedBin packed;
    if (first == 0)
        packed = PackedBin::multiply<assign> (hA, hB, x, sumA, sumB, half);

    for (int i = binsPerGroup * first; i < binsPerGroup * end; i += Lanes::width)
    {
        const int im = i + half;
        const Lanes xr = Lanes::load (x + i), xi = Lanes::load (x + im);

        const Lanes ar = Lanes::load (hA + i), ai = Lanes::load (hA + im);
        Lanes pr = ar * xr - ai * xi, pi = ar * xi + ai * xr;
        if (! assign)
        {
            pr = Lanes::load (sumA + i) + pr;
            pi = Lanes::load (sumA + im) + pi;
        }
        pr.store (sumA + i);
        pi.store (sumA + im);

        const Lanes br = Lanes::load (hB + i), bi = Lanes::load (hB + im);
        pr = br * xr - bi * xi;
        pi = br * xi + bi * xr;
        if (! assign)
        {
            pr = Lanes::load (sumB + i) + pr;
            pi = Lanes::load (sumB + im) + pi;
        }
        pr.store (sumB + i);
        pi.store (sumB + im);
    }

    if (first == 0)
        packed.store (sumA, sumB, half);
}

// Eight lanes where the processor has them (chosen at preparation): the same
// kernels, inlined whole into functions built for AVX.
LYRELLE_AVX_TARGET __attribute__ ((flatten)) void headSumsWide (const float* x, const float* headA, const float* headB,
                                                                float& yA, float& yB)
{
    headSums<Float8> (x, headA, headB, yA, yB);
}

template <bool assign>
LYRELLE_AVX_TARGET __attribute__ ((flatten)) void multiplyGroupsWide (const float* hA, const float* hB, const float* x,
                                                                      float* sumA, float* sumB, int half, int first,
                                                                      int end)
{
    multiplyGroups<Float8, assign> (hA, hB, x, sumA, sumB, half, first, end);
}
} // namespace

void StereoConvolver::prepare (const std::vector<float>& responseA, const std::vector<float>& responseB)
{
    fft.prepareReal (fftSize);
    longFft.prepareReal (longFftSize);

    const size_t longest = std::max (responseA.size(), responseB.size());
    const int allPartitions = std::max (1, static_cast<int> ((longest + blockSize - 1) / blockSize));
    partitionCount = std::min (allPartitions, maxShortPartitions);
    longPartitionCount = longest > static_cast<size_t> (longStart)
                             ? static_cast<int> ((longest - longStart + longBlockSize - 1) / longBlockSize)
                             : 0;

    // A partition of a response in the layout of Fft::forwardReal: taps begin
    // to begin + length, zero-padded to twice the length and transformed. The
    // long window and scratch serve as the transform's input and scratch.
    longWindow.assign (longFftSize, 0.0f);
    longScratch.assign (2 * longFftSize, 0.0f);
    auto loadBlock = [this] (const std::vector<float>& response, size_t begin, int length, const Fft& plan, float* out) {
        std::fill (longWindow.begin(), longWindow.end(), 0.0f);
        const size_t first = std::min (response.size(), begin);
        const size_t last = std::min (response.size(), begin + static_cast<size_t> (length));
        std::copy (response.begin() + static_cast<std::ptrdiff_t> (first), response.begin() + static_cast<std::ptrdiff_t> (last),
                   longWindow.begin());
        plan.forwardReal (longWindow.data(), out, longScratch.data());
    };

    auto loadResponse = [&] (const std::vector<float>& response, std::array<float, blockSize>& head, Spectra& spectra,
                             Spectra& longSpectra) {
        head.fill (0.0f);
        std::copy_n (response.begin(), std::min (response.size(), static_cast<size_t> (blockSize)), head.begin());

        // Block 0 stays zero: those taps are applied directly from the head.
        spectra.assign (static_cast<size_t> (partitionCount) * fftSize, 0.0f);
        for (int k = 1; k < partitionCount; ++k)
            loadBlock (response, static_cast<size_t> (k) * blockSize, blockSize, fft,
                       spectra.data() + static_cast<size_t> (k) * fftSize);

        longSpectra.assign (static_cast<size_t> (longPartitionCount) * longFftSize, 0.0f);
        for (int q = 0; q < longPartitionCount; ++q)
            loadBlock (response, longStart + static_cast<size_t> (q) * longBlockSize, longBlockSize, longFft,
                       longSpectra.data() + static_cast<size_t> (q) * longFftSize);
    };

    loadResponse (responseA, headA, spectraA, longSpectraA);
    loadResponse (responseB, headB, spectraB, longSpectraB);

    inputSpectra.assign (static_cast<size_t> (partitionCount) * fftSize, 0.0f);
    longInputSpectra.assign (static_cast<size_t> (longPartitionCount) * longFftSize, 0.0f);
    for (Spectra* buffer : { &longCurrent, &longPrevious, &longTailA, &longTailB, &longNextTailA, &longNextTailB })
        buffer->assign (longBlockSize, 0.0f);
    for (Spectra* buffer : { &longSumA, &longSumB })
        buffer->assign (longFftSize, 0.0f);

    spreadGroups = std::max (0, partitionCount - 2) * groupsPerSpectrum;
    longStepCount = longPartitionCount > 0 ? 3 * longFft.realStepCount() + longPartitionCount : 0;
    // After this many zero inputs every window, spectrum, sum and tail has been
    // recomputed from zeros alone, transform scratch included.
    silenceHorizon = static_cast<std::int64_t> (partitionCount + 2) * blockSize
                     + (longPartitionCount > 0 ? static_cast<std::int64_t> (longPartitionCount + 3) * longBlockSize : 0);
    wideLanes = processorHasAvx();
    work.fill (0.0f);
    reset();
}

void StereoConvolver::reset()
{
    tailA.fill (0.0f);
    tailB.fill (0.0f);
    history.fill (0.0f);
    currentBlock.fill (0.0f);
    previousBlock.fill (0.0f);
    std::fill (inputSpectra.begin(), inputSpectra.end(), 0.0f);
    sumA.fill (0.0f);
    sumB.fill (0.0f);
    window.fill (0.0f);
    work.fill (0.0f);
    for (Spectra* buffer : { &longInputSpectra, &longCurrent, &longPrevious, &longTailA, &longTailB, &longNextTailA,
                             &longNextTailB, &longWindow, &longSumA, &longSumB, &longScratch })
        std::fill (buffer->begin(), buffer->end(), 0.0f);
    blockPos = 0;
    headPos = 0;
    newestSlot = 0;
    longPos = 0;
    newestLongSlot = 0;
    longStep = 0;
    silentInputs = silenceHorizon;
}

void StereoConvolver::processSample (float input, float& outA, float& outB)
{
    if (input == 0.0f)
    {
        if (silentInputs >= silenceHorizon)
        {
            outA = 0.0f;
            outB = 0.0f;
            skipSilence (1);
            return;
        }
        ++silentInputs;
    }
    else
    {
        silentInputs = 0;
    }

    history[static_cast<size_t> (headPos)] = input;
    history[static_cast<size_t> (headPos + blockSize)] = input;

    const float* recent = history.data() + headPos; // recent[k] is the input of k samples ago
    float yA, yB;
    if (wideLanes)
        headSumsWide (recent, headA.data(), headB.data(), yA, yB);
    else
        headSums<Float4> (recent, headA.data(), headB.data(), yA, yB);
    headPos = (headPos + blockSize - 1) & (blockSize - 1);

    outA = yA + tailA[static_cast<size_t> (blockPos)];
    outB = yB + tailB[static_cast<size_t> (blockPos)];
    currentBlock[static_cast<size_t> (blockPos)] = input;

    if (longPartitionCount > 0)
    {
        outA = outA + longTailA[static_cast<size_t> (longPos)];
        outB = outB + longTailB[static_cast<size_t> (longPos)];
        longCurrent[static_cast<size_t> (longPos)] = input;

        // This sample's share of the next long block's tail, on a fixed schedule.
        runLongSteps (static_cast<int> (static_cast<std::int64_t> (longStepCount) * (longPos + 1) / longBlockSize));
        if (++longPos == longBlockSize)
            finishLongBlock();
    }

    // This sample's share of the next block's older partitions, spread evenly
    // over all samples of the block but the last, which does the block end.
    if (spreadGroups > 0 && blockPos < blockSize - 1)
    {
        const auto total = static_cast<std::int64_t> (spreadGroups);
        accumulate (static_cast<int> (total * blockPos / (blockSize - 1)),
                    static_cast<int> (total * (blockPos + 1) / (blockSize - 1)));
    }

    if (++blockPos == blockSize)
        finishBlock();
}

void StereoConvolver::finishBlock()
{
    blockPos = 0;

    // With a single partition every tap is in the head and the tails stay zero.
    if (partitionCount <= 1)
    {
        previousBlock = currentBlock;
        return;
    }

    newestSlot = (newestSlot + 1) % partitionCount;
    float* slot = inputSpectra.data() + static_cast<size_t> (newestSlot) * fftSize;
    std::copy (previousBlock.begin(), previousBlock.end(), window.begin());
    std::copy (currentBlock.begin(), currentBlock.end(), window.begin() + blockSize);
    fft.forwardReal (window.data(), slot, work.data());
    previousBlock = currentBlock;

    // Partition 1 meets the window just completed.
    const float* hA = spectraA.data() + fftSize;
    const float* hB = spectraB.data() + fftSize;
    if (spreadGroups > 0)
        multiply<false> (hA, hB, slot, sumA.data(), sumB.data(), blockSize, 0, groupsPerSpectrum);
    else
        multiply<true> (hA, hB, slot, sumA.data(), sumB.data(), blockSize, 0, groupsPerSpectrum);

    // The second half of each inverse is the overlap-save result.
    fft.inverseReal (sumA.data(), tailA.data(), work.data(), blockSize);
    fft.inverseReal (sumB.data(), tailB.data(), work.data(), blockSize);
}

void StereoConvolver::runLongSteps (int endStep)
{
    // The window that the previous long block completed is transformed into
    // the newest slot; long partition q meets the window q long blocks older;
    // the inverses give the next long block's tails.
    const int transformSteps = longFft.realStepCount();
    float* slot = longInputSpectra.data() + static_cast<size_t> (newestLongSlot) * longFftSize;
    for (; longStep < endStep; ++longStep)
    {
        int step = longStep;
        if (step < transformSteps)
        {
            longFft.forwardRealStep (step, longWindow.data(), slot, longScratch.data());
            continue;
        }
        step -= transformSteps;
        if (step < longPartitionCount)
        {
            const int older = newestLongSlot - step;
            const int slotIndex = older >= 0 ? older : older + longPartitionCount;
            const size_t partition = static_cast<size_t> (step) * longFftSize;
            const float* x = longInputSpectra.data() + static_cast<size_t> (slotIndex) * longFftSize;
            if (step == 0)
                multiply<true> (longSpectraA.data() + partition, longSpectraB.data() + partition, x, longSumA.data(),
                                longSumB.data(), longBlockSize, 0, longGroups);
            else
                multiply<false> (longSpectraA.data() + partition, longSpectraB.data() + partition, x, longSumA.data(),
                                 longSumB.data(), longBlockSize, 0, longGroups);
            continue;
        }
        step -= longPartitionCount;
        if (step < transformSteps)
            longFft.inverseRealStep (step, longSumA.data(), longNextTailA.data(), longScratch.data(), longBlockSize);
        else
            longFft.inverseRealStep (step - transformSteps, longSumB.data(), longNextTailB.data(), longScratch.data(),
                                     longBlockSize);
    }
}

void StereoConvolver::finishLongBlock()
{
    longPos = 0;
    longStep = 0;
    std::swap (longTailA, longNextTailA);
    std::swap (longTailB, longNextTailB);
    std::copy (longPrevious.begin(), longPrevious.end(), longWindow.begin());
    std::copy (longCurrent.begin(), longCurrent.end(), longWindow.begin() + longBlockSize);
    std::swap (longPrevious, longCurrent);
    newestLongSlot = (newestLongSlot + 1) % longPartitionCount;
}

void StereoConvolver::skipSilence (int n) noexcept
{
    // Every buffer is zero, so only the positions move: the place of a sample
    // within its blocks decides how its output is rounded once inputs return.
    headPos = (headPos - n) & (blockSize - 1);
    blockPos += n;
    if (blockPos >= blockSize)
    {
        const int blocks = blockPos / blockSize;
        blockPos %= blockSize;
        if (partitionCount > 1)
            newestSlot = (newestSlot + blocks) % partitionCount;
    }
    if (longPartitionCount > 0)
    {
        longPos += n;
        if (longPos >= longBlockSize)
        {
            const int longBlocks = longPos / longBlockSize;
            longPos %= longBlockSize;
            newestLongSlot = (newestLongSlot + longBlocks) % longPartitionCount;
        }
        longStep = static_cast<int> (static_cast<std::int64_t> (longStepCount) * longPos / longBlockSize);
    }
}

void StereoConvolver::accumulate (int firstGroup, int endGroup)
{
    // Group u is in partition 2 + u / 32, which meets the input window
    // u / 32 blocks before the newest; partition 2 starts the sums afresh.
    for (int u = firstGroup; u < endGroup;)
    {
        const int behind = u / groupsPerSpectrum;
        const int first = u % groupsPerSpectrum;
        const int end = std::min (groupsPerSpectrum, first + (endGroup - u));
        const int slotIndex = newestSlot >= behind ? newestSlot - behind : newestSlot - behind + partitionCount;

        const size_t partition = static_cast<size_t> (behind + 2) * fftSize;
        const float* x = inputSpectra.data() + static_cast<size_t> (slotIndex) * fftSize;
        if (behind == 0)
            multiply<true> (spectraA.data() + partition, spectraB.data() + partition, x, sumA.data(), sumB.data(),
                            blockSize, first, end);
        else
            multiply<false> (spectraA.data() + partition, spectraB.data() + partition, x, sumA.data(), sumB.data(),
                             blockSize, first, end);
        u += end - first;
    }
}

template <bool assign>
void StereoConvolver::multiply (const float* hA, const float* hB, const float* x, float* sumsA, float* sumsB, int half,
                                int firstGroup, int endGroup)
{
    if (wideLanes)
        multiplyGroupsWide<assign> (hA, hB, x, sumsA, sumsB, half, firstGroup, endGroup);
    else
        multiplyGroups<Float4, assign> (hA, hB, x, sumsA, sumsB, half, firstGroup, endGroup);
}

} // namespace lyrelle
