// RGBA pictures into type 1 pixels of the same size, pixel by pixel, to the bytes of the
// converter's path (libswscale into Y'CbCr with alpha, then packed): a PNG animation's 4K
// frames, which are most of what the read-ahead converts.
#include <algorithm>
#include <cstring>

#include "media/media_internal.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::host::media {

// Made the way libswscale's input stage makes them (its rounding of the table's 16-bit
// fractions to 15 bits for video range), so that the sums below are its sums.
RgbWeights rgbWeights(int matrix)
{
    const int* table = sws_getCoefficients(matrix);  // crv, cbu, cgu, cgv (16 fraction bits)
    const auto roundedDiv = [](int64_t a, int64_t b) { return (a >= 0 ? a + (b >> 1) : a - (b >> 1)) / b; };
    const int64_t one = 65536;
    const int64_t vr = table[0], ub = table[1], ug = -table[2], vg = -table[3];
    const int64_t cy = one * 255 / 219;  // video range out
    const int64_t w = roundedDiv(one * one * ug, ub);
    const int64_t v = roundedDiv(one * one * vg, vr);
    const int64_t z = one * one - w - v;
    const int64_t cY = roundedDiv(cy * z, one);
    const int64_t cU = roundedDiv(ub * z, one);
    const int64_t cV = roundedDiv(vr * z, one);
    const int64_t unit = int64_t{1} << 15;
    RgbWeights weights{};
    weights.ry = static_cast<int16_t>(-roundedDiv(unit * v, cY));
    weights.gy = static_cast<int16_t>(roundedDiv(unit * one * one, cY));
    weights.by = static_cast<int16_t>(-roundedDiv(unit * w, cY));
    weights.ru = static_cast<int16_t>(roundedDiv(unit * v, cU));
    weights.gu = static_cast<int16_t>(-roundedDiv(unit * one * one, cU));
    weights.bu = static_cast<int16_t>(roundedDiv(unit * (z + w), cU));
    weights.rv = static_cast<int16_t>(roundedDiv(unit * (v + z), cV));
    weights.gv = static_cast<int16_t>(-roundedDiv(unit * one * one, cV));
    weights.bv = static_cast<int16_t>(roundedDiv(unit * w, cV));
    // The default table (BT.601) has weights of its own, from the rounded textbook values.
    if (std::equal(table, table + 4, sws_getCoefficients(SWS_CS_DEFAULT))) {
        const auto weight = [](double k, double range) {
            return static_cast<int16_t>(static_cast<int>(k * range / 255 * (1 << 15) + 0.5));
        };
        weights = {weight(0.299, 219), weight(0.587, 219), weight(0.114, 219),
                   static_cast<int16_t>(-weight(0.169, 224)), static_cast<int16_t>(-weight(0.331, 224)),
                   weight(0.500, 224), weight(0.500, 224), static_cast<int16_t>(-weight(0.419, 224)),
                   static_cast<int16_t>(-weight(0.081, 224))};
    }
    return weights;
}

namespace {

constexpr uint32_t kLumaRounding = (32u << 14) + (1u << 8);     // 16 of video range, and half
constexpr uint32_t kChromaRounding = (256u << 14) + (1u << 8);  // 128, and half

// One component as libswscale makes it from 8-bit RGB at the same size: the weighted sum
// rounded to 14 fraction bits, the identity horizontal filter (to 15 bits, at most 32767) and
// the vertical stage's rounding to 8 bits.
inline uint32_t component(int32_t weighted, uint32_t rounding)
{
    const auto sample14 = static_cast<uint16_t>((static_cast<uint32_t>(weighted) + rounding) >> 9);
    const int32_t sample15 = std::min((int32_t{sample14} * 16384) >> 13, 32767);
    return static_cast<uint32_t>(std::clamp((sample15 + 64) >> 7, 0, 255));
}

}  // namespace

void rgbaToPixel32RowPlain(const uint8_t* in, uint8_t* out, int width, const RgbWeights& w)
{
    for (int x = 0; x < width; ++x) {
        const int32_t r = in[4 * x], g = in[4 * x + 1], b = in[4 * x + 2];
        const uint32_t y = component(w.ry * r + w.gy * g + w.by * b, kLumaRounding);
        const uint32_t cb = component(w.ru * r + w.gu * g + w.bu * b, kChromaRounding);
        const uint32_t cr = component(w.rv * r + w.gv * g + w.bv * b, kChromaRounding);
        const uint32_t v = uint32_t{in[4 * x + 3]} | cr << 8 | cb << 16 | y << 24;
        std::memcpy(out + 4 * x, &v, sizeof v);
    }
}

#if defined(__SSE2__)
namespace {

// Pairs of 16-bit pixels (r g b a r g b a) times (k1 k2 k3 0) summed: one 32-bit sum per pixel,
// the sums of p01 then those of p23.
inline __m128i weighted(__m128i p01, __m128i p23, __m128i k)
{
    const __m128 m01 = _mm_castsi128_ps(_mm_madd_epi16(p01, k));
    const __m128 m23 = _mm_castsi128_ps(_mm_madd_epi16(p23, k));
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(m01, m23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(m01, m23, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// Eight sums through the steps of `component`, as 16-bit values of at most 255. The sums of
// 8-bit samples are within 32 bits and their 14-bit samples within 16 bits, so the wrapping
// steps of the plain form never wrap here; the saturating pack is its limit of 32767.
inline __m128i components(__m128i sums0, __m128i sums1, __m128i rounding)
{
    const __m128i s0 = _mm_slli_epi32(_mm_srli_epi32(_mm_add_epi32(sums0, rounding), 9), 1);
    const __m128i s1 = _mm_slli_epi32(_mm_srli_epi32(_mm_add_epi32(sums1, rounding), 9), 1);
    const __m128i s15 = _mm_packs_epi32(s0, s1);
    const __m128i rounded = _mm_srli_epi16(_mm_add_epi16(s15, _mm_set1_epi16(64)), 7);  // unsigned: at most 256
    return _mm_min_epi16(rounded, _mm_set1_epi16(255));
}

}  // namespace

void rgbaToPixel32Row(const uint8_t* in, uint8_t* out, int width, const RgbWeights& w)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ky = _mm_setr_epi16(w.ry, w.gy, w.by, 0, w.ry, w.gy, w.by, 0);
    const __m128i ku = _mm_setr_epi16(w.ru, w.gu, w.bu, 0, w.ru, w.gu, w.bu, 0);
    const __m128i kv = _mm_setr_epi16(w.rv, w.gv, w.bv, 0, w.rv, w.gv, w.bv, 0);
    const __m128i luma = _mm_set1_epi32(static_cast<int>(kLumaRounding));
    const __m128i chroma = _mm_set1_epi32(static_cast<int>(kChromaRounding));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x + 16));
        const __m128i p01 = _mm_unpacklo_epi8(a, zero), p23 = _mm_unpackhi_epi8(a, zero);
        const __m128i p45 = _mm_unpacklo_epi8(b, zero), p67 = _mm_unpackhi_epi8(b, zero);
        const __m128i y = components(weighted(p01, p23, ky), weighted(p45, p67, ky), luma);
        const __m128i cb = components(weighted(p01, p23, ku), weighted(p45, p67, ku), chroma);
        const __m128i cr = components(weighted(p01, p23, kv), weighted(p45, p67, kv), chroma);
        const __m128i alpha = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24));
        const __m128i low = _mm_or_si128(alpha, _mm_slli_epi16(cr, 8));  // A | Cr << 8
        const __m128i high = _mm_or_si128(cb, _mm_slli_epi16(y, 8));     // Cb | Y << 8
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), _mm_unpackhi_epi16(low, high));
    }
    rgbaToPixel32RowPlain(in + 4 * x, out + 4 * x, width - x, w);
}
#else
void rgbaToPixel32Row(const uint8_t* in, uint8_t* out, int width, const RgbWeights& w)
{
    rgbaToPixel32RowPlain(in, out, width, w);
}
#endif

}  // namespace orvane::host::media
