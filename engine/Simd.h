#pragma once

// VI1_SIMD_SCALAR forces the portable path (the tests build it that way too).
#if (defined(__SSE2__) || defined(_M_X64)) && ! defined(VI1_SIMD_SCALAR)
 #include <emmintrin.h>
 #define VI1_SIMD_SSE2 1
#else
 #define VI1_SIMD_SSE2 0
#endif

namespace vi1
{
// Four floats processed together: SSE2 registers on x86-64 (where SSE2 is
// always present), a plain array elsewhere, chosen when compiling. Every
// operation is the single-precision IEEE operation on each lane, so both
// builds compute exactly what the same expression on scalars computes (the
// project compiles as ISO C++, which leaves multiply-adds unfused).
namespace Simd
{
#if VI1_SIMD_SSE2
struct Float4
{
    __m128 v;
};

inline Float4 load (const float* p) noexcept
{
    return { _mm_loadu_ps (p) };
}
inline void store (float* p, Float4 a) noexcept
{
    _mm_storeu_ps (p, a.v);
}
inline Float4 broadcast (float x) noexcept
{
    return { _mm_set1_ps (x) };
}
inline Float4 make (float a, float b, float c, float d) noexcept
{
    return { _mm_setr_ps (a, b, c, d) };
}

inline Float4 operator+ (Float4 a, Float4 b) noexcept
{
    return { _mm_add_ps (a.v, b.v) };
}
inline Float4 operator- (Float4 a, Float4 b) noexcept
{
    return { _mm_sub_ps (a.v, b.v) };
}
inline Float4 operator* (Float4 a, Float4 b) noexcept
{
    return { _mm_mul_ps (a.v, b.v) };
}
inline Float4 operator/ (Float4 a, Float4 b) noexcept
{
    return { _mm_div_ps (a.v, b.v) };
}

// value where a > b, else 0 (also where either is NaN).
inline Float4 whereGreater (Float4 a, Float4 b, Float4 value) noexcept
{
    return { _mm_and_ps (_mm_cmpgt_ps (a.v, b.v), value.v) };
}

// Bit i set where lane i of a > b (a >= b): four comparisons at once.
inline int greaterMask (Float4 a, Float4 b) noexcept
{
    return _mm_movemask_ps (_mm_cmpgt_ps (a.v, b.v));
}
inline int greaterOrEqualMask (Float4 a, Float4 b) noexcept
{
    return _mm_movemask_ps (_mm_cmpge_ps (a.v, b.v));
}

inline float first (Float4 a) noexcept
{
    return _mm_cvtss_f32 (a.v);
}
inline float second (Float4 a) noexcept
{
    return _mm_cvtss_f32 (_mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (1, 1, 1, 1)));
}

// a0 b0 a1 b1 and a2 b2 a3 b3.
inline Float4 interleaveLow (Float4 a, Float4 b) noexcept
{
    return { _mm_unpacklo_ps (a.v, b.v) };
}
inline Float4 interleaveHigh (Float4 a, Float4 b) noexcept
{
    return { _mm_unpackhi_ps (a.v, b.v) };
}

// a0 a2 b0 b2 and a1 a3 b1 b3: the even and odd elements of eight in a row.
inline Float4 evenElements (Float4 a, Float4 b) noexcept
{
    return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (2, 0, 2, 0)) };
}
inline Float4 oddElements (Float4 a, Float4 b) noexcept
{
    return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 1, 3, 1)) };
}

// a3 a2 a1 a0.
inline Float4 reversed (Float4 a) noexcept
{
    return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (0, 1, 2, 3)) };
}

// Rows become columns: (a, b, c, d) read as a 4 x 4 matrix, transposed.
inline void transpose (Float4& a, Float4& b, Float4& c, Float4& d) noexcept
{
    _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v);
}
#else
struct Float4
{
    float f[4];
};

inline Float4 load (const float* p) noexcept
{
    return { { p[0], p[1], p[2], p[3] } };
}
inline void store (float* p, Float4 a) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.f[i];
}
inline Float4 broadcast (float x) noexcept
{
    return { { x, x, x, x } };
}
inline Float4 make (float a, float b, float c, float d) noexcept
{
    return { { a, b, c, d } };
}

inline Float4 operator+ (Float4 a, Float4 b) noexcept
{
    return { { a.f[0] + b.f[0], a.f[1] + b.f[1], a.f[2] + b.f[2], a.f[3] + b.f[3] } };
}
inline Float4 operator- (Float4 a, Float4 b) noexcept
{
    return { { a.f[0] - b.f[0], a.f[1] - b.f[1], a.f[2] - b.f[2], a.f[3] - b.f[3] } };
}
inline Float4 operator* (Float4 a, Float4 b) noexcept
{
    return { { a.f[0] * b.f[0], a.f[1] * b.f[1], a.f[2] * b.f[2], a.f[3] * b.f[3] } };
}
inline Float4 operator/ (Float4 a, Float4 b) noexcept
{
    return { { a.f[0] / b.f[0], a.f[1] / b.f[1], a.f[2] / b.f[2], a.f[3] / b.f[3] } };
}

inline Float4 whereGreater (Float4 a, Float4 b, Float4 value) noexcept
{
    Float4 out;
    for (int i = 0; i < 4; ++i)
        out.f[i] = a.f[i] > b.f[i] ? value.f[i] : 0.0f;
    return out;
}

inline int greaterMask (Float4 a, Float4 b) noexcept
{
    int bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= a.f[i] > b.f[i] ? 1 << i : 0;
    return bits;
}
inline int greaterOrEqualMask (Float4 a, Float4 b) noexcept
{
    int bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= a.f[i] >= b.f[i] ? 1 << i : 0;
    return bits;
}

inline float first (Float4 a) noexcept
{
    return a.f[0];
}
inline float second (Float4 a) noexcept
{
    return a.f[1];
}

inline Float4 interleaveLow (Float4 a, Float4 b) noexcept
{
    return { { a.f[0], b.f[0], a.f[1], b.f[1] } };
}
inline Float4 interleaveHigh (Float4 a, Float4 b) noexcept
{
    return { { a.f[2], b.f[2], a.f[3], b.f[3] } };
}
inline Float4 evenElements (Float4 a, Float4 b) noexcept
{
    return { { a.f[0], a.f[2], b.f[0], b.f[2] } };
}
inline Float4 oddElements (Float4 a, Float4 b) noexcept
{
    return { { a.f[1], a.f[3], b.f[1], b.f[3] } };
}
inline Float4 reversed (Float4 a) noexcept
{
    return { { a.f[3], a.f[2], a.f[1], a.f[0] } };
}

inline void transpose (Float4& a, Float4& b, Float4& c, Float4& d) noexcept
{
    const Float4 r[4] = { a, b, c, d };
    for (int i = 0; i < 4; ++i)
    {
        a.f[i] = r[i].f[0];
        b.f[i] = r[i].f[1];
        c.f[i] = r[i].f[2];
        d.f[i] = r[i].f[3];
    }
}
#endif
}  // namespace Simd

}  // namespace vi1
