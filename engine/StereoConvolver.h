#pragma once

#include "engine/Fft.h"

#include <array>
#include <complex>
#include <vector>

namespace lyrelle
{

// Convolves one input with two impulse responses at once, with no latency:
// the first 256 taps directly, every later 256-tap partition through 512-point
// overlap-save transforms computed once per block and read during the next.
class StereoConvolver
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

} // namespace lyrelle
