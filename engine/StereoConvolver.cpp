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
constexpr int halfSpectrum = StereoConvolver::blockSize; // floats of real parts, then as many imaginary ones
constexpr int binsPerGroup = 8; // the unit of the spread work: one wide vector of real parts, one of imaginary
constexpr int groupsPerSpectrum = halfSpectrum / binsPerGroup;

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
// eight bins, both spectra read once. Bin 0 carries two real bins, 0 and 256,
// in its two parts: the complex product would mix them, so it is redone apart.
// Every bin is computed on its own, so lanes of any width give the same bits.
struct PackedBin
{
    float zeroA = 0.0f, nyquistA = 0.0f, zeroB = 0.0f, nyquistB = 0.0f;

    template <bool assign>
    static PackedBin multiply (const float* hA, const float* hB, const float* x, const float* sumA, const float* sumB)
    {
        PackedBin p { hA[0] * x[0], hA[halfSpectrum] * x[halfSpectrum], hB[0] * x[0], hB[halfSpectrum] * x[halfSpectrum] };
        if (! assign)
        {
            p.zeroA = sumA[0] + p.zeroA;
            p.nyquistA = sumA[halfSpectrum] + p.nyquistA;
            p.zeroB = sumB[0] + p.zeroB;
            p.nyquistB = sumB[halfSpectrum] + p.nyquistB;
        }
        return p;
    }

    void store (float* sumA, float* sumB) const
    {
        sumA[0] = zeroA;
        sumA[halfSpectrum] = nyquistA;
        sumB[0] = zeroB;
        sumB[halfSpectrum] = nyquistB;
    }
};

template <bool assign>
void multiplyGroups (const float* hA, const float* hB, const float* x, float* sumA, float* sumB, int first, int end)
{
    PackedBin packed;
    if (first == 0)
        packed = PackedBin::multiply<assign> (hA, hB, x, sumA, sumB);

    for (int i = binsPerGroup * first; i < binsPerGroup * end; i += 4)
    {
        const int im = i + halfSpectrum;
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
        packed.store (sumA, sumB);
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
                                                          float* sumB, int first, int end)
{
    PackedBin packed;
    if (first == 0)
        packed = PackedBin::multiply<assign> (hA, hB, x, sumA, sumB);

    for (int i = binsPerGroup * first; i < binsPerGroup * end; i += 8)
    {
        const int im = i + halfSpectrum;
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
        packed.store (sumA, sumB);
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

    const size_t longest = std::max (responseA.size(), responseB.size());
    partitionCount = std::max (1, static_cast<int> ((longest + blockSize - 1) / blockSize));
    const size_t spectraSize = static_cast<size_t> (partitionCount) * fftSize;

    auto loadResponse = [this, spectraSize] (const std::vector<float>& response, std::array<float, blockSize>& head,
                                             Spectra& spectra)
    {
        head.fill (0.0f);
        std::copy_n (response.begin(), std::min (response.size(), static_cast<size_t> (blockSize)), head.begin());

        // Block 0 stays zero: those taps are applied directly from the head.
        spectra.assign (spectraSize, 0.0f);
        for (int k = 1; k < partitionCount; ++k)
        {
            window.fill (0.0f);
            const size_t begin = std::min (response.size(), static_cast<size_t> (k) * blockSize);
            const size_t end = std::min (response.size(), begin + blockSize);
            std::copy (response.begin() + static_cast<std::ptrdiff_t> (begin),
                       response.begin() + static_cast<std::ptrdiff_t> (end), window.begin());
            fft.forwardReal (window.data(), spectra.data() + static_cast<size_t> (k) * fftSize, work.data());
        }
    };

    loadResponse (responseA, headA, spectraA);
    loadResponse (responseB, headB, spectraB);

    inputSpectra.assign (spectraSize, 0.0f);
    spreadGroups = std::max (0, partitionCount - 2) * groupsPerSpectrum;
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
    blockPos = 0;
    headPos = 0;
    newestSlot = 0;
}

void StereoConvolver::processSample (float input, float& outA, float& outB)
{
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

    // This sample's share of the next block's older partitions, spread evenly
    // over all samples of the block but the last, which does the block end.
    if (spreadGroups > 0 && blockPos < blockSize - 1)
    {
        const auto total = static_cast<std::int64_t> (spreadGroups);
        accumulate (static_cast<int> (total * blockPos / (blockSize - 1)),
                    static_cast<int> (total * (blockPos + 1) / (blockSize - 1)));
    }

    if (++blockPos < blockSize)
        return;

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
        multiply<false> (hA, hB, slot, 0, groupsPerSpectrum);
    else
        multiply<true> (hA, hB, slot, 0, groupsPerSpectrum);

    // The second half of each inverse is the overlap-save result.
    fft.inverseReal (sumA.data(), tailA.data(), work.data(), blockSize);
    fft.inverseReal (sumB.data(), tailB.data(), work.data(), blockSize);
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
            multiply<true> (spectraA.data() + partition, spectraB.data() + partition, x, first, end);
        else
            multiply<false> (spectraA.data() + partition, spectraB.data() + partition, x, first, end);
        u += end - first;
    }
}

template <bool assign>
void StereoConvolver::multiply (const float* hA, const float* hB, const float* x, int firstGroup, int endGroup)
{
#if LYRELLE_WIDE_LANES
    if (wideLanes)
    {
        multiplyGroupsWide<assign> (hA, hB, x, sumA.data(), sumB.data(), firstGroup, endGroup);
        return;
    }
#endif
    multiplyGroups<assign> (hA, hB, x, sumA.data(), sumB.data(), firstGroup, endGroup);
}

} // namespace lyrelle
