#pragma once

// The one place that names the processor's vector instructions or asks what the
// processor has. Everything else writes its kernels over the lane types below:
//
//   Float4       four floats     SSE2 on x86-64 (every such processor has it)
//   Float8       eight floats    AVX; call only where processorHasAvx()
//   Double4      four doubles    two SSE2 halves
//   Double4Wide  four doubles    one AVX vector; call only where processorHasAvx()
//   Double8      eight doubles   one AVX-512 vector, masks in mask registers;
//                                call only where processorHasAvx512()
//
// vectorUnitsHere() names the widest of these that the processor runs, for the
// engine to choose its kernels by. Under LYRELLE_AVX512_TARGET, Float8 too has
// the 32 vector registers of AVX-512, enough for twice the chains of a kernel.
//
// Where x86 vectors do not exist (arm64 and the rest), or where the build asks
// for it with LYRELLE_PLAIN_SIMD (CMake option of the same name), every type is
// a plain array worked lane by lane in the same order, and processorHasAvx() and
// processorHasAvx512() are false. Every operation is an exact IEEE lane operation, nothing fused or
// reassociated, so all branches give the same bits as the scalar code they
// stand for. A mask (Lanes::Mask) is what the comparisons give: for the four-lane
// types a value whose lanes are all ones (true) or all zeros (false), for
// Double8 one bit a lane. Lanes::keep (mask, a) is a where the mask holds, +0
// where not.
//
// The AVX types' operations carry the AVX target themselves, so that code using
// them builds in a baseline translation unit. A kernel written once as a
// template over its lane type is instantiated for them inside a function marked
// LYRELLE_AVX_TARGET and `flatten`, which inlines the whole kernel into it.

#include <cstdint>
#include <cstring>
#include <type_traits>

#if ! defined(LYRELLE_PLAIN_SIMD) && (defined(__GNUC__) || defined(__clang__)) \
    && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__)))
#define LYRELLE_SIMD_X86 1
#include <immintrin.h>
#define LYRELLE_AVX_TARGET __attribute__ ((target ("avx")))
#define LYRELLE_AVX512_TARGET __attribute__ ((target ("avx512f,avx512vl")))
#else
#define LYRELLE_SIMD_X86 0
#define LYRELLE_AVX_TARGET
#define LYRELLE_AVX512_TARGET
#endif

// The denormal mode belongs to the processor, not to the lanes: it is set the
// same way whichever branch the lanes take.
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace lyrelle
{

#if LYRELLE_SIMD_X86

struct Float4
{
    static constexpr int width = 4;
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

    // Aligned to 16 bytes.
    static Float4 loadAligned (const float* p) noexcept { return { _mm_load_ps (p) }; }
    void storeAligned (float* p) const noexcept { _mm_store_ps (p, v); }
    // (a, b, c, d).
    static Float4 set (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
    // Four 32-bit lanes of all ones or all zeros, as a mask; aligned to 16 bytes.
    static Float4 loadMask (const std::uint32_t* p) noexcept
    {
        return { _mm_castsi128_ps (_mm_load_si128 (reinterpret_cast<const __m128i*> (p))) };
    }
    // Lane i.
    template <int i>
    float lane() const noexcept
    {
        return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (i, i, i, i)));
    }

    friend Float4 operator& (Float4 a, Float4 b) noexcept { return { _mm_and_ps (a.v, b.v) }; }
    friend Float4 operator| (Float4 a, Float4 b) noexcept { return { _mm_or_ps (a.v, b.v) }; }
    // ~mask & a
    static Float4 andNot (Float4 mask, Float4 a) noexcept { return { _mm_andnot_ps (mask.v, a.v) }; }
    // mask ? a : b, lane by lane.
    static Float4 select (Float4 mask, Float4 a, Float4 b) noexcept { return (mask & a) | andNot (mask, b); }
    static Float4 magnitude (Float4 a) noexcept { return { _mm_and_ps (a.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))) }; }
    // a > b ? a : b, lane by lane (b where either is NaN).
    static Float4 max (Float4 a, Float4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }
    // false wherever a NaN is compared.
    static Float4 less (Float4 a, Float4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
    // true wherever either is a NaN.
    static Float4 unordered (Float4 a, Float4 b) noexcept { return { _mm_cmpunord_ps (a.v, b.v) }; }
    static bool any (Float4 mask) noexcept { return _mm_movemask_ps (mask.v) != 0; }

    // Rows to columns: r0 becomes (r0[0], r1[0], r2[0], r3[0]) and so on.
    static void transpose (Float4& r0, Float4& r1, Float4& r2, Float4& r3) noexcept { _MM_TRANSPOSE4_PS (r0.v, r1.v, r2.v, r3.v); }
};

struct Float8
{
    static constexpr int width = 8;
    __m256 v;

    LYRELLE_AVX_TARGET static Float8 load (const float* p) noexcept { return { _mm256_loadu_ps (p) }; }
    LYRELLE_AVX_TARGET static Float8 broadcast (float x) noexcept { return { _mm256_set1_ps (x) }; }
    LYRELLE_AVX_TARGET static Float8 zero() noexcept { return { _mm256_setzero_ps() }; }
    // (lo, hi): lanes 0 to 3, then 4 to 7.
    LYRELLE_AVX_TARGET static Float8 fromHalves (Float4 lo, Float4 hi) noexcept
    {
        return { _mm256_insertf128_ps (_mm256_castps128_ps256 (lo.v), hi.v, 1) };
    }
    LYRELLE_AVX_TARGET void store (float* p) const noexcept { _mm256_storeu_ps (p, v); }

    LYRELLE_AVX_TARGET friend Float8 operator+ (Float8 a, Float8 b) noexcept { return { _mm256_add_ps (a.v, b.v) }; }
    LYRELLE_AVX_TARGET friend Float8 operator- (Float8 a, Float8 b) noexcept { return { _mm256_sub_ps (a.v, b.v) }; }
    LYRELLE_AVX_TARGET friend Float8 operator* (Float8 a, Float8 b) noexcept { return { _mm256_mul_ps (a.v, b.v) }; }
    LYRELLE_AVX_TARGET Float8 operator-() const noexcept { return { _mm256_xor_ps (v, _mm256_set1_ps (-0.0f)) }; }

    // ~mask & a
    LYRELLE_AVX_TARGET static Float8 andNot (Float8 mask, Float8 a) noexcept { return { _mm256_andnot_ps (mask.v, a.v) }; }
    LYRELLE_AVX_TARGET static Float8 magnitude (Float8 a) noexcept
    {
        return { _mm256_and_ps (a.v, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff))) };
    }
    // false wherever a NaN is compared.
    LYRELLE_AVX_TARGET static Float8 less (Float8 a, Float8 b) noexcept { return { _mm256_cmp_ps (a.v, b.v, _CMP_LT_OQ) }; }

    // Lanes 0 to 3 and 4 to 7.
    LYRELLE_AVX_TARGET Float4 low() const noexcept { return { _mm256_castps256_ps128 (v) }; }
    LYRELLE_AVX_TARGET Float4 high() const noexcept { return { _mm256_extractf128_ps (v, 1) }; }
};

struct Double4
{
    static constexpr int width = 4;
    using Mask = Double4;

    __m128d lo, hi;

    static Double4 load (const double* p) noexcept { return { _mm_loadu_pd (p), _mm_loadu_pd (p + 2) }; }
    // A mask stored as lanes of all ones or all zeros.
    static Mask loadMask (const double* p) noexcept { return load (p); }
    static Mask noLanes() noexcept { return broadcast (0.0); }
    static Double4 keep (Mask mask, Double4 a) noexcept { return mask & a; }
    static Double4 broadcast (double x) noexcept { return { _mm_set1_pd (x), _mm_set1_pd (x) }; }
    // Four floats widened, as static_cast<double> widens them.
    static Double4 loadFloats (const float* p) noexcept
    {
        const __m128 f = _mm_loadu_ps (p);
        return { _mm_cvtps_pd (f), _mm_cvtps_pd (_mm_movehl_ps (f, f)) };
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

struct Double4Wide
{
    static constexpr int width = 4;
    using Mask = Double4Wide;

    __m256d v;

    LYRELLE_AVX_TARGET static Double4Wide load (const double* p) noexcept { return { _mm256_loadu_pd (p) }; }
    LYRELLE_AVX_TARGET static Mask loadMask (const double* p) noexcept { return load (p); }
    LYRELLE_AVX_TARGET static Mask noLanes() noexcept { return { _mm256_setzero_pd() }; }
    LYRELLE_AVX_TARGET static Double4Wide keep (Mask mask, Double4Wide a) noexcept { return mask & a; }
    LYRELLE_AVX_TARGET static Double4Wide broadcast (double x) noexcept { return { _mm256_set1_pd (x) }; }
    LYRELLE_AVX_TARGET static Double4Wide loadFloats (const float* p) noexcept { return { _mm256_cvtps_pd (_mm_loadu_ps (p)) }; }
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

// Eight lanes in one 512-bit vector; comparisons give mask registers, a select is one blend. (Some
// operations are written in their zero-masking form under a full mask: the same instruction, without
// the undefined source that GCC 12 warns of.)
struct Double8
{
    static constexpr int width = 8;

    struct Mask
    {
        __mmask8 bits;

        friend Mask operator& (Mask a, Mask b) noexcept { return { static_cast<__mmask8> (a.bits & b.bits) }; }
        friend Mask operator| (Mask a, Mask b) noexcept { return { static_cast<__mmask8> (a.bits | b.bits) }; }
    };

    __m512d v;

    LYRELLE_AVX512_TARGET static Double8 load (const double* p) noexcept { return { _mm512_loadu_pd (p) }; }
    LYRELLE_AVX512_TARGET static Double8 broadcast (double x) noexcept { return { _mm512_set1_pd (x) }; }
    LYRELLE_AVX512_TARGET static Double8 loadFloats (const float* p) noexcept { return { _mm512_maskz_cvtps_pd (0xff, _mm256_loadu_ps (p)) }; }
    // A mask stored as lanes of all ones or all zeros.
    LYRELLE_AVX512_TARGET static Mask loadMask (const double* p) noexcept
    {
        const __m512i bits = _mm512_loadu_si512 (p);
        return { _mm512_test_epi64_mask (bits, bits) };
    }
    static Mask noLanes() noexcept { return { 0 }; }
    LYRELLE_AVX512_TARGET void store (double* p) const noexcept { _mm512_storeu_pd (p, v); }
    LYRELLE_AVX512_TARGET void storeFloats (float* p) const noexcept { _mm256_storeu_ps (p, _mm512_maskz_cvtpd_ps (0xff, v)); }

    LYRELLE_AVX512_TARGET friend Double8 operator+ (Double8 a, Double8 b) noexcept { return { _mm512_add_pd (a.v, b.v) }; }
    LYRELLE_AVX512_TARGET friend Double8 operator- (Double8 a, Double8 b) noexcept { return { _mm512_sub_pd (a.v, b.v) }; }
    LYRELLE_AVX512_TARGET friend Double8 operator* (Double8 a, Double8 b) noexcept { return { _mm512_mul_pd (a.v, b.v) }; }
    LYRELLE_AVX512_TARGET friend Double8 operator/ (Double8 a, Double8 b) noexcept { return { _mm512_div_pd (a.v, b.v) }; }
    // ~mask & b
    static Mask andNot (Mask mask, Mask b) noexcept { return { static_cast<__mmask8> (~mask.bits & b.bits) }; }
    LYRELLE_AVX512_TARGET static Double8 select (Mask mask, Double8 a, Double8 b) noexcept { return { _mm512_mask_blend_pd (mask.bits, b.v, a.v) }; }
    LYRELLE_AVX512_TARGET static Double8 keep (Mask mask, Double8 a) noexcept { return { _mm512_maskz_mov_pd (mask.bits, a.v) }; }

    LYRELLE_AVX512_TARGET static Double8 sqrt (Double8 a) noexcept { return { _mm512_maskz_sqrt_pd (0xff, a.v) }; }
    LYRELLE_AVX512_TARGET static Double8 min (Double8 a, Double8 b) noexcept { return { _mm512_maskz_min_pd (0xff, a.v, b.v) }; }
    LYRELLE_AVX512_TARGET static Double8 magnitude (Double8 a) noexcept { return { _mm512_abs_pd (a.v) }; }

    LYRELLE_AVX512_TARGET static Mask less (Double8 a, Double8 b) noexcept { return { _mm512_cmp_pd_mask (a.v, b.v, _CMP_LT_OS) }; }
    LYRELLE_AVX512_TARGET static Mask lessEqual (Double8 a, Double8 b) noexcept { return { _mm512_cmp_pd_mask (a.v, b.v, _CMP_LE_OS) }; }
    LYRELLE_AVX512_TARGET static Mask greater (Double8 a, Double8 b) noexcept { return { _mm512_cmp_pd_mask (a.v, b.v, _CMP_GT_OS) }; }
    LYRELLE_AVX512_TARGET static Mask greaterEqual (Double8 a, Double8 b) noexcept { return { _mm512_cmp_pd_mask (a.v, b.v, _CMP_GE_OS) }; }

    static bool any (Mask mask) noexcept { return mask.bits != 0; }
};

// Whether this processor, and the system, run AVX.
inline bool processorHasAvx() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}

// Whether this processor, and the system, run AVX-512: its foundation, which Double8 uses, and its
// forms of the 256-bit instructions (VL), which give Float8 kernels 32 registers.
inline bool processorHasAvx512() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") != 0 && __builtin_cpu_supports ("avx512vl") != 0;
}

#else // plain C++: lane by lane

// A lane's bits as another type of the same size: how the plain lanes do what the vector units do to bits.
template <typename To, typename From>
To bitCast (From x) noexcept
{
    static_assert (sizeof (To) == sizeof (From), "a lane keeps its size");
    To y;
    std::memcpy (&y, &x, sizeof y);
    return y;
}

namespace plain
{
// Four lanes of float or double, each seen as the unsigned integer of its size.
template <typename Lanes>
using LaneBits = std::conditional_t<sizeof (Lanes::v[0]) == 4, std::uint32_t, std::uint64_t>;

template <typename Lanes, typename F>
Lanes bitwise (Lanes a, Lanes b, F f) noexcept
{
    using Bits = LaneBits<Lanes>;
    Lanes r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = bitCast<decltype (r.v[0] + 0)> (f (bitCast<Bits> (a.v[i]), bitCast<Bits> (b.v[i])));
    return r;
}

// A mask whose lane i is all ones where f (i) holds, all zeros where not.
template <typename Lanes, typename F>
Lanes fromMask (F f) noexcept
{
    using Bits = LaneBits<Lanes>;
    Lanes r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = bitCast<decltype (r.v[0] + 0)> (f (i) ? ~Bits { 0 } : Bits { 0 });
    return r;
}

// The bitwise steps of both lane types, on each lane's bits.
template <typename Lanes>
Lanes bitAnd (Lanes a, Lanes b) noexcept
{
    return bitwise (a, b, [] (auto x, auto y) { return decltype (x) (x & y); });
}

template <typename Lanes>
Lanes bitOr (Lanes a, Lanes b) noexcept
{
    return bitwise (a, b, [] (auto x, auto y) { return decltype (x) (x | y); });
}

// ~mask & a
template <typename Lanes>
Lanes bitAndNot (Lanes mask, Lanes a) noexcept
{
    return bitwise (mask, a, [] (auto m, auto x) { return decltype (x) (~m & x); });
}

// Each lane with its sign bit cleared.
template <typename Lanes>
Lanes clearSign (Lanes a) noexcept
{
    return bitwise (a, a, [] (auto x, auto) { return decltype (x) (x & (~decltype (x) { 0 } >> 1)); });
}

template <typename Lanes>
bool any (Lanes mask) noexcept
{
    for (auto x : mask.v)
        if (bitCast<LaneBits<Lanes>> (x) != 0)
            return true;
    return false;
}
} // namespace plain

struct Float4
{
    static constexpr int width = 4;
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

    static Float4 loadAligned (const float* p) noexcept { return load (p); }
    void storeAligned (float* p) const noexcept { store (p); }
    static Float4 set (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
    static Float4 loadMask (const std::uint32_t* p) noexcept
    {
        Float4 r;
        std::memcpy (r.v, p, sizeof r.v);
        return r;
    }
    template <int i>
    float lane() const noexcept
    {
        return v[i];
    }

    friend Float4 operator& (Float4 a, Float4 b) noexcept
    {
        return plain::bitAnd (a, b);
    }
    friend Float4 operator| (Float4 a, Float4 b) noexcept
    {
        return plain::bitOr (a, b);
    }
    static Float4 andNot (Float4 mask, Float4 a) noexcept
    {
        return plain::bitAndNot (mask, a);
    }
    static Float4 select (Float4 mask, Float4 a, Float4 b) noexcept { return (mask & a) | andNot (mask, b); }
    static Float4 magnitude (Float4 a) noexcept
    {
        return plain::clearSign (a);
    }
    static Float4 max (Float4 a, Float4 b) noexcept
    {
        return { { a.v[0] > b.v[0] ? a.v[0] : b.v[0], a.v[1] > b.v[1] ? a.v[1] : b.v[1],
                   a.v[2] > b.v[2] ? a.v[2] : b.v[2], a.v[3] > b.v[3] ? a.v[3] : b.v[3] } };
    }
    static Float4 less (Float4 a, Float4 b) noexcept
    {
        return plain::fromMask<Float4> ([&] (int i) { return a.v[i] < b.v[i]; });
    }
    static Float4 unordered (Float4 a, Float4 b) noexcept
    {
        return plain::fromMask<Float4> ([&] (int i) { return a.v[i] != a.v[i] || b.v[i] != b.v[i]; });
    }
    static bool any (Float4 mask) noexcept { return plain::any (mask); }

    static void transpose (Float4& r0, Float4& r1, Float4& r2, Float4& r3) noexcept
    {
        const Float4 t0 = interleaveLow (r0, r1), t1 = interleaveLow (r2, r3);
        const Float4 t2 = interleaveHigh (r0, r1), t3 = interleaveHigh (r2, r3);
        r0 = lowHalves (t0, t1);
        r1 = highHalves (t0, t1);
        r2 = lowHalves (t2, t3);
        r3 = highHalves (t2, t3);
    }
};

// Two plain halves; never chosen at run time here (processorHasAvx() is false),
// but the kernels written over it still build.
struct Float8
{
    static constexpr int width = 8;
    Float4 lo, hi;

    static Float8 load (const float* p) noexcept { return { Float4::load (p), Float4::load (p + 4) }; }
    static Float8 broadcast (float x) noexcept { return { Float4::broadcast (x), Float4::broadcast (x) }; }
    static Float8 zero() noexcept { return { Float4::zero(), Float4::zero() }; }
    static Float8 fromHalves (Float4 lo, Float4 hi) noexcept { return { lo, hi }; }
    void store (float* p) const noexcept
    {
        lo.store (p);
        hi.store (p + 4);
    }

    friend Float8 operator+ (Float8 a, Float8 b) noexcept { return { a.lo + b.lo, a.hi + b.hi }; }
    friend Float8 operator- (Float8 a, Float8 b) noexcept { return { a.lo - b.lo, a.hi - b.hi }; }
    friend Float8 operator* (Float8 a, Float8 b) noexcept { return { a.lo * b.lo, a.hi * b.hi }; }
    Float8 operator-() const noexcept { return { -lo, -hi }; }

    static Float8 andNot (Float8 mask, Float8 a) noexcept { return { Float4::andNot (mask.lo, a.lo), Float4::andNot (mask.hi, a.hi) }; }
    static Float8 magnitude (Float8 a) noexcept { return { Float4::magnitude (a.lo), Float4::magnitude (a.hi) }; }
    static Float8 less (Float8 a, Float8 b) noexcept { return { Float4::less (a.lo, b.lo), Float4::less (a.hi, b.hi) }; }

    Float4 low() const noexcept { return lo; }
    Float4 high() const noexcept { return hi; }
};

struct Double4
{
    static constexpr int width = 4;
    using Mask = Double4;

    double v[4];

    static Double4 load (const double* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    static Mask loadMask (const double* p) noexcept { return load (p); }
    static Mask noLanes() noexcept { return broadcast (0.0); }
    static Double4 keep (Mask mask, Double4 a) noexcept { return mask & a; }
    static Double4 broadcast (double x) noexcept { return { { x, x, x, x } }; }
    static Double4 loadFloats (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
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

    friend Double4 operator+ (Double4 a, Double4 b) noexcept
    {
        return each (a, b, [] (double x, double y) { return x + y; });
    }
    friend Double4 operator- (Double4 a, Double4 b) noexcept
    {
        return each (a, b, [] (double x, double y) { return x - y; });
    }
    friend Double4 operator* (Double4 a, Double4 b) noexcept
    {
        return each (a, b, [] (double x, double y) { return x * y; });
    }
    friend Double4 operator/ (Double4 a, Double4 b) noexcept
    {
        return each (a, b, [] (double x, double y) { return x / y; });
    }
    friend Double4 operator& (Double4 a, Double4 b) noexcept
    {
        return plain::bitAnd (a, b);
    }
    friend Double4 operator| (Double4 a, Double4 b) noexcept
    {
        return plain::bitOr (a, b);
    }
    static Double4 andNot (Double4 mask, Double4 a) noexcept
    {
        return plain::bitAndNot (mask, a);
    }
    static Double4 select (Double4 mask, Double4 a, Double4 b) noexcept { return (mask & a) | andNot (mask, b); }

    static Double4 sqrt (Double4 a) noexcept
    {
        return each (a, a, [] (double x, double) { return __builtin_sqrt (x); });
    }
    static Double4 min (Double4 a, Double4 b) noexcept
    {
        return each (a, b, [] (double x, double y) { return x < y ? x : y; });
    }
    static Double4 magnitude (Double4 a) noexcept
    {
        return plain::clearSign (a);
    }

    static Double4 less (Double4 a, Double4 b) noexcept
    {
        return plain::fromMask<Double4> ([&] (int i) { return a.v[i] < b.v[i]; });
    }
    static Double4 lessEqual (Double4 a, Double4 b) noexcept
    {
        return plain::fromMask<Double4> ([&] (int i) { return a.v[i] <= b.v[i]; });
    }
    static Double4 greater (Double4 a, Double4 b) noexcept
    {
        return plain::fromMask<Double4> ([&] (int i) { return a.v[i] > b.v[i]; });
    }
    static Double4 greaterEqual (Double4 a, Double4 b) noexcept
    {
        return plain::fromMask<Double4> ([&] (int i) { return a.v[i] >= b.v[i]; });
    }

    static bool any (Double4 mask) noexcept { return plain::any (mask); }

private:
    template <typename F>
    static Double4 each (Double4 a, Double4 b, F f) noexcept
    {
        return { { f (a.v[0], b.v[0]), f (a.v[1], b.v[1]), f (a.v[2], b.v[2]), f (a.v[3], b.v[3]) } };
    }
};

// Never chosen at run time here; the kernels written over them still build.
using Double4Wide = Double4;
using Double8 = Double4;

inline bool processorHasAvx() noexcept { return false; }
inline bool processorHasAvx512() noexcept { return false; }

#endif

// The widest vectors the kernels may take here, chosen once at run time: every width gives the same bits.
enum class VectorUnits
{
    baseline, // SSE2 on x86-64, plain lanes elsewhere
    avx,      // 256-bit vectors
    avx512    // 512-bit vectors, and 32 registers for 256-bit ones
};

inline VectorUnits vectorUnitsHere() noexcept
{
    return processorHasAvx512() ? VectorUnits::avx512 : processorHasAvx() ? VectorUnits::avx : VectorUnits::baseline;
}

// Asks for the cache line that holds p ahead of its use (a hint; nothing where the compiler has none).
inline void prefetch (const void* p) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch (p, 0, 3);
#else
    (void) p;
#endif
}

// The floating-point control word of this thread (MXCSR on x86, FPCR on arm64;
// 0 elsewhere), and the bits of it that flush denormals: FTZ and DAZ on x86, FZ
// on arm64. Tests read it to check the mode the audio path runs in.
#if defined(__x86_64__) || defined(__i386__)
constexpr std::uint64_t denormalFlushBits = 0x8040u;
#elif defined(__aarch64__)
constexpr std::uint64_t denormalFlushBits = std::uint64_t { 1 } << 24;
#else
constexpr std::uint64_t denormalFlushBits = 0;
#endif

inline std::uint64_t floatControlWord() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
#elif defined(__aarch64__)
    std::uint64_t word = 0;
    asm volatile("mrs %0, fpcr"
                 : "=r"(word));
    return word;
#else
    return 0;
#endif
}

inline void setFloatControlWord (std::uint64_t word) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr (static_cast<unsigned> (word));
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0"
                 :
                 : "r"(word));
#else
    (void) word;
#endif
}

// Denormals read and written as zero on this thread while it lives, as the audio
// processor has it for every block; the caller's mode comes back after.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept : saved (floatControlWord()) { setFloatControlWord (saved | denormalFlushBits); }
    ~ScopedFlushDenormals() { setFloatControlWord (saved); }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    std::uint64_t saved = 0;
};

} // namespace lyrelle
