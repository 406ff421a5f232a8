#pragma once

#include "Simd.h"

#include <cmath>

namespace vi1
{
// tanh of four floats at once, within 3e-7 of std::tanh over the whole float
// range (the growl shaper needs four per sample). Computed as
// sign(x) (1 - 2 / (e^(2|x|) + 1)) with |x| clamped to 10, where float tanh is
// already 1; e^z uses the usual split z = n ln2 + r, |r| <= ln2 / 2, a
// degree-7 polynomial for e^r and the exponent bits for 2^n.
namespace FastTanh
{
#if VI1_SIMD_SSE2
inline __m128 tanh4 (__m128 x) noexcept
{
    const __m128 signMask = _mm_set1_ps (-0.0f);
    const __m128 sign = _mm_and_ps (x, signMask);
    const __m128 ax = _mm_min_ps (_mm_andnot_ps (signMask, x), _mm_set1_ps (10.0f));

    const __m128 z = _mm_add_ps (ax, ax);
    const __m128i n = _mm_cvtps_epi32 (_mm_mul_ps (z, _mm_set1_ps (1.44269504088896341f)));  // round(z / ln2)
    const __m128 nf = _mm_cvtepi32_ps (n);
    // ln2 split into a part exact in float and a small remainder, so r keeps full precision.
    __m128 r = _mm_sub_ps (z, _mm_mul_ps (nf, _mm_set1_ps (0.693145751953125f)));
    r = _mm_sub_ps (r, _mm_mul_ps (nf, _mm_set1_ps (1.42860682030941723212e-6f)));

    // e^r by its Taylor series to r^7 (truncation below 1e-8 on |r| <= ln2 / 2),
    // evaluated in Estrin's scheme: short dependency chains, four at a time.
    const __m128 r2 = _mm_mul_ps (r, r);
    const __m128 r4 = _mm_mul_ps (r2, r2);
    const __m128 p01 = _mm_add_ps (_mm_set1_ps (1.0f), r);
    const __m128 p23 = _mm_add_ps (_mm_set1_ps (1.0f / 2.0f), _mm_mul_ps (r, _mm_set1_ps (1.0f / 6.0f)));
    const __m128 p45 = _mm_add_ps (_mm_set1_ps (1.0f / 24.0f), _mm_mul_ps (r, _mm_set1_ps (1.0f / 120.0f)));
    const __m128 p67 = _mm_add_ps (_mm_set1_ps (1.0f / 720.0f), _mm_mul_ps (r, _mm_set1_ps (1.0f / 5040.0f)));
    const __m128 p0123 = _mm_add_ps (p01, _mm_mul_ps (r2, p23));
    const __m128 p4567 = _mm_add_ps (p45, _mm_mul_ps (r2, p67));
    const __m128 p = _mm_add_ps (p0123, _mm_mul_ps (r4, p4567));

    // 2^n: n is at most 29 here, so the biased exponent never overflows.
    const __m128 scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23));
    const __m128 e = _mm_mul_ps (p, scale);

    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 t = _mm_sub_ps (one, _mm_div_ps (_mm_set1_ps (2.0f), _mm_add_ps (e, one)));
    return _mm_or_ps (t, sign);
}
#endif

// out[i] = tanh (in[i]) for i = 0 ... 3.
inline void tanh4 (const float* in, float* out) noexcept
{
#if VI1_SIMD_SSE2
    _mm_storeu_ps (out, tanh4 (_mm_loadu_ps (in)));
#else
    for (int i = 0; i < 4; ++i)
        out[i] = std::tanh (in[i]);
#endif
}

inline Simd::Float4 tanh4 (Simd::Float4 x) noexcept
{
#if VI1_SIMD_SSE2
    return { tanh4 (x.v) };
#else
    Simd::Float4 out;
    tanh4 (x.f, out.f);
    return out;
#endif
}

inline float tanh (float x) noexcept
{
    float in[4] = { x, 0.0f, 0.0f, 0.0f }, out[4];
    tanh4 (in, out);
    return out[0];
}
}  // namespace FastTanh

}  // namespace vi1
