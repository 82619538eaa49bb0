#pragma once

#include <complex>
#include <vector>

namespace lyrelle
{

// Radix-2 complex transform of single-precision data with precomputed
// bit-reversal and twiddle tables, and a faster transform of real signals for
// the convolver. Preparing allocates; transforming does not.
class Fft
{
public:
    // Builds the plan for length n (a power of two), reusing the tables' storage.
    void prepare (int n);

    // In place over `size` elements. The inverse includes the division by n.
    void forward (std::complex<float>* data) const;
    void inverse (std::complex<float>* data) const;

    // prepare(n) and, in addition, the tables of the real transforms; n >= 32.
    void prepareReal (int n);

    // Transforms of n = size real samples through one complex transform of
    // n/2 points, four lanes at a time; plans made by prepareReal only. A
    // spectrum is n floats: the real parts of bins 0 to n/2 - 1, then their
    // imaginary parts, with the (real) bin n/2 in place of the imaginary part
    // of bin 0, which is always 0. Neither allocates; `scratch` holds 2n floats
    // and must not overlap the other arguments.
    void forwardReal (const float* input, float* spectrum, float* scratch) const;

    // The inverse, including the division by n, of a spectrum in that layout.
    // Writes samples first to n - 1 of the result to output[0 ..]; first is a
    // multiple of 8, so a caller may take only the end of the result.
    void inverseReal (const float* spectrum, float* output, float* scratch, int first = 0) const;

    int size = 0;
    std::vector<int> bitReverse;
    std::vector<std::complex<float>> twiddles;

    // Twiddles of the real transforms, computed in double and stored real parts
    // apart from imaginary parts: e^(-2 pi i j / n) for j < n/2, then those of
    // each radix-4 stage. Empty unless the plan was made by prepareReal.
    std::vector<float> realTwiddles;

private:
    void transform (std::complex<float>* data, bool conjugateTwiddles) const;
    const float* halfTransform (float* data, float* other) const;
};

} // namespace lyrelle
