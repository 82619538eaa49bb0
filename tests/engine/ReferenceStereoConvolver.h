#pragma once

#include "engine/Fft.h"

#include <algorithm>
#include <array>
#include <complex>
#include <vector>

namespace lyrelle::test
{

// The straightforward body convolver, kept as the oracle for the fast one:
// the first 256 taps summed directly, every later 256-tap partition through
// 512-point complex overlap-save transforms, all of them at once when a block
// ends. Its outputs are what the fast convolver must reproduce within float
// rounding. Header-only so that benchmarks can compile it too.
class ReferenceStereoConvolver
{
public:
    static constexpr int blockSize = 256;
    static constexpr int fftSize = 2 * blockSize;

    // Loads both responses (any lengths) and clears the signal state. Allocates.
    void prepare (const std::vector<float>& responseA, const std::vector<float>& responseB);

    // Consumes one input sample and writes (not adds) the next output of each
    // response. Never allocates.
    void processSample (float input, float& outA, float& outB);

    // Silences the signal state; the loaded responses stay.
    void reset();

    Fft fft;
    int partitionCount = 1;
    int blockPos = 0;
    int headPos = 0;
    int newestSlot = 0;

    std::array<float, blockSize> headA {};
    std::array<float, blockSize> headB {};
    std::array<float, blockSize> tailA {};
    std::array<float, blockSize> tailB {};
    std::array<float, 2 * blockSize> history {};
    std::array<float, blockSize> currentBlock {};
    std::array<float, blockSize> previousBlock {};

    // partitionCount blocks of fftSize bins each.
    std::vector<std::complex<float>> spectraA;
    std::vector<std::complex<float>> spectraB;
    std::vector<std::complex<float>> inputSpectra;

    std::array<std::complex<float>, fftSize> work {};

private:
    void accumulateTail (const std::vector<std::complex<float>>& spectra, std::array<float, blockSize>& tail);
};

inline void ReferenceStereoConvolver::prepare (const std::vector<float>& responseA, const std::vector<float>& responseB)
{
    fft.prepare (fftSize);

    const size_t longest = std::max (responseA.size(), responseB.size());
    partitionCount = std::max (1, static_cast<int> ((longest + blockSize - 1) / blockSize));
    const size_t spectraSize = static_cast<size_t> (partitionCount) * fftSize;

    auto loadResponse = [this, spectraSize] (const std::vector<float>& response,
                                             std::array<float, blockSize>& head,
                                             std::vector<std::complex<float>>& spectra) {
        head.fill (0.0f);
        std::copy_n (response.begin(), std::min (response.size(), static_cast<size_t> (blockSize)), head.begin());

        // Block 0 stays zero: those taps are applied directly from the head.
        spectra.assign (spectraSize, {});
        for (int k = 1; k < partitionCount; ++k)
        {
            std::complex<float>* block = spectra.data() + static_cast<size_t> (k) * fftSize;
            const size_t first = static_cast<size_t> (k) * blockSize;
            for (size_t i = 0; i < static_cast<size_t> (blockSize) && first + i < response.size(); ++i)
                block[i] = { response[first + i], 0.0f };
            fft.forward (block);
        }
    };

    loadResponse (responseA, headA, spectraA);
    loadResponse (responseB, headB, spectraB);

    inputSpectra.assign (spectraSize, {});
    work.fill ({});
    reset();
}

inline void ReferenceStereoConvolver::reset()
{
    tailA.fill (0.0f);
    tailB.fill (0.0f);
    history.fill (0.0f);
    currentBlock.fill (0.0f);
    previousBlock.fill (0.0f);
    std::fill (inputSpectra.begin(), inputSpectra.end(), std::complex<float> {});
    blockPos = 0;
    headPos = 0;
    newestSlot = 0;
}

inline void ReferenceStereoConvolver::processSample (float input, float& outA, float& outB)
{
    // Each input is kept twice so that the last 256 lie contiguously at
    // history[headPos + 1 .. headPos + 256], oldest first.
    history[static_cast<size_t> (headPos)] = input;
    history[static_cast<size_t> (headPos + blockSize)] = input;

    const float* recent = history.data() + headPos + 1; // recent[i] is the input of 255 - i samples ago
    float yA = 0.0f;
    float yB = 0.0f;
    for (int k = blockSize - 1; k >= 0; --k)
    {
        const float x = recent[blockSize - 1 - k];
        yA += headA[static_cast<size_t> (k)] * x;
        yB += headB[static_cast<size_t> (k)] * x;
    }
    headPos = (headPos + 1) & (blockSize - 1);

    outA = yA + tailA[static_cast<size_t> (blockPos)];
    outB = yB + tailB[static_cast<size_t> (blockPos)];

    currentBlock[static_cast<size_t> (blockPos)] = input;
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
    std::complex<float>* slot = inputSpectra.data() + static_cast<size_t> (newestSlot) * fftSize;
    for (int i = 0; i < blockSize; ++i)
    {
        slot[i] = { previousBlock[static_cast<size_t> (i)], 0.0f };
        slot[i + blockSize] = { currentBlock[static_cast<size_t> (i)], 0.0f };
    }
    fft.forward (slot);
    previousBlock = currentBlock;

    accumulateTail (spectraA, tailA);
    accumulateTail (spectraB, tailB);
}

inline void ReferenceStereoConvolver::accumulateTail (const std::vector<std::complex<float>>& spectra, std::array<float, blockSize>& tail)
{
    work.fill ({});
    float* w = reinterpret_cast<float*> (work.data());

    // Partition k meets the input window k - 1 blocks back.
    int slotIndex = newestSlot;
    for (int k = 1; k < partitionCount; ++k)
    {
        const float* h = reinterpret_cast<const float*> (spectra.data() + static_cast<size_t> (k) * fftSize);
        const float* x = reinterpret_cast<const float*> (inputSpectra.data() + static_cast<size_t> (slotIndex) * fftSize);
        for (int m = 0; m < 2 * fftSize; m += 2)
        {
            const float re = h[m] * x[m] - h[m + 1] * x[m + 1];
            const float im = h[m] * x[m + 1] + h[m + 1] * x[m];
            w[m] += re;
            w[m + 1] += im;
        }
        slotIndex = slotIndex == 0 ? partitionCount - 1 : slotIndex - 1;
    }

    fft.inverse (work.data());
    for (int j = 0; j < blockSize; ++j)
        tail[static_cast<size_t> (j)] = work[static_cast<size_t> (blockSize + j)].real();
}

} // namespace lyrelle::test
