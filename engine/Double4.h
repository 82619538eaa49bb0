#pragma once

// Four double-precision lanes for the mallet's contact solve, in two widths of
// the same operations: Double4 on the units every x86-64 has (two SSE2 halves;
// elsewhere a plain array, lane by lane), and Double4Wide in one 256-bit AVX
// vector, for processors that have it (ask processorHasAvx() first). Every
// operation is an exact IEEE lane operation, nothing fused or reassociated, so
// both give the bits of the scalar code they stand for. A mask is a value whose
// lanes are all ones (true) or all zeros (false), as the comparisons give it.
//
// Double4Wide's operations carry the AVX target themselves, so that code using
// it builds in a baseline translation unit. A kernel written once as a template
// over the lane type is instantiated for it inside a function with the same
// target and `flatten`, which inlines the whole kernel into that function.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LYRELLE_DOUBLE4_SSE2 1
#else
#define LYRELLE_DOUBLE4_SSE2 0
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define LYRELLE_DOUBLE4_AVX 1
#define LYRELLE_AVX_TARGET __attribute__((target("avx")))
#else
#define LYRELLE_DOUBLE4_AVX 0
#define LYRELLE_AVX_TARGET
#endif

namespace lyrelle
{

#if LYRELLE_DOUBLE4_SSE2

struct Double4
{
    __m128d lo, hi;

    static Double4 load (const double* p) noexcept { return { _mm_loadu_pd (p), _mm_loadu_pd (p + 2) }; }
    static Double4 broadcast (double x) noexcept { return { _mm_set1_pd (x), _mm_set1_pd (x) }; }
    // Four floats widened, as static_cast<double> widens them.
    static Double4 loadFloats (const float* p) noexcept
    {
        const __m128 f = _mm_loadu_ps (p);
        return { _mm_cvtps_pd (f), _mm_cvtps_pd (_mm_movehl_ps (f, f)) };
    }
    static Double4 allOnes() noexcept
    {
        const __m128d ones = _mm_castsi128_pd (_mm_set1_epi64x (-1));
        return { ones, ones };
    }
    void store (double* p) const noexcept
    {
        _mm_storeu_pd (p, lo);
        _mm_storeu_pd (p + 2, hi);
    }
    // The four lanes rounded to single precision, as static_cast<float> rounds them.
    void storeFloats (float* p) const noexcept { _mm_storeu_ps (p, _mm_movelh_ps (_mm_cvtpd_ps (lo), _mm_cvtpd_ps (hi))); }

    friend Double4 operator+ (Double4 a, Double4 b) noexcept { return { _mm_add_pd (a.lo, b.lo), _mm_add_pd (a.hi, b.hi) }; }
    friend Double4 operator- (Double4 a, Double4 b) noexcept { return { _mm_sub_pd (a.lo, b.lo), _mm_sub_pd (a.hi, b.hi) }; }
    friend Double4 operator* (Double4 a, Double4 b) noexcept { return { _mm_mul_pd (a.lo, b.lo), _mm_mul_pd (a.hi, b.hi) }; }
    friend Double4 operator/ (Double4 a, Double4 b) noexcept { return { _mm_div_pd (a.lo, b.lo), _mm_div_pd (a.hi, b.hi) }; }
    friend Double4 operator& (Double4 a, Double4 b) noexcept { return { _mm_and_pd (a.lo, b.lo), _mm_and_pd (a.hi, b.hi) }; }
    friend Double4 operator| (Double4 a, Double4 b) noexcept { return { _mm_or_pd (a.lo, b.lo), _mm_or_pd (a.hi, b.hi) }; }
    // ~mask & a
    static Double4 andNot (Double4 mask, Double4 a) noexcept { return { _mm_andnot_pd (mask.lo, a.lo), _mm_andnot_pd (mask.hi, a.hi) }; }
    // mask ? a : b, lane by lane.
    static Double4 select (Double4 mask, Double4 a, Double4 b) noexcept { return (mask & a) | andNot (mask, b); }

    static Double4 sqrt (Double4 a) noexcept { return { _mm_sqrt_pd (a.lo), _mm_sqrt_pd (a.hi) }; }
    // a < b ? a : b, lane by lane (b where either is NaN).
    static Double4 min (Double4 a, Double4 b) noexcept { return { _mm_min_pd (a.lo, b.lo), _mm_min_pd (a.hi, b.hi) }; }
    static Double4 magnitude (Double4 a) noexcept
    {
        const __m128d bits = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
        return { _mm_and_pd (a.lo, bits), _mm_and_pd (a.hi, bits) };
    }

    static Double4 less (Double4 a, Double4 b) noexcept { return { _mm_cmplt_pd (a.lo, b.lo), _mm_cmplt_pd (a.hi, b.hi) }; }
    static Double4 lessEqual (Double4 a, Double4 b) noexcept { return { _mm_cmple_pd (a.lo, b.lo), _mm_cmple_pd (a.hi, b.hi) }; }
    static Double4 greater (Double4 a, Double4 b) noexcept { return { _mm_cmpgt_pd (a.lo, b.lo), _mm_cmpgt_pd (a.hi, b.hi) }; }
    static Double4 greaterEqual (Double4 a, Double4 b) noexcept { return { _mm_cmpge_pd (a.lo, b.lo), _mm_cmpge_pd (a.hi, b.hi) }; }

    static bool any (Double4 mask) noexcept { return _mm_movemask_pd (_mm_or_pd (mask.lo, mask.hi)) != 0; }
};

#else

struct Double4
{
    double v[4];

    static Double4 load (const double* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Double4 broadcast (double x) noexcept { return { { x, x, x, x } }; }
    static Double4 loadFloats (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Double4 allOnes() noexcept { return fromMask ([] (int) { return true; }); }
    void store (double* p) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = v[i];
    }
    void storeFloats (float* p) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<float> (v[i]);
    }

    friend Double4 operator+ (Double4 a, Double4 b) noexcept { return each (a, b, [] (double x, double y) { return x + y; }); }
    friend Double4 operator- (Double4 a, Double4 b) noexcept { return each (a, b, [] (double x, double y) { return x - y; }); }
    friend Double4 operator* (Double4 a, Double4 b) noexcept { return each (a, b, [] (double x, double y) { return x * y; }); }
    friend Double4 operator/ (Double4 a, Double4 b) noexcept { return each (a, b, [] (double x, double y) { return x / y; }); }
    friend Double4 operator& (Double4 a, Double4 b) noexcept { return bitwise (a, b, [] (std::uint64_t x, std::uint64_t y) { return x & y; }); }
    friend Double4 operator| (Double4 a, Double4 b) noexcept { return bitwise (a, b, [] (std::uint64_t x, std::uint64_t y) { return x | y; }); }
    static Double4 andNot (Double4 mask, Double4 a) noexcept
    {
        return bitwise (mask, a, [] (std::uint64_t m, std::uint64_t x) { return ~m & x; });
    }
    static Double4 select (Double4 mask, Double4 a, Double4 b) noexcept { return (mask & a) | andNot (mask, b); }

    static Double4 sqrt (Double4 a) noexcept { return each (a, a, [] (double x, double) { return __builtin_sqrt (x); }); }
    static Double4 min (Double4 a, Double4 b) noexcept { return each (a, b, [] (double x, double y) { return x < y ? x : y; }); }
    static Double4 magnitude (Double4 a) noexcept
    {
        return bitwise (a, a, [] (std::uint64_t x, std::uint64_t) { return x & 0x7fffffffffffffffULL; });
    }

    static Double4 less (Double4 a, Double4 b) noexcept { return fromMask ([&] (int i) { return a.v[i] < b.v[i]; }); }
    static Double4 lessEqual (Double4 a, Double4 b) noexcept { return fromMask ([&] (int i) { return a.v[i] <= b.v[i]; }); }
    static Double4 greater (Double4 a, Double4 b) noexcept { return fromMask ([&] (int i) { return a.v[i] > b.v[i]; }); }
    static Double4 greaterEqual (Double4 a, Double4 b) noexcept { return fromMask ([&] (int i) { return a.v[i] >= b.v[i]; }); }

    static bool any (Double4 mask) noexcept
    {
        for (double x : mask.v)
            if (bits (x) != 0)
                return true;
        return false;
    }

private:
    static std::uint64_t bits (double x) noexcept
    {
        std::uint64_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    }
    static double fromBits (std::uint64_t b) noexcept
    {
        double x;
        std::memcpy (&x, &b, sizeof x);
        return x;
    }
    template <typename F>
    static Double4 each (Double4 a, Double4 b, F f) noexcept
    {
        return { { f (a.v[0], b.v[0]), f (a.v[1], b.v[1]), f (a.v[2], b.v[2]), f (a.v[3], b.v[3]) } };
    }
    template <typename F>
    static Double4 bitwise (Double4 a, Double4 b, F f) noexcept
    {
        Double4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = fromBits (f (bits (a.v[i]), bits (b.v[i])));
        return r;
    }
    template <typename F>
    static Double4 fromMask (F f) noexcept
    {
        Double4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = fromBits (f (i) ? ~std::uint64_t { 0 } : 0);
        return r;
    }
};

#endif

#if LYRELLE_DOUBLE4_AVX

struct Double4Wide
{
    __m256d v;

    LYRELLE_AVX_TARGET static Double4Wide load (const double* p) noexcept { return { _mm256_loadu_pd (p) }; }
    LYRELLE_AVX_TARGET static Double4Wide broadcast (double x) noexcept { return { _mm256_set1_pd (x) }; }
    LYRELLE_AVX_TARGET static Double4Wide loadFloats (const float* p) noexcept { return { _mm256_cvtps_pd (_mm_loadu_ps (p)) }; }
    LYRELLE_AVX_TARGET static Double4Wide allOnes() noexcept { return { _mm256_castsi256_pd (_mm256_set1_epi64x (-1)) }; }
    LYRELLE_AVX_TARGET void store (double* p) const noexcept { _mm256_storeu_pd (p, v); }
    LYRELLE_AVX_TARGET void storeFloats (float* p) const noexcept { _mm_storeu_ps (p, _mm256_cvtpd_ps (v)); }

    LYRELLE_AVX_TARGET friend Double4Wide operator+ (Double4Wide a, Double4Wide b) noexcept { return { _mm256_add_pd (a.v, b.v) }; }
    LYRELLE_AVX_TARGET friend Double4Wide operator- (Double4Wide a, Double4Wide b) noexcept { return { _mm256_sub_pd (a.v, b.v) }; }
    LYRELLE_AVX_TARGET friend Double4Wide operator* (Double4Wide a, Double4Wide b) noexcept { return { _mm256_mul_pd (a.v, b.v) }; }
    LYRELLE_AVX_TARGET friend Double4Wide operator/ (Double4Wide a, Double4Wide b) noexcept { return { _mm256_div_pd (a.v, b.v) }; }
    LYRELLE_AVX_TARGET friend Double4Wide operator& (Double4Wide a, Double4Wide b) noexcept { return { _mm256_and_pd (a.v, b.v) }; }
    LYRELLE_AVX_TARGET friend Double4Wide operator| (Double4Wide a, Double4Wide b) noexcept { return { _mm256_or_pd (a.v, b.v) }; }
    LYRELLE_AVX_TARGET static Double4Wide andNot (Double4Wide mask, Double4Wide a) noexcept { return { _mm256_andnot_pd (mask.v, a.v) }; }
    LYRELLE_AVX_TARGET static Double4Wide select (Double4Wide mask, Double4Wide a, Double4Wide b) noexcept
    {
        return { _mm256_or_pd (_mm256_and_pd (mask.v, a.v), _mm256_andnot_pd (mask.v, b.v)) };
    }

    LYRELLE_AVX_TARGET static Double4Wide sqrt (Double4Wide a) noexcept { return { _mm256_sqrt_pd (a.v) }; }
    LYRELLE_AVX_TARGET static Double4Wide min (Double4Wide a, Double4Wide b) noexcept { return { _mm256_min_pd (a.v, b.v) }; }
    LYRELLE_AVX_TARGET static Double4Wide magnitude (Double4Wide a) noexcept
    {
        return { _mm256_and_pd (a.v, _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL))) };
    }

    // The predicates of SSE2's cmplt, cmple, cmpgt and cmpge: false wherever a NaN is compared.
    LYRELLE_AVX_TARGET static Double4Wide less (Double4Wide a, Double4Wide b) noexcept { return { _mm256_cmp_pd (a.v, b.v, _CMP_LT_OS) }; }
    LYRELLE_AVX_TARGET static Double4Wide lessEqual (Double4Wide a, Double4Wide b) noexcept { return { _mm256_cmp_pd (a.v, b.v, _CMP_LE_OS) }; }
    LYRELLE_AVX_TARGET static Double4Wide greater (Double4Wide a, Double4Wide b) noexcept { return { _mm256_cmp_pd (a.v, b.v, _CMP_GT_OS) }; }
    LYRELLE_AVX_TARGET static Double4Wide greaterEqual (Double4Wide a, Double4Wide b) noexcept { return { _mm256_cmp_pd (a.v, b.v, _CMP_GE_OS) }; }

    LYRELLE_AVX_TARGET static bool any (Double4Wide mask) noexcept { return _mm256_movemask_pd (mask.v) != 0; }
};

// Whether this processor, and the system, run AVX.
inline bool processorHasAvx() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}

#else

inline bool processorHasAvx() noexcept { return false; }

#endif

} // namespace lyrelle
