#include "engine/Fft.h"

#include "engine/MathConstants.h"
#include "engine/Simd.h"

#include <cmath>
#include <utility>

namespace lyrelle
{

namespace
{
// Written out rather than std::complex's operator*, which takes a slow
// NaN-recovery path without -ffast-math; for finite values the result is the same.
inline std::complex<float> multiply (std::complex<float> a, std::complex<float> b)
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}
} // namespace

void Fft::prepare (int n)
{
    size = n;
    const int bits = static_cast<int> (std::log2 (static_cast<double> (n)));

    bitReverse.resize (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            if ((i >> b) & 1)
                reversed |= 1 << (bits - 1 - b);
        bitReverse[static_cast<size_t> (i)] = reversed;
    }

    twiddles.resize (static_cast<size_t> (n / 2));
    for (int k = 0; k < n / 2; ++k)
    {
        const float theta = static_cast<float> (-2.0 * pi * k / n);
        twiddles[static_cast<size_t> (k)] = { std::cos (theta), std::sin (theta) };
    }
    realTwiddles.clear();
}

void Fft::prepareReal (int n)
{
    prepare (n);
    if (n < 32)
        return;

    // The real transforms run a complex transform of half = n/2 points in
    // radix-4 stages of lengths half, half/4, ... down to 4 or 2. Each radix-4
    // stage of length L has a table of e^(-2 pi i k p / L) for k = 1, 2, 3 and
    // p < L/4; the split into a real spectrum uses e^(-2 pi i j / n), j < half.
    const int half = n / 2;
    size_t total = 2 * static_cast<size_t> (half);
    for (int length = half; length >= 4; length /= 4)
        total += 6 * static_cast<size_t> (length / 4);
    realTwiddles.resize (total);

    float* table = realTwiddles.data();
    for (int j = 0; j < half; ++j)
    {
        const double theta = -2.0 * pi * j / n;
        table[j] = static_cast<float> (std::cos (theta));
        table[half + j] = static_cast<float> (std::sin (theta));
    }
    table += 2 * half;
    for (int length = half; length >= 4; length /= 4)
    {
        const int quarter = length / 4;
        for (int k = 1; k <= 3; ++k)
        {
            for (int p = 0; p < quarter; ++p)
            {
                const double theta = -2.0 * pi * k * p / length;
                table[p] = static_cast<float> (std::cos (theta));
                table[quarter + p] = static_cast<float> (std::sin (theta));
            }
            table += 2 * quarter;
        }
    }
}

void Fft::forward (std::complex<float>* data) const
{
    transform (data, false);
}

void Fft::inverse (std::complex<float>* data) const
{
    transform (data, true);
    const float scale = 1.0f / static_cast<float> (size);
    for (int i = 0; i < size; ++i)
        data[i] = { data[i].real() * scale, data[i].imag() * scale };
}

void Fft::transform (std::complex<float>* data, bool conjugateTwiddles) const
{
    const int n = size;
    for (int i = 0; i < n; ++i)
    {
        const int j = bitReverse[static_cast<size_t> (i)];
        if (i < j)
            std::swap (data[i], data[j]);
    }

    for (int len = 2; len <= n; len *= 2)
    {
        const int half = len / 2;
        const int stride = n / len;
        for (int s = 0; s < n; s += len)
        {
            for (int j = 0; j < half; ++j)
            {
                std::complex<float> w = twiddles[static_cast<size_t> (j * stride)];
                if (conjugateTwiddles)
                    w = { w.real(), -w.imag() };
                const std::complex<float> t = multiply (w, data[s + j + half]);
                const std::complex<float> u = data[s + j];
                data[s + j] = { u.real() + t.real(), u.imag() + t.imag() };
                data[s + j + half] = { u.real() - t.real(), u.imag() - t.imag() };
            }
        }
    }
}

//==============================================================================
// Real transforms. A Stockham transform, radix 4, on real and imaginary parts
// kept apart: every stage reads one buffer and writes the other in natural
// order, so there is no bit-reversal pass and every stage runs four lanes wide.

namespace
{
struct Complex4
{
    Float4 re, im;

    static Complex4 load (const float* re, const float* im) { return { Float4::load (re), Float4::load (im) }; }
    void store (float* r, float* i) const
    {
        re.store (r);
        im.store (i);
    }
    friend Complex4 operator+ (Complex4 a, Complex4 b) { return { a.re + b.re, a.im + b.im }; }
    friend Complex4 operator- (Complex4 a, Complex4 b) { return { a.re - b.re, a.im - b.im }; }
    friend Complex4 operator* (Complex4 a, Complex4 w)
    {
        return { a.re * w.re - a.im * w.im, a.re * w.im + a.im * w.re };
    }
    Complex4 timesMinusI() const { return { im, -re }; }
};

// One radix-4 butterfly of a forward transform: outputs 0 to 3 before their twiddles.
struct Butterfly4
{
    Complex4 y0, y1, y2, y3;

    Butterfly4 (Complex4 a0, Complex4 a1, Complex4 a2, Complex4 a3)
    {
        const Complex4 sum02 = a0 + a2, difference02 = a0 - a2;
        const Complex4 sum13 = a1 + a3, rotated13 = (a1 - a3).timesMinusI();
        y0 = sum02 + sum13;
        y1 = difference02 + rotated13;
        y2 = sum02 - sum13;
        y3 = difference02 - rotated13;
    }

    // The butterfly over four inputs a quarter of the transform apart.
    static Butterfly4 load (const float* re, const float* im, int quarter)
    {
        return { Complex4::load (re, im), Complex4::load (re + quarter, im + quarter),
                 Complex4::load (re + 2 * quarter, im + 2 * quarter), Complex4::load (re + 3 * quarter, im + 3 * quarter) };
    }
};

// (a, b, c, d) as rows in, columns out.
void transposeStore (Float4 a, Float4 b, Float4 c, Float4 d, float* out)
{
    const Float4 ab0 = Float4::interleaveLow (a, b), cd0 = Float4::interleaveLow (c, d);
    const Float4 ab1 = Float4::interleaveHigh (a, b), cd1 = Float4::interleaveHigh (c, d);
    Float4::lowHalves (ab0, cd0).store (out);
    Float4::highHalves (ab0, cd0).store (out + 4);
    Float4::lowHalves (ab1, cd1).store (out + 8);
    Float4::highHalves (ab1, cd1).store (out + 12);
}
} // namespace

int Fft::halfStageCount() const
{
    // Radix-4 stages of lengths half, half/4, ... down to 4, and a radix-2 stage when one of length 2 is left.
    int count = 0;
    int length = size / 2;
    for (; length >= 4; length /= 4)
        ++count;
    return length == 2 ? count + 1 : count;
}

void Fft::halfStage (int stage, const float* data, float* other) const
{
    const int half = size / 2;
    const float* xr = data;
    const float* xi = data + half;
    float* yr = other;
    float* yi = other + half;

    // The stage's length and the place of its twiddles: each radix-4 stage before it used 6 m of them.
    int length = half;
    const float* table = realTwiddles.data() + 2 * half;
    for (int s = 0; s < stage; ++s)
    {
        table += 6 * (length / 4);
        length /= 4;
    }

    // An odd power of two ends with one radix-2 stage, all twiddles 1.
    if (length == 2)
    {
        const int stride = half / 2;
        for (int q = 0; q < stride; q += 4)
        {
            const Complex4 a = Complex4::load (xr + q, xi + q);
            const Complex4 b = Complex4::load (xr + q + stride, xi + q + stride);
            (a + b).store (yr + q, yi + q);
            (a - b).store (yr + q + stride, yi + q + stride);
        }
        return;
    }

    // First stage, stride 1: lanes run over butterflies, whose four outputs
    // are neighbours, so each output vector is a transposed block of four.
    if (stage == 0)
    {
        const int m = half / 4;
        for (int p = 0; p < m; p += 4)
        {
            const auto b = Butterfly4::load (xr + p, xi + p, m);
            const Complex4 y1 = b.y1 * Complex4::load (table + p, table + m + p);
            const Complex4 y2 = b.y2 * Complex4::load (table + 2 * m + p, table + 3 * m + p);
            const Complex4 y3 = b.y3 * Complex4::load (table + 4 * m + p, table + 5 * m + p);
            transposeStore (b.y0.re, y1.re, y2.re, y3.re, yr + 4 * p);
            transposeStore (b.y0.im, y1.im, y2.im, y3.im, yi + 4 * p);
        }
        return;
    }

    // Later radix-4 stages have strides of 4 and more: lanes run along the stride.
    const int stride = half / length;
    const int m = length / 4;
    for (int p = 0; p < m; ++p)
    {
        const int in = stride * p, out = 4 * stride * p;
        if (p == 0)
        {
            // Twiddles of 1: the products would return their inputs unchanged.
            for (int q = 0; q < stride; q += 4)
            {
                const int i = in + q, o = out + q;
                const auto b = Butterfly4::load (xr + i, xi + i, stride * m);
                b.y0.store (yr + o, yi + o);
                b.y1.store (yr + o + stride, yi + o + stride);
                b.y2.store (yr + o + 2 * stride, yi + o + 2 * stride);
                b.y3.store (yr + o + 3 * stride, yi + o + 3 * stride);
            }
            continue;
        }
        const Complex4 w1 { Float4::broadcast (table[p]), Float4::broadcast (table[m + p]) };
        const Complex4 w2 { Float4::broadcast (table[2 * m + p]), Float4::broadcast (table[3 * m + p]) };
        const Complex4 w3 { Float4::broadcast (table[4 * m + p]), Float4::broadcast (table[5 * m + p]) };
        for (int q = 0; q < stride; q += 4)
        {
            const int i = in + q, o = out + q;
            const auto b = Butterfly4::load (xr + i, xi + i, stride * m);
            b.y0.store (yr + o, yi + o);
            (b.y1 * w1).store (yr + o + stride, yi + o + stride);
            (b.y2 * w2).store (yr + o + 2 * stride, yi + o + 2 * stride);
            (b.y3 * w3).store (yr + o + 3 * stride, yi + o + 3 * stride);
        }
    }
}

void Fft::forwardReal (const float* input, float* spectrum, float* scratch) const
{
    for (int step = 0; step < realStepCount(); ++step)
        forwardRealStep (step, input, spectrum, scratch);
}

void Fft::inverseReal (const float* spectrum, float* output, float* scratch, int first) const
{
    for (int step = 0; step < realStepCount(); ++step)
        inverseRealStep (step, spectrum, output, scratch, first);
}

// The half-length stages go back and forth between the two halves of the scratch: stage s reads
// the half this gives for s and writes the one it gives for s + 1.
float* Fft::stageHalf (float* scratch, int stage) const
{
    return stage % 2 == 0 ? scratch : scratch + size;
}

void Fft::forwardRealStep (int step, const float* input, float* spectrum, float* scratch) const
{
    const int stages = halfStageCount();
    if (step == 0)
        splitEvenOdd (input, scratch);
    else if (step <= stages)
        halfStage (step - 1, stageHalf (scratch, step - 1), stageHalf (scratch, step));
    else
        splitSpectrum (stageHalf (scratch, stages), spectrum);
}

void Fft::inverseRealStep (int step, const float* spectrum, float* output, float* scratch, int first) const
{
    const int stages = halfStageCount();
    if (step == 0)
        mergeSpectrum (spectrum, scratch);
    else if (step <= stages)
        halfStage (step - 1, stageHalf (scratch, step - 1), stageHalf (scratch, step));
    else
        interleaveResult (stageHalf (scratch, stages), output, first);
}

void Fft::splitEvenOdd (const float* input, float* scratch) const
{
    // The even samples become the real parts and the odd ones the imaginary
    // parts of a complex signal of half the length.
    const int half = size / 2;
    float* zr = scratch;
    float* zi = scratch + half;
    for (int m = 0; m < half; m += 4)
    {
        const Float4 a = Float4::load (input + 2 * m), b = Float4::load (input + 2 * m + 4);
        Float4::evens (a, b).store (zr + m);
        Float4::odds (a, b).store (zi + m);
    }
}

void Fft::splitSpectrum (const float* result, float* spectrum) const
{
    const int half = size / 2;
    const float* resultRe = result;
    const float* resultIm = resultRe + half;

    // Split the transform Z into those of the even (E) and odd (O) samples,
    // E(k) = (Z(k) + conj Z(half - k)) / 2 and O(k) = (Z(k) - conj Z(half - k)) / 2i,
    // then X(k) = E(k) + w^k O(k) and X(half - k) = conj (E(k) - w^k O(k)).
    const float* wRe = realTwiddles.data();
    const float* wIm = wRe + half;
    float* outRe = spectrum;
    float* outIm = spectrum + half;
    outRe[0] = resultRe[0] + resultIm[0];
    outIm[0] = resultRe[0] - resultIm[0];
    outRe[half / 2] = resultRe[half / 2];
    outIm[half / 2] = -resultIm[half / 2];
    for (int k = 1; k < 4; ++k)
    {
        const float ar = resultRe[k], ai = resultIm[k];
        const float br = resultRe[half - k], bi = resultIm[half - k];
        const float er = (ar + br) * 0.5f, ei = (ai - bi) * 0.5f;
        const float orr = (ai + bi) * 0.5f, oi = (br - ar) * 0.5f;
        const float tr = wRe[k] * orr - wIm[k] * oi, ti = wRe[k] * oi + wIm[k] * orr;
        outRe[k] = er + tr;
        outIm[k] = ei + ti;
        outRe[half - k] = er - tr;
        outIm[half - k] = ti - ei;
    }
    const Float4 oneHalf = Float4::broadcast (0.5f);
    for (int k = 4; k < half / 2; k += 4)
    {
        const int mirror = half - k - 3;
        const Float4 ar = Float4::load (resultRe + k), ai = Float4::load (resultIm + k);
        const Float4 br = Float4::load (resultRe + mirror).reversed(), bi = Float4::load (resultIm + mirror).reversed();
        const Float4 er = (ar + br) * oneHalf, ei = (ai - bi) * oneHalf;
        const Float4 orr = (ai + bi) * oneHalf, oi = (br - ar) * oneHalf;
        const Float4 wr = Float4::load (wRe + k), wi = Float4::load (wIm + k);
        const Float4 tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        (er + tr).store (outRe + k);
        (ei + ti).store (outIm + k);
        (er - tr).reversed().store (outRe + mirror);
        (ti - ei).reversed().store (outIm + mirror);
    }
}

void Fft::mergeSpectrum (const float* spectrum, float* scratch) const
{
    // Rebuild the half-length spectrum Z(k) = E(k) + i O(k) from X, conjugated
    // and divided by n, so that a forward transform of it is the conjugate of
    // the half-length signal: the division by two in E and O and the one by
    // half in the inverse fold into a single factor 1/n.
    const int half = size / 2;
    const float c = 1.0f / static_cast<float> (size);
    const float* inRe = spectrum;
    const float* inIm = spectrum + half;
    float* zr = scratch;
    float* zi = scratch + half;
    const float* wRe = realTwiddles.data();
    const float* wIm = wRe + half;

    zr[0] = (inRe[0] + inIm[0]) * c;
    zi[0] = (inIm[0] - inRe[0]) * c;
    zr[half / 2] = inRe[half / 2] * (2.0f * c);
    zi[half / 2] = inIm[half / 2] * (2.0f * c);
    for (int k = 1; k < 4; ++k)
    {
        const float pr = inRe[k], pi = inIm[k];
        const float qr = inRe[half - k], qi = inIm[half - k];
        const float er = (pr + qr) * c, ei = (pi - qi) * c;
        const float dr = pr - qr, di = pi + qi;
        const float orr = (dr * wRe[k] + di * wIm[k]) * c, oi = (di * wRe[k] - dr * wIm[k]) * c;
        zr[k] = er - oi;
        zi[k] = -ei - orr;
        zr[half - k] = er + oi;
        zi[half - k] = ei - orr;
    }
    const Float4 scale = Float4::broadcast (c);
    for (int k = 4; k < half / 2; k += 4)
    {
        const int mirror = half - k - 3;
        const Float4 pr = Float4::load (inRe + k), pi = Float4::load (inIm + k);
        const Float4 qr = Float4::load (inRe + mirror).reversed(), qi = Float4::load (inIm + mirror).reversed();
        const Float4 er = (pr + qr) * scale, ei = (pi - qi) * scale;
        const Float4 dr = pr - qr, di = pi + qi;
        const Float4 wr = Float4::load (wRe + k), wi = Float4::load (wIm + k);
        const Float4 orr = (dr * wr + di * wi) * scale, oi = (di * wr - dr * wi) * scale;
        (er - oi).store (zr + k);
        (-ei - orr).store (zi + k);
        (er + oi).reversed().store (zr + mirror);
        (ei - orr).reversed().store (zi + mirror);
    }
}

void Fft::interleaveResult (const float* result, float* output, int first) const
{
    const int half = size / 2;
    const float* resultRe = result;
    const float* resultIm = resultRe + half;
    for (int m = first / 2; m < half; m += 4)
    {
        const Float4 re = Float4::load (resultRe + m), im = -Float4::load (resultIm + m);
        Float4::interleaveLow (re, im).store (output + 2 * m - first);
        Float4::interleaveHigh (re, im).store (output + 2 * m - first + 4);
    }
}

} // namespace lyrelle
