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

    // The same two transforms in steps, for a caller that spreads one over
    // time: steps 0 to realStepCount() - 1, in order and with the same
    // arguments, give forwardReal's (inverseReal's) result bit for bit. The
    // scratch carries the transform from one step to the next.
    int realStepCount() const { return halfStageCount() + 2; }
    void forwardRealStep (int step, const float* input, float* spectrum, float* scratch) const;
    void inverseRealStep (int step, const float* spectrum, float* output, float* scratch, int first = 0) const;

    int size = 0;
    std::vector<int> bitReverse;
    std::vector<std::complex<float>> twiddles;

    // Twiddles of the real transforms, computed in double and stored real parts
    // apart from imaginary parts: e^(-2 pi i j / n) for j < n/2, then those of
    // each radix-4 stage. Empty unless the plan was made by prepareReal.
    std::vector<float> realTwiddles;

private:
    void transform (std::complex<float>* data, bool conjugateTwiddles) const;

    // The complex transform of n/2 points inside the real ones: radix-4 stages
    // of lengths n/2, n/8, ... and a last radix-2 stage when n/2 is an odd power
    // of two. Each reads `data` and writes `other` (both 2 x n/2 floats).
    int halfStageCount() const;
    void halfStage (int stage, const float* data, float* other) const;
    // The half of the real transforms' scratch that stage `stage` reads.
    float* stageHalf (float* scratch, int stage) const;

    // The real transforms' steps around the complex one.
    void splitEvenOdd (const float* input, float* scratch) const;
    void splitSpectrum (const float* result, float* spectrum) const;
    void mergeSpectrum (const float* spectrum, float* scratch) const;
    void interleaveResult (const float* result, float* output, int first) const;
};

} // namespace lyrelle
