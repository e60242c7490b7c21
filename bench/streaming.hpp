// Streaming loops: the memory traffic of each kernel with next to no arithmetic, the ceiling a
// kernel of that access pattern can reach on this machine. Each reads what its kernel reads and
// writes what it writes, row by row through the same strides, 16 bytes at a time (SSE2 keeps
// pace with memory here; the loops are bound by it, not by the instructions).
#pragma once

#include <emmintrin.h>
#include <omp.h>

#include <cstddef>
#include <cstdint>

#include "host/oplib.h"

namespace orvane::bench {

inline uint8_t* rowOf(const OpImage* image, int y)
{
    return static_cast<uint8_t*>(image->data) + static_cast<ptrdiff_t>(y) * image->modulo;
}

// dst = dst ^ src over one row of `width` pixels (reads both, writes dst).
inline void streamRow(const uint8_t* src, uint8_t* dst, int width)
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), _mm_xor_si128(s, d));
    }
    for (; x < width; ++x) {
        for (int c = 0; c < 4; ++c) dst[4 * x + c] ^= src[4 * x + c];
    }
}

// The crossfade's and the overlay's pattern: reads both fields, writes the second, rows split
// into one contiguous run per thread of the OpenMP team.
inline void streamTwoFields(const OpImage* src, OpImage* dst)
{
    const int height = dst->height;
    const int width = dst->width;
#pragma omp parallel
    {
        const int threads = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const int first = static_cast<int>(int64_t{height} * t / threads);
        const int end = static_cast<int>(int64_t{height} * (t + 1) / threads);
        for (int y = first; y < end; ++y) streamRow(rowOf(src, y), rowOf(dst, y), width);
    }
}

// The wipe's pattern on the calling thread: reads a, b and the mask row of the parity, writes a.
inline void streamWipe(OpImage* a, const OpImage* b, const OpImage* mask, int parity)
{
    const int width = a->width;
    for (int y = 0; y < a->height; ++y) {
        uint8_t* pa = rowOf(a, y);
        const uint8_t* pb = rowOf(b, y);
        const ptrdiff_t maskRow = static_cast<ptrdiff_t>(2 * y + parity) * mask->bytesPerRow;
        const auto* m = reinterpret_cast<const uint16_t*>(
            static_cast<const uint8_t*>(mask->data) + maskRow);
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 4 * x));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 4 * x + 16));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 4 * x));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 4 * x + 16));
            const __m128i z = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pa + 4 * x),
                             _mm_xor_si128(_mm_xor_si128(a0, b0), _mm_unpacklo_epi16(s, z)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pa + 4 * x + 16),
                             _mm_xor_si128(_mm_xor_si128(a1, b1), _mm_unpackhi_epi16(s, z)));
        }
        for (; x < width; ++x) {
            for (int c = 0; c < 4; ++c) pa[4 * x + c] ^= static_cast<uint8_t>(pb[4 * x + c] ^ m[x]);
        }
    }
}

}  // namespace orvane::bench
