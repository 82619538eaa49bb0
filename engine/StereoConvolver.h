#pragma once

#include "engine/Fft.h"

#include <array>
#include <cstddef>
#include <new>
#include <vector>

namespace lyrelle
{

// Convolves one input with two impulse responses at once, with no latency:
// the first 256 taps directly, every later 256-tap partition through 512-point
// overlap-save transforms of real signals. The tail a block needs is ready
// when it starts: partitions 2 and later only meet input windows that already
// exist, so their products are summed a slice per sample during the block
// before; only partition 1, which meets the window the block itself completes,
// and the three transforms wait for the block end. Every sample thus costs
// about the same, and the block end little more.
class StereoConvolver
{
public:
    static constexpr int blockSize = 256;
    static constexpr int fftSize = 2 * blockSize;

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

    Fft fft;
    int partitionCount = 1;
    int blockPos = 0;
    int headPos = 0;
    int newestSlot = 0;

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

    // Whether the head and the products run eight lanes wide (AVX) rather than
    // four: set by prepare from what the processor has. Both give the same bits.
    bool wideLanes = false;

private:
    // The products of partitions 2 to partitionCount - 1 in groups of eight
    // bins, partition by partition: the work spread over each block.
    int spreadGroups = 0;

    void accumulate (int firstGroup, int endGroup);

    template <bool assign>
    void multiply (const float* hA, const float* hB, const float* x, int firstGroup, int endGroup);
};

} // namespace lyrelle
