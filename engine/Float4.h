#pragma once

// Four single-precision lanes for the convolution and string kernels. On x86-64 this is
// SSE2, which every such processor has; elsewhere a plain array does the same
// lane by lane in the same order, so both give the same bits. Every operation
// is an exact IEEE lane operation: nothing is fused or reassociated.

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LYRELLE_FLOAT4_SSE2 1
#else
#define LYRELLE_FLOAT4_SSE2 0
#endif

namespace lyrelle
{

#if LYRELLE_FLOAT4_SSE2

struct Float4
{
    __m128 v;

    static Float4 load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
    static Float4 broadcast (float x) noexcept { return { _mm_set1_ps (x) }; }
    static Float4 zero() noexcept { return { _mm_setzero_ps() }; }
    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend Float4 operator- (Float4 a, Float4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend Float4 operator* (Float4 a, Float4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend Float4 operator/ (Float4 a, Float4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
    Float4 operator-() const noexcept { return { _mm_xor_ps (v, _mm_set1_ps (-0.0f)) }; }

    // (a0, b0, a1, b1) and (a2, b2, a3, b3).
    static Float4 interleaveLow (Float4 a, Float4 b) noexcept { return { _mm_unpacklo_ps (a.v, b.v) }; }
    static Float4 interleaveHigh (Float4 a, Float4 b) noexcept { return { _mm_unpackhi_ps (a.v, b.v) }; }
    // (a0, a1, b0, b1) and (a2, a3, b2, b3).
    static Float4 lowHalves (Float4 a, Float4 b) noexcept { return { _mm_movelh_ps (a.v, b.v) }; }
    static Float4 highHalves (Float4 a, Float4 b) noexcept { return { _mm_movehl_ps (b.v, a.v) }; }
    // (a0, a2, b0, b2) and (a1, a3, b1, b3).
    static Float4 evens (Float4 a, Float4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (2, 0, 2, 0)) }; }
    static Float4 odds (Float4 a, Float4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 1, 3, 1)) }; }
    // (a3, a2, a1, a0).
    Float4 reversed() const noexcept { return { _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)) }; }

    // (v0 + v2) + (v1 + v3).
    float sum() const noexcept
    {
        const __m128 pairs = _mm_add_ps (v, _mm_movehl_ps (v, v));
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (1, 1, 1, 1))));
    }
};

#else

struct Float4
{
    float v[4];

    static Float4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Float4 broadcast (float x) noexcept { return { { x, x, x, x } }; }
    static Float4 zero() noexcept { return broadcast (0.0f); }
    void store (float* p) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = v[i];
    }

    friend Float4 operator+ (Float4 a, Float4 b) noexcept
    {
        return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } };
    }
    friend Float4 operator- (Float4 a, Float4 b) noexcept
    {
        return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } };
    }
    friend Float4 operator* (Float4 a, Float4 b) noexcept
    {
        return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } };
    }
    friend Float4 operator/ (Float4 a, Float4 b) noexcept
    {
        return { { a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3] } };
    }
    Float4 operator-() const noexcept { return { { -v[0], -v[1], -v[2], -v[3] } }; }

    static Float4 interleaveLow (Float4 a, Float4 b) noexcept { return { { a.v[0], b.v[0], a.v[1], b.v[1] } }; }
    static Float4 interleaveHigh (Float4 a, Float4 b) noexcept { return { { a.v[2], b.v[2], a.v[3], b.v[3] } }; }
    static Float4 lowHalves (Float4 a, Float4 b) noexcept { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; }
    static Float4 highHalves (Float4 a, Float4 b) noexcept { return { { a.v[2], a.v[3], b.v[2], b.v[3] } }; }
    static Float4 evens (Float4 a, Float4 b) noexcept { return { { a.v[0], a.v[2], b.v[0], b.v[2] } }; }
    static Float4 odds (Float4 a, Float4 b) noexcept { return { { a.v[1], a.v[3], b.v[1], b.v[3] } }; }
    Float4 reversed() const noexcept { return { { v[3], v[2], v[1], v[0] } }; }

    float sum() const noexcept { return (v[0] + v[2]) + (v[1] + v[3]); }
};

#endif

} // namespace lyrelle
