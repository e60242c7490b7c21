// The screen-blend overlay: the animation field composited over the base field in place,
// weighted by the animation's alpha byte, in parallel rows.
#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colour/colour.hpp"
#include "halcyone/halcyone.hpp"

namespace halcyone {

namespace {

inline uint32_t loadPixel(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void storePixel(uint8_t* p, uint32_t pixel)
{
    p[0] = static_cast<uint8_t>(pixel);
    p[1] = static_cast<uint8_t>(pixel >> 8);
    p[2] = static_cast<uint8_t>(pixel >> 16);
    p[3] = static_cast<uint8_t>(pixel >> 24);
}

// s = 255 − (((255 − a) × (255 − b)) >> 8): the shift stands for a division by 255.
inline uint32_t screen(uint32_t a, uint32_t b)
{
    return 255u - (((255u - a) * (255u - b)) >> 8);
}

// What the fast row needs of each alpha byte, computed once.
struct AlphaStep {
    uint16_t opacity;   // percent
    uint16_t keep;      // 255 − c, the base's share in the pre-mix
};

struct AlphaSteps {
    AlphaStep step[256];
    AlphaSteps()
    {
        for (int c = 0; c < 256; ++c) {
            step[c].opacity = static_cast<uint16_t>(overlayOpacity(static_cast<uint8_t>(c)));
            step[c].keep = static_cast<uint16_t>(255 - c);
        }
    }
};
const AlphaSteps alphaSteps;

// pixelToRgb inlined for the row kernel: the same table look-ups and the same products.
inline void toRgb(const ColorTables& t, uint32_t pixel, uint32_t& r, uint32_t& g, uint32_t& b)
{
    const int32_t y = t.lumaToFull[pixel >> 24];
    const int32_t r0 = y + t.chromaToFull[(pixel >> 8) & 0xFFu] - 128;
    const int32_t b0 = y + t.chromaToFull[(pixel >> 16) & 0xFFu] - 128;
    const int32_t g0 = (6978 * y - 2086 * r0 - 795 * b0) / 4096;
    r = static_cast<uint32_t>(std::clamp(r0, 0, 255));
    g = static_cast<uint32_t>(std::clamp(g0, 0, 255));
    b = static_cast<uint32_t>(std::clamp(b0, 0, 255));
}

// rgbToPixel inlined for the row kernel.
inline uint32_t toPixel(const ColorTables& t, int32_t r, int32_t g, int32_t b, uint32_t alpha)
{
    const int32_t y = (19595 * r + 38469 * g + 7471 * b) / 65536;
    const int32_t cb = std::clamp((58064 * b - 38469 * g - 19595 * r) / 65536 + 128, 0, 255);
    const int32_t cr = std::clamp((45940 * r - 38469 * g - 7471 * b) / 65536 + 128, 0, 255);
    return static_cast<uint32_t>(t.lumaToVideo[y]) << 24 |
           static_cast<uint32_t>(t.chromaToVideo[cb]) << 16 |
           static_cast<uint32_t>(t.chromaToVideo[cr]) << 8 | alpha;
}

}  // namespace

int32_t overlayOpacity(uint8_t c)
{
    if (c <= 2) {
        return 0;
    }
    if (c >= 253) {
        return 100;
    }
    return c * 100 / 255;
}

uint32_t overlayPixelReference(uint32_t animPixel, uint32_t basePixel)
{
    const uint32_t c = animPixel & 0xFFu;
    if (c == 0) {
        return basePixel;
    }
    const uint32_t o = static_cast<uint32_t>(overlayOpacity(static_cast<uint8_t>(c)));
    uint8_t ar8, ag8, ab8, br8, bg8, bb8;
    colorTables.pixelToRgb(animPixel, ar8, ag8, ab8);
    colorTables.pixelToRgb(basePixel, br8, bg8, bb8);
    const uint32_t a[3] = {ar8, ag8, ab8};
    const uint32_t b[3] = {br8, bg8, bb8};
    uint8_t f[3];
    for (int k = 0; k < 3; ++k) {
        // Pre-mix towards the base, except for an opaque animation pixel.
        const uint32_t mixed = c < 255 ? (a[k] * c + b[k] * (255u - c)) >> 8 : a[k];
        const uint32_t s = screen(mixed, b[k]);
        // f = (s × o + b × (100 − o)) / 100, rounded down.
        f[k] = static_cast<uint8_t>((s * o + b[k] * (100u - o)) / 100u);
    }
    return colorTables.rgbToPixel(f[0], f[1], f[2], static_cast<uint8_t>(basePixel));
}

void overlayRowReference(const uint8_t* anim, uint8_t* base, int width)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t a = loadPixel(anim + 4 * x);
        if ((a & 0xFFu) == 0) {
            continue;
        }
        storePixel(base + 4 * x, overlayPixelReference(a, loadPixel(base + 4 * x)));
    }
}

namespace {

// Pixels from..width − 1 of a row with the same arithmetic as overlayPixelReference, the
// conversions inlined, the per-alpha values looked up, and the steps that cannot change the
// result skipped: at opacity 100 the opacity mix gives s itself, and at opacity 0 it gives the
// base channel, so the animation pixel needs no conversion at all.
void overlayPixelsScalar(const uint8_t* anim, uint8_t* base, int from, int width)
{
    const ColorTables& t = colorTables;
    for (int x = from; x < width; ++x) {
        const uint8_t* ap = anim + 4 * x;
        const uint32_t c = ap[0];
        if (c == 0) {
            continue;
        }
        uint8_t* bp = base + 4 * x;
        const uint32_t basePixel = loadPixel(bp);
        uint32_t br, bg, bb;
        toRgb(t, basePixel, br, bg, bb);
        const AlphaStep step = alphaSteps.step[c];
        const uint32_t alpha = basePixel & 0xFFu;
        if (step.opacity == 0) {
            storePixel(bp, toPixel(t, static_cast<int32_t>(br), static_cast<int32_t>(bg),
                                   static_cast<int32_t>(bb), alpha));
            continue;
        }
        uint32_t ar, ag, ab;
        toRgb(t, loadPixel(ap), ar, ag, ab);
        if (c < 255) {
            ar = (ar * c + br * step.keep) >> 8;
            ag = (ag * c + bg * step.keep) >> 8;
            ab = (ab * c + bb * step.keep) >> 8;
        }
        uint32_t fr = screen(ar, br);
        uint32_t fg = screen(ag, bg);
        uint32_t fb = screen(ab, bb);
        if (step.opacity != 100) {
            const uint32_t o = step.opacity;
            const uint32_t io = 100u - o;
            fr = (fr * o + br * io) / 100u;
            fg = (fg * o + bg * io) / 100u;
            fb = (fb * o + bb * io) / 100u;
        }
        storePixel(bp, toPixel(t, static_cast<int32_t>(fr), static_cast<int32_t>(fg),
                               static_cast<int32_t>(fb), alpha));
    }
}

#if defined(__SSE2__)
// Four pixels at a time, one colour channel of the four per vector in 32-bit lanes. Every value
// stays below 2^16 where a 16-bit operation touches it, and the high halves of the lanes stay
// 0, so the 16-bit multiplies act as exact unsigned ones. The range tables become the same
// integer arithmetic: the divisions by 219, 7, 255 and 100 are multiplications by constants
// (mulhi) that give the truncated quotient for every value that can occur here; the bit-for-bit
// tests against the reference hold them to it.
namespace simd {

inline __m128i k32(int v) { return _mm_set1_epi32(v); }

// lumaToFull: min(trunc(max(i − 16, 0) × 256 / 219), 255).
inline __m128i lumaToFull(__m128i i)
{
    const __m128i x = _mm_slli_epi32(_mm_subs_epu16(i, k32(16)), 8);
    return _mm_min_epi16(_mm_srli_epi16(_mm_mulhi_epu16(x, k32(19153)), 6), k32(255));
}

// chromaToFull: min(trunc(max(i − 16, 0) × 8 / 7), 255).
inline __m128i chromaToFull(__m128i i)
{
    const __m128i x = _mm_slli_epi32(_mm_subs_epu16(i, k32(16)), 3);
    return _mm_min_epi16(_mm_mulhi_epu16(x, k32(9363)), k32(255));
}

// clamp(v, 0, 255) for signed 32-bit lanes.
inline __m128i clampByte(__m128i v)
{
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, _mm_setzero_si128()));
    const __m128i over = _mm_cmpgt_epi32(v, k32(255));
    return _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, k32(255)));
}

// v / 2^shift truncated toward zero, for signed 32-bit lanes.
template <int shift>
inline __m128i truncShift(__m128i v)
{
    const __m128i bias = _mm_and_si128(_mm_srai_epi32(v, 31), k32((1 << shift) - 1));
    return _mm_srai_epi32(_mm_add_epi32(v, bias), shift);
}

// v × c for lanes holding a signed 16-bit value, c a signed 16-bit constant.
inline __m128i mul16(__m128i v, int c) { return _mm_madd_epi16(v, k32(c & 0xFFFF)); }

struct Rgb {
    __m128i r, g, b;
};

inline Rgb toRgb(__m128i pixels)
{
    const __m128i byteMask = k32(0xFF);
    const __m128i y = lumaToFull(_mm_srli_epi32(pixels, 24));
    const __m128i cb = chromaToFull(_mm_and_si128(_mm_srli_epi32(pixels, 16), byteMask));
    const __m128i cr = chromaToFull(_mm_and_si128(_mm_srli_epi32(pixels, 8), byteMask));
    const __m128i r0 = _mm_sub_epi32(_mm_add_epi32(y, cr), k32(128));
    const __m128i b0 = _mm_sub_epi32(_mm_add_epi32(y, cb), k32(128));
    const __m128i g0 = truncShift<12>(
        _mm_add_epi32(_mm_add_epi32(mul16(y, 6978), mul16(r0, -2086)), mul16(b0, -795)));
    return {clampByte(r0), clampByte(g0), clampByte(b0)};
}

// The colour part of rgbToPixel; alpha is or-ed in by the caller. Coefficients above 32767
// are split as (c − 65536) × v + (v << 16).
inline __m128i toPixel(const Rgb& c)
{
    const __m128i g38469 = _mm_add_epi32(mul16(c.g, 38469 - 65536), _mm_slli_epi32(c.g, 16));
    const __m128i y = _mm_srli_epi32(
        _mm_add_epi32(_mm_add_epi32(mul16(c.r, 19595), g38469), mul16(c.b, 7471)), 16);
    const __m128i b58064 = _mm_add_epi32(mul16(c.b, 58064 - 65536), _mm_slli_epi32(c.b, 16));
    const __m128i r45940 = _mm_add_epi32(mul16(c.r, 45940 - 65536), _mm_slli_epi32(c.r, 16));
    const __m128i cb = clampByte(_mm_add_epi32(
        truncShift<16>(_mm_sub_epi32(_mm_add_epi32(b58064, mul16(c.r, -19595)), g38469)),
        k32(128)));
    const __m128i cr = clampByte(_mm_add_epi32(
        truncShift<16>(_mm_sub_epi32(_mm_add_epi32(r45940, mul16(c.b, -7471)), g38469)),
        k32(128)));
    // lumaToVideo: 16 + (y × 220) >> 8; chromaToVideo: 16 + (c × 225) >> 8.
    const __m128i yv = _mm_add_epi32(_mm_srli_epi16(_mm_mullo_epi16(y, k32(220)), 8), k32(16));
    const __m128i cbv = _mm_add_epi32(_mm_srli_epi16(_mm_mullo_epi16(cb, k32(225)), 8), k32(16));
    const __m128i crv = _mm_add_epi32(_mm_srli_epi16(_mm_mullo_epi16(cr, k32(225)), 8), k32(16));
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(yv, 24), _mm_slli_epi32(cbv, 16)),
                        _mm_slli_epi32(crv, 8));
}

// (a × c + b × (255 − c)) >> 8: at most 255 × 255, so 16 bits hold the sum.
inline __m128i premix(__m128i a, __m128i b, __m128i c, __m128i keep)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, c), _mm_mullo_epi16(b, keep)), 8);
}

// 255 − (((255 − a) × (255 − b)) >> 8).
inline __m128i screen(__m128i a, __m128i b)
{
    const __m128i full = k32(255);
    const __m128i product =
        _mm_mullo_epi16(_mm_sub_epi32(full, a), _mm_sub_epi32(full, b));
    return _mm_sub_epi32(full, _mm_srli_epi16(product, 8));
}

// trunc((s × o + b × (100 − o)) / 100): the sum is at most 25500.
inline __m128i opacityMix(__m128i s, __m128i b, __m128i o, __m128i io)
{
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(s, o), _mm_mullo_epi16(b, io));
    return _mm_srli_epi16(_mm_mulhi_epu16(sum, k32(5243)), 3);
}

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

int overlayPixels(const uint8_t* anim, uint8_t* base, int width)
{
    const __m128i byteMask = k32(0xFF);
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i av = load(anim + 4 * x);
        const __m128i c = _mm_and_si128(av, byteMask);
        const __m128i transparent = _mm_cmpeq_epi32(c, zero);
        if (_mm_movemask_epi8(transparent) == 0xFFFF) {
            continue;
        }
        const __m128i bv = load(base + 4 * x);
        // Opacity: trunc(c × 100 / 255), 0 for c <= 2, 100 for c >= 253.
        __m128i o = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(c, k32(100)), k32(8225)), 5);
        o = _mm_andnot_si128(_mm_cmpgt_epi32(k32(3), c), o);
        const __m128i high = _mm_cmpgt_epi32(c, k32(252));
        o = _mm_or_si128(_mm_andnot_si128(high, o), _mm_and_si128(high, k32(100)));
        const __m128i io = _mm_sub_epi32(k32(100), o);

        const Rgb a = toRgb(av);
        const Rgb b = toRgb(bv);
        const __m128i opaque = _mm_cmpeq_epi32(c, byteMask);
        const __m128i keep = _mm_sub_epi32(byteMask, c);
        auto channel = [&](__m128i ac, __m128i bc) {
            const __m128i mixed = premix(ac, bc, c, keep);
            const __m128i a2 = _mm_or_si128(_mm_and_si128(opaque, ac), _mm_andnot_si128(opaque, mixed));
            return opacityMix(screen(a2, bc), bc, o, io);
        };
        const Rgb f{channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
        const __m128i out = _mm_or_si128(toPixel(f), _mm_and_si128(bv, byteMask));
        const __m128i result =
            _mm_or_si128(_mm_and_si128(transparent, bv), _mm_andnot_si128(transparent, out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(base + 4 * x), result);
    }
    return x;
}

}  // namespace simd
#endif

}  // namespace

// Four pixels at a time where SSE2 is there, the rest (or all) with the scalar form.
void overlayRowFast(const uint8_t* anim, uint8_t* base, int width)
{
    int x = 0;
#if defined(__SSE2__)
    x = simd::overlayPixels(anim, base, width);
#endif
    overlayPixelsScalar(anim, base, x, width);
}

void overlayRows(const OpImage* animField, OpImage* baseField, bool fast)
{
    // Fields of different sizes do not come from the animation fetch; if they meet here, only
    // the area both have is composited, so neither image is read or written past its edge.
    const int width = std::max(0, std::min<int>(animField->width, baseField->width));
    const int height = std::min<int>(animField->height, baseField->height);
    if (height <= 0) {
        return;
    }
    const ptrdiff_t rowBytes = ptrdiff_t{4} * width;
    if (width > 0 && (animField->type != OP_TYPE_PIXEL32 ||
                      baseField->type != OP_TYPE_PIXEL32 || animField->data == nullptr ||
                      baseField->data == nullptr || animField->modulo < rowBytes ||
                      baseField->modulo < rowBytes)) {
        return;
    }
    const auto* animData = static_cast<const uint8_t*>(animField->data);
    auto* baseData = static_cast<uint8_t*>(baseField->data);
    const ptrdiff_t animStride = animField->modulo;
    const ptrdiff_t baseStride = baseField->modulo;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = 0; r < height; ++r) {
        if (width > 0) {
            const uint8_t* pa = animData + r * animStride;
            uint8_t* pb = baseData + r * baseStride;
            if (fast) {
                overlayRowFast(pa, pb, width);
            } else {
                overlayRowReference(pa, pb, width);
            }
        }
        // The poll lets the host see that the render is alive; every row is composited
        // whatever it answers.
        (void)opChkAbort();
    }
}

void overlayCompose(const OpImage* animField, OpImage* baseField)
{
    if (animField == nullptr || baseField == nullptr) {
        return;
    }
    overlayRows(animField, baseField);
}

}  // namespace halcyone
