// Crossfade: the outgoing field mixed into the incoming one in place, one weight per field.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "halcyone/halcyone.hpp"
#include "halcyone/kernels.hpp"
#include "host/oplibcommon.h"

namespace halcyone {

uint8_t crossfadeWeight(uint32_t duration, uint32_t position)
{
    if (duration == 0 || position >= duration) {
        return 255;
    }
    const double share = 256.0 / static_cast<double>(duration);
    const double product = share * static_cast<double>(position);
    // 0 <= product < 256 here, so the conversion is defined.
    return static_cast<uint8_t>(static_cast<int32_t>(product));
}

// b = a + (((b − a) × weight) >> 8), the shift arithmetic (rounding toward minus infinity).
void crossfadeRowReference(const uint8_t* a, uint8_t* b, int width, uint8_t weight)
{
    for (int x = 0; x < width; ++x) {
        for (int c = 1; c < 4; ++c) {
            const int av = a[4 * x + c];
            const int bv = b[4 * x + c];
            b[4 * x + c] = static_cast<uint8_t>(av + (((bv - av) * weight) >> 8));
        }
    }
}

// The same mix as (a × (256 − weight) + b × weight) >> 8: a × 256 is a multiple of 256, so
// flooring the sum equals a plus the floored difference term, and every term is non-negative
// and below 65536, which lets 16-bit lanes carry it.
namespace {
inline uint8_t mixByte(unsigned a, unsigned b, unsigned weight)
{
    return static_cast<uint8_t>((a * (256u - weight) + b * weight) >> 8);
}
}  // namespace

void crossfadeRowFast(const uint8_t* a, uint8_t* b, int width, uint8_t weight)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i w = _mm_set1_epi16(static_cast<short>(weight));
    const __m128i iw = _mm_set1_epi16(static_cast<short>(256 - weight));
    const __m128i keep = _mm_set1_epi32(0xFF);  // byte 0 of every pixel stays b's
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= width; x += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * x));
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), iw),
                          _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), w)),
            8);
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), iw),
                          _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), w)),
            8);
        const __m128i mixed = _mm_packus_epi16(lo, hi);
        const __m128i out = _mm_or_si128(_mm_and_si128(vb, keep), _mm_andnot_si128(keep, mixed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 4 * x), out);
    }
#endif
    for (; x < width; ++x) {
        for (int c = 1; c < 4; ++c) {
            b[4 * x + c] = mixByte(a[4 * x + c], b[4 * x + c], weight);
        }
    }
}

void crossfadeRows(const OpImage* a, OpImage* b, int width, int height, uint8_t weight,
                   bool fast)
{
    const auto* aData = static_cast<const uint8_t*>(a->data);
    auto* bData = static_cast<uint8_t*>(b->data);
    const ptrdiff_t aStride = a->modulo;
    const ptrdiff_t bStride = b->modulo;
#pragma omp parallel for schedule(static)
    for (int r = 0; r < height; ++r) {
        const uint8_t* pa = aData + r * aStride;
        uint8_t* pb = bData + r * bStride;
        if (fast) {
            crossfadeRowFast(pa, pb, width, weight);
        } else {
            crossfadeRowReference(pa, pb, width, weight);
        }
    }
}

OpImage* blendCrossfade(const OpCommand* command)
{
    if (command == nullptr) {
        return nullptr;
    }
    OpImage* a = opGetField(0, command->position);
    if (a == nullptr) {
        logFailure(4, 687, kSourceCore);
        return nullptr;
    }
    OpImage* b = opGetField(1, command->position);
    if (b == nullptr) {
        opFreeImage(a);
        logFailure(4, 682, kSourceCore);
        return nullptr;
    }
    const uint8_t weight = crossfadeWeight(command->duration, command->position);

    // The mix takes its row and pixel counts from the outgoing field and reads and writes the
    // incoming one at the same coordinates. An incoming field smaller than the outgoing one (or
    // not of 4-byte pixels, or with rows shorter than its width) cannot be mixed without
    // guessing or leaving an image's memory, so the field fails instead.
    const int width = a->width;
    const int height = a->height;
    if (width > 0 && height > 0) {
        const int64_t rowBytes = int64_t{4} * width;
        if (a->type != OP_TYPE_PIXEL32 || b->type != OP_TYPE_PIXEL32 || a->data == nullptr ||
            b->data == nullptr || b->width < width || b->height < height ||
            a->modulo < rowBytes || b->modulo < rowBytes) {
            opFreeImage(a);
            opFreeImage(b);
            logFailure(4, kCrossfadeGeometryLocation, kSourceCore);
            return nullptr;
        }
        crossfadeRows(a, b, width, height, weight);
    }
    opFreeImage(a);
    return b;
}

}  // namespace halcyone
