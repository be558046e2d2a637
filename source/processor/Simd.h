#pragma once

// The engine's one switch for its SSE2 code. Off where the target has no SSE2
// (the macOS arm64 build) and wherever KORVANE_PORTABLE_ENGINE is defined: the
// portable engine tests define it to run that build's code on this machine.
// Off, every fast path written with intrinsics gives way to its plain loop.
#if (defined (__SSE2__) || defined (_M_X64)) && ! defined (KORVANE_PORTABLE_ENGINE)
 #define KORVANE_SSE2 1
 #include <emmintrin.h>
#else
 #define KORVANE_SSE2 0
#endif

#if KORVANE_SSE2
namespace korvane::simd
{
    template <int lane>
    inline __m128 broadcast (__m128 x) noexcept { return _mm_shuffle_ps (x, x, _MM_SHUFFLE (lane, lane, lane, lane)); }

    // a where the mask is set, else b.
    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }

    // The same arithmetic on one sample or on four lanes, so the whole
    // vectors and the last few samples of a stretch share one formula.
    inline float add (float a, float b) noexcept { return a + b; }
    inline float sub (float a, float b) noexcept { return a - b; }
    inline float mul (float a, float b) noexcept { return a * b; }
    inline float neg (float a) noexcept { return -a; }
    inline __m128 add (__m128 a, __m128 b) noexcept { return _mm_add_ps (a, b); }
    inline __m128 sub (__m128 a, __m128 b) noexcept { return _mm_sub_ps (a, b); }
    inline __m128 mul (__m128 a, __m128 b) noexcept { return _mm_mul_ps (a, b); }
    inline __m128 neg (__m128 a) noexcept { return _mm_xor_ps (a, _mm_set1_ps (-0.0f)); }
} // namespace korvane::simd
#endif
