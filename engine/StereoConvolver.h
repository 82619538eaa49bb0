#pragma once

#include "engine/Fft.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace lyrelle
{

// Convolves one input with two impulse responses at once, with no latency, in
// three parts:
// - the head, taps 0 to 255, summed directly at every sample;
// - short partitions of 256 taps up to tap 4095, through 512-point overlap-save
//   transforms of real signals. Partitions 2 and later only meet input windows
//   that already exist, so their products are summed a slice per sample during
//   the block before; only partition 1, which meets the window the block
//   itself completes, and the three transforms wait for the block end;
// - long partitions of 2048 taps from tap 4096 on, through 4096-point
//   transforms. They begin two long blocks in, so the whole of a long block's
//   tail (the transform of the newest window, the products, the two inverse
//   transforms) is worked out during the long block before it, a step at a
//   time on a fixed schedule.
// A long partition costs an eighth of the products of the eight short ones it
// stands for, and its spectra are read once per 2048 samples instead of eight
// times: at high rates the spectra of a sweep over short partitions alone no
// longer fit the processor's cache. Every sample thus costs about the same.
//
// A run of zero inputs longer than everything the convolver remembers leaves
// every buffer zero; from then on the outputs are zero until an input is not,
// and the work is skipped (isSilent, skipSilence).
class StereoConvolver
{
public:
    static constexpr int blockSize = 256;
    static constexpr int fftSize = 2 * blockSize;
    static constexpr int longBlockSize = 2048;
    static constexpr int longFftSize = 2 * longBlockSize;
    // Taps from here on are the long partitions'; the head and the short ones
    // (partitionCount of them, block 0 being the head) hold the taps before.
    static constexpr int longStart = 2 * longBlockSize;
    static constexpr int maxShortPartitions = longStart / blockSize;

    // Storage on 64-byte boundaries, so that no vector load of a spectrum
    // straddles two cache lines.
    template <typename T>
    struct CacheLineAllocator
    {
        using value_type = T;
        static constexpr std::align_val_t alignment { 64 };

        CacheLineAllocator() = default;
        template <typename U>
        CacheLineAllocator (const CacheLineAllocator<U>&) noexcept
        {
        }
        T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), alignment)); }
        void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, alignment); }
        template <typename U>
        bool operator== (const CacheLineAllocator<U>&) const noexcept
        {
            return true;
        }
        template <typename U>
        bool operator!= (const CacheLineAllocator<U>&) const noexcept
        {
            return false;
        }
    };
    using Spectra = std::vector<float, CacheLineAllocator<float>>;

    // Loads both responses (any lengths) and clears the signal state. Allocates.
    void prepare (const std::vector<float>& responseA, const std::vector<float>& responseB);

    // Consumes one input sample and writes (not adds) the next output of each
    // response. Never allocates.
    void processSample (float input, float& outA, float& outB);

    // Silences the signal state; the loaded responses stay.
    void reset();

    // True once the zero inputs run longer than anything the convolver
    // remembers: every buffer is zero, and so is every output until an input
    // is not. processSample then skips its work.
    bool isSilent() const noexcept { return silentInputs >= silenceHorizon; }

    // While isSilent(): the same as n calls of processSample with input 0,
    // whose outputs are all 0, without the calls.
    void skipSilence (int n) noexcept;

    Fft fft;
    Fft longFft;
    int partitionCount = 1; // short partitions, block 0 (the head) included
    int longPartitionCount = 0;
    int blockPos = 0;
    int headPos = 0;
    int newestSlot = 0;
    int longPos = 0;        // position within the current long block
    int newestLongSlot = 0; // slot of longInputSpectra that the current long block's work fills
    int longStep = 0;       // the next step of that work
    // Zero inputs in a row, and how many of them leave every buffer zero (set
    // by prepare; any larger horizon is as exact, it only skips less).
    std::int64_t silentInputs = 0;
    std::int64_t silenceHorizon = 0;

    alignas (64) std::array<float, blockSize> headA {};
    alignas (64) std::array<float, blockSize> headB {};
    std::array<float, blockSize> tailA {};
    std::array<float, blockSize> tailB {};
    // The last 256 inputs, each stored at p and p + 256, written downwards, so
    // that history[headPos + k] is always the input of k samples ago.
    alignas (64) std::array<float, 2 * blockSize> history {};
    std::array<float, blockSize> currentBlock {};
    std::array<float, blockSize> previousBlock {};

    // partitionCount spectra of fftSize floats each, in the layout of
    // Fft::forwardReal.
    Spectra spectraA;
    Spectra spectraB;
    Spectra inputSpectra;

    // The spectra of the next block's tails, partitions 2 and later summed so
    // far during the current block.
    alignas (64) std::array<float, fftSize> sumA {};
    alignas (64) std::array<float, fftSize> sumB {};

    // Transform scratch, and the window of the last two blocks.
    alignas (64) std::array<float, 2 * fftSize> work {};
    alignas (64) std::array<float, fftSize> window {};

    // The long partitions, longPartitionCount spectra of longFftSize floats
    // each, and their frequency-domain delay line.
    Spectra longSpectraA;
    Spectra longSpectraB;
    Spectra longInputSpectra;
    // Long-block buffers, each longBlockSize floats: the inputs of the current
    // and of the previous long block, and the long tails of the current block
    // and of the next (being worked out).
    Spectra longCurrent, longPrevious;
    Spectra longTailA, longTailB, longNextTailA, longNextTailB;
    // longFftSize floats each: the window being transformed, the sums of the
    // next block's products; 2 x longFftSize: the scratch of the transforms.
    Spectra longWindow, longSumA, longSumB, longScratch;

    // Whether the head and the products run eight lanes wide (AVX) rather than
    // four: set by prepare from what the processor has. Both give the same bits.
    bool wideLanes = false;

private:
    // The products of partitions 2 to partitionCount - 1 in groups of eight
    // bins, partition by partition: the work spread over each block.
    int spreadGroups = 0;

    // The steps of a long block's work: the forward transform's, one per long
    // partition, then each inverse transform's; longStepCount in all, spread
    // evenly over the long block's samples.
    int longStepCount = 0;

    void accumulate (int firstGroup, int endGroup);
    void finishBlock();
    void runLongSteps (int endStep);
    void finishLongBlock();

    template <bool assign>
    void multiply (const float* hA, const float* hB, const float* x, float* sumA, float* sumB, int half,
                   int firstGroup, int endGroup);
};

} // namespace lyrelle
