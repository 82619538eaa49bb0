#include "engine/StereoConvolver.h"

#include "engine/Float4.h"

#include <algorithm>
#include <cstdint>

#if LYRELLE_FLOAT4_SSE2 && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LYRELLE_WIDE_LANES 1
#else
#define LYRELLE_WIDE_LANES 0
#endif

namespace lyrelle
{

namespace
{
// A spectrum of n real samples is n / 2 floats of real parts, then as many imaginary ones.
constexpr int binsPerGroup = 8; // the unit of the spread work: one wide vector of real parts, one of imaginary
constexpr int groupsPerSpectrum = StereoConvolver::blockSize / binsPerGroup;
constexpr int longGroups = StereoConvolver::longBlockSize / binsPerGroup;

// The head, y = sum of head[k] x[k] over k < 256 for both responses, where
// x[k] is the input of k samples ago. Sixteen partial sums per response, one
// for each k mod 16, each in the order of k, are added up at the end in a
// fixed order. The wide version below keeps exactly these sums and this
// order, so both give the same bits.
void headSums (const float* x, const float* headA, const float* headB, float& yA, float& yB)
{
    Float4 a0 = Float4::zero(), a1 = a0, a2 = a0, a3 = a0;
    Float4 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (int k = 0; k < StereoConvolver::blockSize; k += 16)
    {
        const Float4 x0 = Float4::load (x + k), x1 = Float4::load (x + k + 4);
        const Float4 x2 = Float4::load (x + k + 8), x3 = Float4::load (x + k + 12);
        a0 = a0 + Float4::load (headA + k) * x0;
        a1 = a1 + Float4::load (headA + k + 4) * x1;
        a2 = a2 + Float4::load (headA + k + 8) * x2;
        a3 = a3 + Float4::load (headA + k + 12) * x3;
        b0 = b0 + Float4::load (headB + k) * x0;
        b1 = b1 + Float4::load (headB + k + 4) * x1;
        b2 = b2 + Float4::load (headB + k + 8) * x2;
        b3 = b3 + Float4::load (headB + k + 12) * x3;
    }
    yA = ((a0 + a1) + (a2 + a3)).sum();
    yB = ((b0 + b1) + (b2 + b3)).sum();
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

template <bool assign>
void multiplyGroups (const float* hA, const float* hB, const float* x, float* sumA, float* sumB, int half, int first,
                     int end)
{
    PackedBin packed;
    if (first == 0)
        packed = PackedBin::multiply<assign> (hA, hB, x, sumA, sumB, half);

    for (int i = binsPerGroup * first; i < binsPerGroup * end; i += 4)
    {
        const int im = i + half;
        const Float4 xr = Float4::load (x + i), xi = Float4::load (x + im);

        const Float4 ar = Float4::load (hA + i), ai = Float4::load (hA + im);
        Float4 pr = ar * xr - ai * xi, pi = ar * xi + ai * xr;
        if (! assign)
        {
            pr = Float4::load (sumA + i) + pr;
            pi = Float4::load (sumA + im) + pi;
        }
        pr.store (sumA + i);
        pi.store (sumA + im);

        const Float4 br = Float4::load (hB + i), bi = Float4::load (hB + im);
        pr = br * xr - bi * xi;
        pi = br * xi + bi * xr;
        if (! assign)
        {
            pr = Float4::load (sumB + i) + pr;
            pi = Float4::load (sumB + im) + pi;
        }
        pr.store (sumB + i);
        pi.store (sumB + im);
    }

    if (first == 0)
        packed.store (sumA, sumB, half);
}

#if LYRELLE_WIDE_LANES
// Eight lanes where the processor has them (chosen at preparation): the same
// operations on every lane as above, twice as many lanes per instruction.

__attribute__ ((target ("avx"))) void headSumsWide (const float* x, const float* headA, const float* headB, float& yA,
                                                    float& yB)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
    for (int k = 0; k < StereoConvolver::blockSize; k += 16)
    {
        const __m256 x0 = _mm256_loadu_ps (x + k), x1 = _mm256_loadu_ps (x + k + 8);
        a0 = _mm256_add_ps (a0, _mm256_mul_ps (_mm256_loadu_ps (headA + k), x0));
        a1 = _mm256_add_ps (a1, _mm256_mul_ps (_mm256_loadu_ps (headA + k + 8), x1));
        b0 = _mm256_add_ps (b0, _mm256_mul_ps (_mm256_loadu_ps (headB + k), x0));
        b1 = _mm256_add_ps (b1, _mm256_mul_ps (_mm256_loadu_ps (headB + k + 8), x1));
    }
    // The low and high halves are the narrow version's first and second, and
    // third and fourth, partial sums.
    const __m128 a01 = _mm_add_ps (_mm256_castps256_ps128 (a0), _mm256_extractf128_ps (a0, 1));
    const __m128 a23 = _mm_add_ps (_mm256_castps256_ps128 (a1), _mm256_extractf128_ps (a1, 1));
    const __m128 b01 = _mm_add_ps (_mm256_castps256_ps128 (b0), _mm256_extractf128_ps (b0, 1));
    const __m128 b23 = _mm_add_ps (_mm256_castps256_ps128 (b1), _mm256_extractf128_ps (b1, 1));
    yA = Float4 { _mm_add_ps (a01, a23) }.sum();
    yB = Float4 { _mm_add_ps (b01, b23) }.sum();
}

template <bool assign>
__attribute__ ((target ("avx"))) void multiplyGroupsWide (const float* hA, const float* hB, const float* x, float* sumA,
                                                          float* sumB, int half, int first, int end)
{
    PackedBin packed;
    if (first == 0)
        packed = PackedBin::multiply<assign> (hA, hB, x, sumA, sumB, half);

    for (int i = binsPerGroup * first; i < binsPerGroup * end; i += 8)
    {
        const int im = i + half;
        const __m256 xr = _mm256_loadu_ps (x + i), xi = _mm256_loadu_ps (x + im);

        const __m256 ar = _mm256_loadu_ps (hA + i), ai = _mm256_loadu_ps (hA + im);
        __m256 pr = _mm256_sub_ps (_mm256_mul_ps (ar, xr), _mm256_mul_ps (ai, xi));
        __m256 pi = _mm256_add_ps (_mm256_mul_ps (ar, xi), _mm256_mul_ps (ai, xr));
        if (! assign)
        {
            pr = _mm256_add_ps (_mm256_loadu_ps (sumA + i), pr);
            pi = _mm256_add_ps (_mm256_loadu_ps (sumA + im), pi);
        }
        _mm256_storeu_ps (sumA + i, pr);
        _mm256_storeu_ps (sumA + im, pi);

        const __m256 br = _mm256_loadu_ps (hB + i), bi = _mm256_loadu_ps (hB + im);
        pr = _mm256_sub_ps (_mm256_mul_ps (br, xr), _mm256_mul_ps (bi, xi));
        pi = _mm256_add_ps (_mm256_mul_ps (br, xi), _mm256_mul_ps (bi, xr));
        if (! assign)
        {
            pr = _mm256_add_ps (_mm256_loadu_ps (sumB + i), pr);
            pi = _mm256_add_ps (_mm256_loadu_ps (sumB + im), pi);
        }
        _mm256_storeu_ps (sumB + i, pr);
        _mm256_storeu_ps (sumB + im, pi);
    }
    if (first == 0)
        packed.store (sumA, sumB, half);
}

bool processorHasWideLanes()
{
    return __builtin_cpu_supports ("avx");
}
#else
bool processorHasWideLanes()
{
    return false;
}
#endif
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
    auto loadBlock = [this] (const std::vector<float>& response, size_t begin, int length, const Fft& plan, float* out)
    {
        std::fill (longWindow.begin(), longWindow.end(), 0.0f);
        const size_t first = std::min (response.size(), begin);
        const size_t last = std::min (response.size(), begin + static_cast<size_t> (length));
        std::copy (response.begin() + static_cast<std::ptrdiff_t> (first), response.begin() + static_cast<std::ptrdiff_t> (last),
                   longWindow.begin());
        plan.forwardReal (longWindow.data(), out, longScratch.data());
    };

    auto loadResponse = [&] (const std::vector<float>& response, std::array<float, blockSize>& head, Spectra& spectra,
                             Spectra& longSpectra)
    {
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
    wideLanes = processorHasWideLanes();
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
#if LYRELLE_WIDE_LANES
    if (wideLanes)
        headSumsWide (recent, headA.data(), headB.data(), yA, yB);
    else
#endif
        headSums (recent, headA.data(), headB.data(), yA, yB);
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
#if LYRELLE_WIDE_LANES
    if (wideLanes)
    {
        multiplyGroupsWide<assign> (hA, hB, x, sumsA, sumsB, half, firstGroup, endGroup);
        return;
    }
#endif
    multiplyGroups<assign> (hA, hB, x, sumsA, sumsB, half, firstGroup, endGroup);
}

} // namespace lyrelle
