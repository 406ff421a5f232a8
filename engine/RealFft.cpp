#include "RealFft.h"

#include "DspMath.h"
#include "Simd.h"

#include <cmath>
#include <utility>

namespace vi1
{
namespace
{
using Simd::Float4;

constexpr int lanes = 4;

struct Complex4
{
    Float4 re, im;
};

inline Complex4 operator+ (Complex4 x, Complex4 y) noexcept
{
    return { x.re + y.re, x.im + y.im };
}
inline Complex4 operator- (Complex4 x, Complex4 y) noexcept
{
    return { x.re - y.re, x.im - y.im };
}

// x times (wr + i wi).
inline Complex4 rotate (Complex4 x, Float4 wr, Float4 wi) noexcept
{
    return { x.re * wr - x.im * wi, x.re * wi + x.im * wr };
}

inline Complex4 loadComplex (const float* re, const float* im, int i) noexcept
{
    return { Simd::load (re + i), Simd::load (im + i) };
}

inline void storeComplex (float* re, float* im, int i, Complex4 x) noexcept
{
    Simd::store (re + i, x.re);
    Simd::store (im + i, x.im);
}

// The radix-4 butterfly of a forward transform, before its twiddles:
// y_j = sum over k of x_k (-i)^(jk).
struct Four
{
    Complex4 y0, y1, y2, y3;
};

inline Four butterfly (Complex4 x0, Complex4 x1, Complex4 x2, Complex4 x3) noexcept
{
    const Complex4 s02 = x0 + x2, d02 = x0 - x2, s13 = x1 + x3, d13 = x1 - x3;
    return { s02 + s13, { d02.re + d13.im, d02.im - d13.re }, s02 - s13, { d02.re - d13.im, d02.im + d13.re } };
}

// The same with x2 = x3 = 0.
inline Four butterflyHalfZero (Complex4 x0, Complex4 x1) noexcept
{
    return { x0 + x1, { x0.re + x1.im, x0.im - x1.re }, x0 - x1, { x0.re - x1.im, x0.im + x1.re } };
}

template <typename T>
T splat (float x) noexcept;
template <>
inline float splat<float> (float x) noexcept
{
    return x;
}
template <>
inline Float4 splat<Float4> (float x) noexcept
{
    return Simd::broadcast (x);
}

// Forward split. With Z the transform of the pairs z_j = x_2j + i x_2j+1,
// Z[k] = (zr, zi), Z[N/2 - k] = (mr, mi) and w^k = e^(-2 pi i k / N) =
// (wr, wi): the real signal's bins X[k] = (xr, xi) and X[N/2 - k] = (yr, yi).
template <typename T>
inline void splitBins (T zr, T zi, T mr, T mi, T wr, T wi, T& xr, T& xi, T& yr, T& yi) noexcept
{
    const T half = splat<T> (0.5f);
    const T sumRe = zr + mr, diffRe = zr - mr, sumIm = zi + mi, diffIm = zi - mi;
    const T sr = wr * sumIm + wi * diffRe;
    const T si = wi * sumIm - wr * diffRe;
    xr = half * (sumRe + sr);
    xi = half * (diffIm + si);
    yr = half * (sumRe - sr);
    yi = half * (si - diffIm);
}

// Inverse merge, the reverse of splitBins (times 2): from the bins
// Y[k] = (pr, pi), Y[N/2 - k] = (qr, qi), the points Z'[k] = (zr, zi) and
// Z'[N/2 - k] = (mr, mi) whose inverse complex transform gives N times the
// sample pairs.
template <typename T>
inline void mergeBins (T pr, T pi, T qr, T qi, T wr, T wi, T& zr, T& zi, T& mr, T& mi) noexcept
{
    const T sumRe = pr + qr, diffIm = pi - qi, diffRe = pr - qr, sumIm = pi + qi;
    const T t1 = wr * sumIm - wi * diffRe;
    const T t2 = wr * diffRe + wi * sumIm;
    zr = sumRe - t1;
    zi = diffIm + t2;
    mr = sumRe + t1;
    mi = t2 - diffIm;
}

// The power spectrum's merge: mergeBins for the real bins |X[k]|^2 and
// |X[N/2 - k]|^2.
template <typename T>
inline void mergePowers (T xr, T xi, T yr, T yi, T wr, T wi, T& zr, T& zi, T& mr, T& mi) noexcept
{
    const T p = xr * xr + xi * xi, q = yr * yr + yi * yi;
    const T sum = p + q, difference = p - q;
    zr = sum + wi * difference;
    zi = wr * difference;
    mr = sum - wi * difference;
    mi = zi;
}

// The first pass (stride 1): it reads the points through `load` and writes
// each butterfly's four outputs next to each other, so four butterflies at
// once are transposed on the way out.
template <bool halfZero, typename Load>
void firstPass (Load&& load, const float* twiddles, int quarter, float* yr, float* yi) noexcept
{
    for (int p = 0; p < quarter; p += lanes)
    {
        Four f = halfZero ? butterflyHalfZero (load (p), load (p + quarter))
                          : butterfly (load (p), load (p + quarter), load (p + 2 * quarter), load (p + 3 * quarter));
        f.y1 = rotate (f.y1, Simd::load (twiddles + p), Simd::load (twiddles + quarter + p));
        f.y2 = rotate (f.y2, Simd::load (twiddles + 2 * quarter + p), Simd::load (twiddles + 3 * quarter + p));
        f.y3 = rotate (f.y3, Simd::load (twiddles + 4 * quarter + p), Simd::load (twiddles + 5 * quarter + p));
        Simd::transpose (f.y0.re, f.y1.re, f.y2.re, f.y3.re);
        Simd::transpose (f.y0.im, f.y1.im, f.y2.im, f.y3.im);
        const int out = 4 * p;
        storeComplex (yr, yi, out, f.y0);
        storeComplex (yr, yi, out + lanes, f.y1);
        storeComplex (yr, yi, out + 2 * lanes, f.y2);
        storeComplex (yr, yi, out + 3 * lanes, f.y3);
    }
}

// Where a pass puts its outputs: point j of the result, four at a time.
struct SplitStore
{
    float* re;
    float* im;
    void operator() (int j, Complex4 x) const noexcept { storeComplex (re, im, j, x); }
};

// The last pass of an exchanged transform can write the samples straight
// out: the real parts are in `im`, so out[2j] = im, out[2j + 1] = re.
struct InterleavedExchangedStore
{
    float* out;
    void operator() (int j, Complex4 x) const noexcept
    {
        Simd::store (out + 2 * j, Simd::interleaveLow (x.im, x.re));
        Simd::store (out + 2 * j + lanes, Simd::interleaveHigh (x.im, x.re));
    }
};

// A radix-4 pass of stride s >= 4 over sub-transforms of 4m points: x[q + s (p + j m)]
// -> y[q + s (4p + j)], twiddled by w^(jp), w = e^(-2 pi i / 4m). The last
// pass (m = 1) can stop at the first half of its outputs.
template <typename Store>
void radix4Pass (const float* xr, const float* xi, const Store& y, int s, int m, const float* twiddles,
                 bool firstHalfOnly) noexcept
{
    const int quarter = s * m;
    for (int q = 0; q < s; q += lanes)  // p = 0: every twiddle is 1
    {
        const Four f = butterfly (loadComplex (xr, xi, q), loadComplex (xr, xi, q + quarter),
                                  loadComplex (xr, xi, q + 2 * quarter), loadComplex (xr, xi, q + 3 * quarter));
        y (q, f.y0);
        y (q + s, f.y1);
        if (! firstHalfOnly)
        {
            y (q + 2 * s, f.y2);
            y (q + 3 * s, f.y3);
        }
    }
    for (int p = 1; p < m; ++p)
    {
        const Float4 w1r = Simd::broadcast (twiddles[p]), w1i = Simd::broadcast (twiddles[m + p]);
        const Float4 w2r = Simd::broadcast (twiddles[2 * m + p]), w2i = Simd::broadcast (twiddles[3 * m + p]);
        const Float4 w3r = Simd::broadcast (twiddles[4 * m + p]), w3i = Simd::broadcast (twiddles[5 * m + p]);
        const int in = s * p, out = 4 * s * p;
        for (int q = 0; q < s; q += lanes)
        {
            const Four f =
                butterfly (loadComplex (xr, xi, q + in), loadComplex (xr, xi, q + in + quarter),
                           loadComplex (xr, xi, q + in + 2 * quarter), loadComplex (xr, xi, q + in + 3 * quarter));
            y (q + out, f.y0);
            y (q + out + s, rotate (f.y1, w1r, w1i));
            y (q + out + 2 * s, rotate (f.y2, w2r, w2i));
            y (q + out + 3 * s, rotate (f.y3, w3r, w3i));
        }
    }
}

// The radix-2 pass that ends an odd number of halvings: stride s = N/4,
// twiddles all 1.
template <typename Store>
void radix2Pass (const float* xr, const float* xi, const Store& y, int s, bool firstHalfOnly) noexcept
{
    for (int q = 0; q < s; q += lanes)
    {
        const Complex4 x0 = loadComplex (xr, xi, q), x1 = loadComplex (xr, xi, q + s);
        y (q, x0 + x1);
        if (! firstHalfOnly)
            y (q + s, x0 - x1);
    }
}
}  // namespace

void RealFft::prepare (int size)
{
    n = size;
    half = size / 2;

    passes.clear();
    passTwiddles.clear();
    int stride = 1;
    while (4 * stride <= half)
    {
        const int points = half / stride, m = points / 4;
        Pass pass;
        pass.stride = stride;
        pass.twiddles = passTwiddles.size();
        passTwiddles.resize (pass.twiddles + 6 * (size_t) m);
        float* rows = passTwiddles.data() + pass.twiddles;
        for (int j = 1; j <= 3; ++j)
        {
            for (int p = 0; p < m; ++p)
            {
                const double angle = DspMath::twoPi * (double) (j * p) / (double) points;
                rows[(2 * j - 2) * m + p] = (float) std::cos (angle);
                rows[(2 * j - 1) * m + p] = (float) -std::sin (angle);
            }
        }
        passes.push_back (pass);
        stride *= 4;
    }
    if (stride < half)
    {
        Pass pass;
        pass.stride = stride;
        pass.radix2 = true;
        passes.push_back (pass);
    }

    const int splitPoints = half / 2 + 1;
    splitCos.assign ((size_t) splitPoints, 0.0f);
    splitSin.assign ((size_t) splitPoints, 0.0f);
    for (int k = 0; k < splitPoints; ++k)
    {
        const double angle = DspMath::twoPi * (double) k / (double) n;
        splitCos[(size_t) k] = (float) std::cos (angle);
        splitSin[(size_t) k] = (float) -std::sin (angle);
    }

    // The four arrays in one block, each starting a few cache lines further
    // into the 4 KiB page than the one before: arrays of a power-of-two size
    // would otherwise all map to the same cache sets, and a pass's loads
    // would wait on its stores to the same offsets in another array.
    constexpr int stagger = 48;  // floats: three 64-byte cache lines
    work.assign (4 * ((size_t) half + stagger), 0.0f);
    float* next = work.data();
    for (float** array : { &a.re, &a.im, &b.re, &b.im })
    {
        *array = next;
        next += half + stagger;
    }
}

template <typename Store>
void RealFft::runPass (size_t index, const Buffer& from, const Store& to, bool firstHalfOnly) noexcept
{
    const Pass& pass = passes[index];
    if (pass.radix2)
        radix2Pass (from.re, from.im, to, pass.stride, firstHalfOnly);
    else
        radix4Pass (from.re, from.im, to, pass.stride, half / pass.stride / 4, passTwiddles.data() + pass.twiddles,
                    firstHalfOnly);
}

RealFft::Buffer& RealFft::laterPasses (Buffer* from, Buffer* to, bool firstHalfOnly, float* interleaved) noexcept
{
    const size_t last = passes.size() - 1;
    for (size_t i = 1; i < last; ++i)
    {
        runPass (i, *from, SplitStore { to->re, to->im }, false);
        std::swap (from, to);
    }
    if (interleaved != nullptr)
    {
        runPass (last, *from, InterleavedExchangedStore { interleaved }, firstHalfOnly);
        return *from;
    }
    runPass (last, *from, SplitStore { to->re, to->im }, firstHalfOnly);
    return *to;
}

RealFft::Buffer& RealFft::transformPairs (const float* in, bool secondHalfZero) noexcept
{
    // Four points z_j = x_2j + i x_2j+1 from eight samples in a row.
    auto load = [in] (int j) noexcept
    {
        const Float4 first = Simd::load (in + 2 * j), second = Simd::load (in + 2 * j + lanes);
        return Complex4 { Simd::evenElements (first, second), Simd::oddElements (first, second) };
    };
    const float* twiddles = passTwiddles.data() + passes[0].twiddles;
    if (secondHalfZero)
        firstPass<true> (load, twiddles, half / 4, a.re, a.im);
    else
        firstPass<false> (load, twiddles, half / 4, a.re, a.im);
    return laterPasses (&a, &b, false, nullptr);
}

void RealFft::transformExchanged (Buffer& source, float* out, bool firstHalfOnly) noexcept
{
    Buffer& first = &source == &a ? b : a;
    const float* re = source.im;
    const float* im = source.re;
    auto load = [re, im] (int j) noexcept { return loadComplex (re, im, j); };
    firstPass<false> (load, passTwiddles.data() + passes[0].twiddles, half / 4, first.re, first.im);
    laterPasses (&first, &source, firstHalfOnly, out);
}

void RealFft::forward (const float* in, float* re, float* im, bool secondHalfZero) noexcept
{
    const Buffer& z = transformPairs (in, secondHalfZero);
    const float* zr = z.re;
    const float* zi = z.im;
    const int middle = half / 2;

    re[0] = zr[0] + zi[0];
    im[0] = 0.0f;
    re[half] = zr[0] - zi[0];
    im[half] = 0.0f;
    re[middle] = zr[middle];
    im[middle] = -zi[middle];

    // Bins k and N/2 - k together; the upper ones run backwards in the registers.
    int k = 1;
    for (; k + lanes <= middle; k += lanes)
    {
        const int mirror = half - k - (lanes - 1);
        Float4 xr, xi, yr, yi;
        splitBins (Simd::load (zr + k), Simd::load (zi + k), Simd::reversed (Simd::load (zr + mirror)),
                   Simd::reversed (Simd::load (zi + mirror)), Simd::load (splitCos.data() + k),
                   Simd::load (splitSin.data() + k), xr, xi, yr, yi);
        Simd::store (re + k, xr);
        Simd::store (im + k, xi);
        Simd::store (re + mirror, Simd::reversed (yr));
        Simd::store (im + mirror, Simd::reversed (yi));
    }
    for (; k < middle; ++k)
        splitBins (zr[k], zi[k], zr[half - k], zi[half - k], splitCos[(size_t) k], splitSin[(size_t) k], re[k], im[k],
                   re[half - k], im[half - k]);
}

void RealFft::inverse (const float* re, const float* im, float* out, bool firstHalfOnly) noexcept
{
    float* zr = a.re;
    float* zi = a.im;
    const int middle = half / 2;

    zr[0] = re[0] + re[half];
    zi[0] = re[0] - re[half];
    zr[middle] = 2.0f * re[middle];
    zi[middle] = -2.0f * im[middle];

    int k = 1;
    for (; k + lanes <= middle; k += lanes)
    {
        const int mirror = half - k - (lanes - 1);
        Float4 pr, pi, mr, mi;
        mergeBins (Simd::load (re + k), Simd::load (im + k), Simd::reversed (Simd::load (re + mirror)),
                   Simd::reversed (Simd::load (im + mirror)), Simd::load (splitCos.data() + k),
                   Simd::load (splitSin.data() + k), pr, pi, mr, mi);
        Simd::store (zr + k, pr);
        Simd::store (zi + k, pi);
        Simd::store (zr + mirror, Simd::reversed (mr));
        Simd::store (zi + mirror, Simd::reversed (mi));
    }
    for (; k < middle; ++k)
        mergeBins (re[k], im[k], re[half - k], im[half - k], splitCos[(size_t) k], splitSin[(size_t) k], zr[k], zi[k],
                   zr[half - k], zi[half - k]);

    transformExchanged (a, out, firstHalfOnly);
}

void RealFft::autocorrelate (const float* in, float* out) noexcept
{
    Buffer& z = transformPairs (in, true);
    float* zr = z.re;
    float* zi = z.im;
    const int middle = half / 2;

    // Each pair of bins is split, squared and merged again in place.
    {
        const float x0 = zr[0] + zi[0], xHalf = zr[0] - zi[0];
        const float p = x0 * x0, q = xHalf * xHalf;
        zr[0] = p + q;
        zi[0] = p - q;
        zr[middle] = 2.0f * (zr[middle] * zr[middle] + zi[middle] * zi[middle]);
        zi[middle] = 0.0f;
    }

    int k = 1;
    for (; k + lanes <= middle; k += lanes)
    {
        const int mirror = half - k - (lanes - 1);
        const Float4 wr = Simd::load (splitCos.data() + k), wi = Simd::load (splitSin.data() + k);
        Float4 xr, xi, yr, yi, pr, pi, mr, mi;
        splitBins (Simd::load (zr + k), Simd::load (zi + k), Simd::reversed (Simd::load (zr + mirror)),
                   Simd::reversed (Simd::load (zi + mirror)), wr, wi, xr, xi, yr, yi);
        mergePowers (xr, xi, yr, yi, wr, wi, pr, pi, mr, mi);
        Simd::store (zr + k, pr);
        Simd::store (zi + k, pi);
        Simd::store (zr + mirror, Simd::reversed (mr));
        Simd::store (zi + mirror, Simd::reversed (mi));
    }
    for (; k < middle; ++k)
    {
        const float wr = splitCos[(size_t) k], wi = splitSin[(size_t) k];
        float xr, xi, yr, yi;
        splitBins (zr[k], zi[k], zr[half - k], zi[half - k], wr, wi, xr, xi, yr, yi);
        mergePowers (xr, xi, yr, yi, wr, wi, zr[k], zi[k], zr[half - k], zi[half - k]);
    }

    transformExchanged (z, out, true);
}

}  // namespace vi1
