#pragma once

#include <complex>
#include <vector>

namespace lyrelle
{

// Radix-2 complex transform of single-precision data with precomputed
// bit-reversal and twiddle tables. Preparing allocates; transforming does not.
class Fft
{
public:
    // Builds the plan for length n (a power of two), reusing the tables' storage.
    void prepare (int n);

    // In place over `size` elements. The inverse includes the division by n.
    void forward (std::complex<float>* data) const;
    void inverse (std::complex<float>* data) const;

    int size = 0;
    std::vector<int> bitReverse;
    std::vector<std::complex<float>> twiddles;

private:
    void transform (std::complex<float>* data, bool conjugateTwiddles) const;
};

} // namespace lyrelle
