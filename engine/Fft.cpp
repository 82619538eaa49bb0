#include "engine/Fft.h"

#include <cmath>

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
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < n / 2; ++k)
    {
        const float theta = static_cast<float> (-2.0 * pi * k / n);
        twiddles[static_cast<size_t> (k)] = { std::cos (theta), std::sin (theta) };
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

} // namespace lyrelle
