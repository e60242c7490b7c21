// Soft-edged mask wipe: the band limits of each field and the per-pixel walk against the mask.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "halcyone/halcyone.hpp"
#include "halcyone/kernels.hpp"
#include "host/oplibcommon.h"

namespace halcyone {

WipeBand wipeBand(float softWidth, float edgeOffset, uint32_t duration, uint32_t position,
                  float* hiOut)
{
    // Only open writes these; keep them in their range all the same so every conversion below
    // is defined whatever the work area holds.
    if (!(softWidth >= 0.0f)) {
        softWidth = 0.0f;
    } else if (softWidth > 65536.0f) {
        softWidth = 65536.0f;
    }
    // At hiF = softWidth + 65536 every mask value lies at or below lo: the transition is
    // complete. No field of 0 <= position < duration comes that far.
    const float complete = softWidth + 65536.0f;
    float hiF = complete;
    if (duration != 0) {
        const float d = static_cast<float>(duration);
        const float p = static_cast<float>(position);
        double t = (static_cast<double>(softWidth) + 65536.0) / static_cast<double>(d);
        t = t * static_cast<double>(p);
        t = t + static_cast<double>(edgeOffset);
        if (!(t >= 0.0)) {
            t = 0.0;
        } else if (t > static_cast<double>(complete)) {
            t = static_cast<double>(complete);
        }
        hiF = static_cast<float>(t);
    }
    const float loF = hiF - softWidth;
    WipeBand band{static_cast<int32_t>(loF), static_cast<int32_t>(hiF)};
    // The ramp has trunc(softWidth) + 1 entries and the band reads index hi − m <= hi − lo − 1.
    const int32_t widest = static_cast<int32_t>(softWidth) + 1;
    if (band.hi - band.lo > widest) {
        band.lo = band.hi - widest;
    }
    if (hiOut != nullptr) {
        *hiOut = hiF;
    }
    return band;
}

namespace {

// One pixel inside the band: bytes 1..3 = trunc(float(b) × v + float(a) × (1 − v)), each
// operation rounded to single precision.
inline void mixPixel(uint8_t* pa, const uint8_t* pb, float v)
{
    const float iv = 1.0f - v;
    for (int c = 1; c < 4; ++c) {
        const float incoming = static_cast<float>(pb[c]) * v;
        const float outgoing = static_cast<float>(pa[c]) * iv;
        const float sum = incoming + outgoing;
        pa[c] = static_cast<uint8_t>(static_cast<int32_t>(sum));
    }
}

inline void wipePixel(uint8_t* pa, const uint8_t* pb, int32_t m, int32_t lo, int32_t hi,
                      const float* ramp)
{
    if (m >= hi) {
        return;
    }
    if (m <= lo) {
        std::memcpy(pa, pb, 4);
        return;
    }
    mixPixel(pa, pb, ramp[hi - m]);
}

#if defined(__SSE2__)
// One colour byte (at bit `shift`) of four pixels mixed with their four weights:
// trunc(float(b) × v + float(a) × (1 − v)), each operation rounded to single precision as in
// mixPixel. Returns the results in place at the same bit position.
template <int shift>
inline __m128i mixChannel(__m128i va, __m128i vb, __m128 v, __m128 iv)
{
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128 fa = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(va, shift), byteMask));
    const __m128 fb = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(vb, shift), byteMask));
    const __m128 sum = _mm_add_ps(_mm_mul_ps(fb, v), _mm_mul_ps(fa, iv));
    return _mm_slli_epi32(_mm_cvttps_epi32(sum), shift);
}

// Four pixels of a run that touches the band, m their mask samples as 32-bit lanes: kept,
// copied or mixed per pixel, all in vector lanes. Byte 0 of a mixed pixel stays the outgoing one.
inline void wipeQuad(uint8_t* a, const uint8_t* b, __m128i m, __m128i vlo, __m128i vhi,
                     int32_t hi, const float* ramp)
{
    const __m128i below = _mm_cmpgt_epi32(vhi, m);                      // m < hi
    const __m128i band = _mm_and_si128(below, _mm_cmpgt_epi32(m, vlo));  // lo < m < hi
    const __m128i copy = _mm_andnot_si128(band, below);                  // m <= lo, m < hi
    const __m128i keep = _mm_or_si128(_mm_xor_si128(below, _mm_set1_epi32(-1)),
                                      _mm_and_si128(band, _mm_set1_epi32(0xFF)));
    // Ramp indices of the band lanes; the other lanes read entry 0, which always exists.
    const __m128i index = _mm_and_si128(_mm_sub_epi32(_mm_set1_epi32(hi), m), band);
    const __m128 v = _mm_set_ps(ramp[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xFF))],
                                ramp[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xAA))],
                                ramp[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0x55))],
                                ramp[_mm_cvtsi128_si32(index)]);
    const __m128 iv = _mm_sub_ps(_mm_set1_ps(1.0f), v);

    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    // Each mixed byte lies in 0..255, so the three results never overlap.
    const __m128i mixed = _mm_or_si128(
        _mm_or_si128(mixChannel<8>(va, vb, v, iv), mixChannel<16>(va, vb, v, iv)),
        mixChannel<24>(va, vb, v, iv));
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_and_si128(va, keep), _mm_and_si128(vb, copy)),
                                     _mm_and_si128(mixed, band));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), out);
}
#endif

}  // namespace

void wipeRowReference(uint8_t* a, const uint8_t* b, const uint16_t* m, int width, int32_t lo,
                      int32_t hi, const float* ramp)
{
    for (int x = 0; x < width; ++x) {
        wipePixel(a + 4 * x, b + 4 * x, m[x], lo, hi, ramp);
    }
}

// Runs of eight mask samples that lie wholly on one side of the band are settled at once: left
// alone, or copied from the incoming row. Runs that touch the band go pixel by pixel.
void wipeRowFast(uint8_t* a, const uint8_t* b, const uint16_t* m, int width, int32_t lo,
                 int32_t hi, const float* ramp)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i vhi = _mm_set1_epi32(hi);
    const __m128i vlo = _mm_set1_epi32(lo);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= width; x += 8) {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
        const __m128i m0 = _mm_unpacklo_epi16(samples, zero);
        const __m128i m1 = _mm_unpackhi_epi16(samples, zero);
        // Per lane: m < hi (not kept) and m > lo (not fully incoming). A value that is both
        // >= hi and <= lo (lo == hi) is kept, as the per-pixel order has it.
        const __m128i below0 = _mm_cmpgt_epi32(vhi, m0);
        const __m128i below1 = _mm_cmpgt_epi32(vhi, m1);
        const int anyBelow = _mm_movemask_epi8(_mm_or_si128(below0, below1));
        if (anyBelow == 0) {
            continue;
        }
        const int allBelow = _mm_movemask_epi8(_mm_and_si128(below0, below1));
        const int anyAbove = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpgt_epi32(m0, vlo), _mm_cmpgt_epi32(m1, vlo)));
        if (anyAbove == 0 && allBelow == 0xFFFF) {
            std::memcpy(a + 4 * x, b + 4 * x, 32);
            continue;
        }
        wipeQuad(a + 4 * x, b + 4 * x, m0, vlo, vhi, hi, ramp);
        wipeQuad(a + 4 * x + 16, b + 4 * x + 16, m1, vlo, vhi, hi, ramp);
    }
#endif
    for (; x < width; ++x) {
        wipePixel(a + 4 * x, b + 4 * x, m[x], lo, hi, ramp);
    }
}

bool wipeRows(OpImage* a, const OpImage* b, const OpImage* mask, int parity, int32_t lo,
              int32_t hi, const float* ramp)
{
    const int width = a->width;
    const int height = a->height;
    const auto* maskData = static_cast<const uint8_t*>(mask->data);
    const ptrdiff_t maskStride = mask->bytesPerRow;
    auto* aData = static_cast<uint8_t*>(a->data);
    const auto* bData = static_cast<const uint8_t*>(b->data);
    for (int r = 0; r < height; ++r) {
        const auto* samples =
            reinterpret_cast<const uint16_t*>(maskData + (2 * r + parity) * maskStride);
        wipeRowFast(aData + r * ptrdiff_t{a->modulo}, bData + r * ptrdiff_t{b->modulo}, samples,
                    width, lo, hi, ramp);
        if (opChkAbort() != 0) {
            return false;
        }
    }
    return true;
}

OpImage* wipeField(const OpCommand* command, const OpImage* mask, int32_t lo, int32_t hi,
                   const float* ramp)
{
    if (command == nullptr || mask == nullptr || ramp == nullptr) {
        logFailure(4, 712, kSourceCore);
        return nullptr;
    }
    OpImage* a = opGetField(0, command->position);
    if (a == nullptr) {
        logFailure(3, 721, kSourceCore);
        return nullptr;
    }
    OpImage* b = opGetField(1, command->position);
    if (b == nullptr) {
        opFreeImage(a);
        logFailure(3, 729, kSourceCore);
        return nullptr;
    }
    const int width = a->width;
    const int height = a->height;
    if (int32_t{a->height} * int32_t{a->width} == 0) {
        opFreeImage(a);
        opFreeImage(b);
        return nullptr;
    }

    // The walk needs both fields alike and the mask as wide as a field and twice as high, in
    // 16-bit samples; anything else would read or write outside an image.
    const int64_t pixelRow = int64_t{4} * width;
    const bool fits = width > 0 && height > 0 && a->type == OP_TYPE_PIXEL32 &&
                      b->type == OP_TYPE_PIXEL32 && b->width == a->width &&
                      b->height == a->height && a->data != nullptr && b->data != nullptr &&
                      a->modulo >= pixelRow && b->modulo >= pixelRow &&
                      mask->type == OP_TYPE_GREY16 && mask->data != nullptr &&
                      mask->width == a->width && int32_t{mask->height} >= 2 * height &&
                      int32_t{mask->bytesPerRow} >= 2 * width && (mask->bytesPerRow & 1) == 0;
    if (!fits) {
        opFreeImage(a);
        opFreeImage(b);
        logFailure(4, kWipeGeometryLocation, kSourceCore);
        return nullptr;
    }

    const int parity = (command->flags & OP_FLAG_SECOND_FIELD) != 0 ? 1 : 0;
    if (!wipeRows(a, b, mask, parity, lo, hi, ramp)) {
        opFreeImage(a);
        opFreeImage(b);
        return nullptr;
    }
    opFreeImage(b);
    return a;
}

OpImage* blendWipe(const OpCommand* command, const TransSettings* settings,
                   const TransInstance* instance)
{
    if (command == nullptr || settings == nullptr || settings->magic != OPE_SETTINGS_MAGIC ||
        instance == nullptr) {
        return nullptr;
    }
    const WipeBand band = wipeBand(instance->softWidth, instance->edgeOffset, command->duration,
                                   command->position);
    return wipeField(command, instance->mask, band.lo, band.hi, instance->ramp);
}

}  // namespace halcyone
