// Private header of the operator: the integer and single-precision vector operations the fast
// kernels are written in, once for SSE2 (128-bit) and, in a translation unit built for AVX2,
// once for AVX2 (256-bit). A kernel is a template over one of these structs, so both
// instruction sets run the same source.
//
// Everything here has internal linkage on purpose. This header is compiled both with and
// without AVX2 enabled; an inline function with external linkage would be emitted by both
// translation units under one name, and the linker could keep the AVX2 encoding for callers
// on a processor without it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace halcyone {
namespace {

#if defined(__SSE2__)
// Four 32-bit or eight 16-bit lanes. Shifts, multiplies and comparisons work lane by lane;
// packs and unpacks follow SSE2's element order.
struct Sse2 {
    using I = __m128i;
    using F = __m128;
    static constexpr int kBytes = 16;
    static constexpr int kPixels = 4;  // 4-byte pixels per vector
    static constexpr bool kHasMaddubs = false;  // SSSE3's pmaddubsw

    static I load(const void* p) { return _mm_loadu_si128(static_cast<const I*>(p)); }
    static void store(void* p, I v) { _mm_storeu_si128(static_cast<I*>(p), v); }
    // kPixels 16-bit samples, zero-extended into 32-bit lanes.
    static I loadSamples32(const uint16_t* p)
    {
        const I half = _mm_loadl_epi64(reinterpret_cast<const I*>(p));
        return _mm_unpacklo_epi16(half, _mm_setzero_si128());
    }
    static I zero() { return _mm_setzero_si128(); }
    static I set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static I set32(int32_t v) { return _mm_set1_epi32(v); }
    // Two signed 16-bit constants in every 32-bit lane: lo in the low half, hi in the high one.
    static I setPair16(int lo, int hi)
    {
        return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                                                   (static_cast<uint32_t>(lo) & 0xFFFFu)));
    }

    static I and_(I a, I b) { return _mm_and_si128(a, b); }
    static I or_(I a, I b) { return _mm_or_si128(a, b); }
    static I andnot(I a, I b) { return _mm_andnot_si128(a, b); }  // ~a & b
    // m's lanes all ones or all zeros: yes where set, no elsewhere.
    static I select(I m, I yes, I no)
    {
        return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no));
    }
    static int movemask(I v) { return _mm_movemask_epi8(v); }
    static constexpr int kAllBytes = 0xFFFF;

    static I add16(I a, I b) { return _mm_add_epi16(a, b); }
    static I sub16(I a, I b) { return _mm_sub_epi16(a, b); }
    static I subsU16(I a, I b) { return _mm_subs_epu16(a, b); }
    static I mullo16(I a, I b) { return _mm_mullo_epi16(a, b); }
    static I mulhiU16(I a, I b) { return _mm_mulhi_epu16(a, b); }
    static I mulhi16(I a, I b) { return _mm_mulhi_epi16(a, b); }
    static I min16(I a, I b) { return _mm_min_epi16(a, b); }
    static I max16(I a, I b) { return _mm_max_epi16(a, b); }
    static I cmpeq16(I a, I b) { return _mm_cmpeq_epi16(a, b); }
    static I cmpgt16(I a, I b) { return _mm_cmpgt_epi16(a, b); }
    template <int n> static I srli16(I a) { return _mm_srli_epi16(a, n); }
    template <int n> static I slli16(I a) { return _mm_slli_epi16(a, n); }
    static I madd16(I a, I b) { return _mm_madd_epi16(a, b); }
    // Unsigned 16-bit minimum and maximum lane by lane (SSE2 has only the signed ones).
    static I minU16(I a, I b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
    static I maxU16(I a, I b) { return _mm_add_epi16(b, _mm_subs_epu16(a, b)); }
    // The smallest and the largest of the eight unsigned 16-bit lanes.
    static int minLaneU16(I a)
    {
        a = minU16(a, _mm_srli_si128(a, 8));
        a = minU16(a, _mm_srli_si128(a, 4));
        a = minU16(a, _mm_srli_si128(a, 2));
        return _mm_cvtsi128_si32(a) & 0xFFFF;
    }
    static int maxLaneU16(I a)
    {
        a = maxU16(a, _mm_srli_si128(a, 8));
        a = maxU16(a, _mm_srli_si128(a, 4));
        a = maxU16(a, _mm_srli_si128(a, 2));
        return _mm_cvtsi128_si32(a) & 0xFFFF;
    }

    static I add32(I a, I b) { return _mm_add_epi32(a, b); }
    static I sub32(I a, I b) { return _mm_sub_epi32(a, b); }
    static I cmpeq32(I a, I b) { return _mm_cmpeq_epi32(a, b); }
    static I cmpgt32(I a, I b) { return _mm_cmpgt_epi32(a, b); }
    template <int n> static I srli32(I a) { return _mm_srli_epi32(a, n); }
    template <int n> static I srai32(I a) { return _mm_srai_epi32(a, n); }
    template <int n> static I slli32(I a) { return _mm_slli_epi32(a, n); }

    static I packs32(I a, I b) { return _mm_packs_epi32(a, b); }
    static I packus16(I a, I b) { return _mm_packus_epi16(a, b); }
    static I unpacklo8(I a, I b) { return _mm_unpacklo_epi8(a, b); }
    static I unpackhi8(I a, I b) { return _mm_unpackhi_epi8(a, b); }
    static I unpacklo16(I a, I b) { return _mm_unpacklo_epi16(a, b); }
    static I unpackhi16(I a, I b) { return _mm_unpackhi_epi16(a, b); }

    // Byte k (0..3) of every 32-bit lane, zero-extended in its lane.
    template <int k> static I byteLanes(I a)
    {
        if constexpr (k == 3) {
            return _mm_srli_epi32(a, 24);
        } else {
            return _mm_and_si128(_mm_srli_epi32(a, 8 * k), _mm_set1_epi32(0xFF));
        }
    }
    // c0 | c1 << 8 | c2 << 16 | c3 << 24 lane by lane, each input 0..255 in its 32-bit lane.
    static I bytesOfLanes(I c0, I c1, I c2, I c3)
    {
        return _mm_or_si128(_mm_or_si128(c0, _mm_slli_epi32(c1, 8)),
                            _mm_or_si128(_mm_slli_epi32(c2, 16), _mm_slli_epi32(c3, 24)));
    }
    static F asFloat(I a) { return _mm_castsi128_ps(a); }

    static F setF(float v) { return _mm_set1_ps(v); }
    static F loadF(const float* p) { return _mm_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm_storeu_ps(p, v); }
    static F toFloat(I a) { return _mm_cvtepi32_ps(a); }
    static I truncToInt(F a) { return _mm_cvttps_epi32(a); }
    static F addF(F a, F b) { return _mm_add_ps(a, b); }
    static F subF(F a, F b) { return _mm_sub_ps(a, b); }
    static F mulF(F a, F b) { return _mm_mul_ps(a, b); }
    // table[hi − m[i]] for lane i.
    static F loadAt(const float* table, int32_t hi, const uint16_t* m)
    {
        return _mm_setr_ps(table[hi - m[0]], table[hi - m[1]], table[hi - m[2]], table[hi - m[3]]);
    }
    // table[top − m[i]] for lane i, top a precomputed index (no per-lane sign extension).
    static F loadBelow(const float* table, ptrdiff_t top, const uint16_t* m)
    {
        return _mm_setr_ps(table[top - m[0]], table[top - m[1]], table[top - m[2]],
                           table[top - m[3]]);
    }
    // table[index] per lane. SSE2 has no gather: four scalar loads.
    static F gather(const float* table, I index)
    {
        return _mm_set_ps(table[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xFF))],
                          table[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xAA))],
                          table[_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0x55))],
                          table[_mm_cvtsi128_si32(index)]);
    }
};
#endif

#if defined(__AVX2__)
// Eight 32-bit or sixteen 16-bit lanes. Packs and unpacks act within each 128-bit half, as
// SSE2's do on one vector; a kernel that packs and then unpacks the same way gets its pixels
// back in order.
struct Avx2 {
    using I = __m256i;
    using F = __m256;
    static constexpr int kBytes = 32;
    static constexpr int kPixels = 8;
    static constexpr bool kHasMaddubs = true;

    static I load(const void* p) { return _mm256_loadu_si256(static_cast<const I*>(p)); }
    static void store(void* p, I v) { _mm256_storeu_si256(static_cast<I*>(p), v); }
    static I loadSamples32(const uint16_t* p)
    {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static I zero() { return _mm256_setzero_si256(); }
    static I set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static I set32(int32_t v) { return _mm256_set1_epi32(v); }
    static I setPair16(int lo, int hi)
    {
        return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                                                      (static_cast<uint32_t>(lo) & 0xFFFFu)));
    }

    static I and_(I a, I b) { return _mm256_and_si256(a, b); }
    static I or_(I a, I b) { return _mm256_or_si256(a, b); }
    static I andnot(I a, I b) { return _mm256_andnot_si256(a, b); }
    static I select(I m, I yes, I no) { return _mm256_blendv_epi8(no, yes, m); }
    static int movemask(I v) { return _mm256_movemask_epi8(v); }
    static constexpr int kAllBytes = -1;

    static I add16(I a, I b) { return _mm256_add_epi16(a, b); }
    static I sub16(I a, I b) { return _mm256_sub_epi16(a, b); }
    static I subsU16(I a, I b) { return _mm256_subs_epu16(a, b); }
    static I mullo16(I a, I b) { return _mm256_mullo_epi16(a, b); }
    static I mulhiU16(I a, I b) { return _mm256_mulhi_epu16(a, b); }
    static I mulhi16(I a, I b) { return _mm256_mulhi_epi16(a, b); }
    static I min16(I a, I b) { return _mm256_min_epi16(a, b); }
    static I max16(I a, I b) { return _mm256_max_epi16(a, b); }
    static I cmpeq16(I a, I b) { return _mm256_cmpeq_epi16(a, b); }
    static I cmpgt16(I a, I b) { return _mm256_cmpgt_epi16(a, b); }
    template <int n> static I srli16(I a) { return _mm256_srli_epi16(a, n); }
    template <int n> static I slli16(I a) { return _mm256_slli_epi16(a, n); }
    static I madd16(I a, I b) { return _mm256_madd_epi16(a, b); }
    // Unsigned bytes of a times the signed bytes of b, adjacent products summed into signed
    // 16-bit lanes (saturating).
    static I maddubs16(I a, I b) { return _mm256_maddubs_epi16(a, b); }
    template <int n> static I srai16(I a) { return _mm256_srai_epi16(a, n); }
    static I packs16(I a, I b) { return _mm256_packs_epi16(a, b); }
    static I set8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
    static I xor_(I a, I b) { return _mm256_xor_si256(a, b); }
    static I minU16(I a, I b) { return _mm256_min_epu16(a, b); }
    static I maxU16(I a, I b) { return _mm256_max_epu16(a, b); }
    // The smallest and the largest of the sixteen unsigned 16-bit lanes (phminposuw over the
    // halves' minimum; the maximum as the complement of the complements' minimum).
    static int minLaneU16(I a)
    {
        const __m128i half =
            _mm_min_epu16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        return _mm_cvtsi128_si32(_mm_minpos_epu16(half)) & 0xFFFF;
    }
    static int maxLaneU16(I a)
    {
        const __m128i half =
            _mm_max_epu16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        const __m128i flipped = _mm_xor_si128(half, _mm_set1_epi32(-1));
        return 0xFFFF - (_mm_cvtsi128_si32(_mm_minpos_epu16(flipped)) & 0xFFFF);
    }

    static I add32(I a, I b) { return _mm256_add_epi32(a, b); }
    static I sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I cmpeq32(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    static I cmpgt32(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    template <int n> static I srli32(I a) { return _mm256_srli_epi32(a, n); }
    template <int n> static I srai32(I a) { return _mm256_srai_epi32(a, n); }
    template <int n> static I slli32(I a) { return _mm256_slli_epi32(a, n); }

    static I packs32(I a, I b) { return _mm256_packs_epi32(a, b); }
    static I packus16(I a, I b) { return _mm256_packus_epi16(a, b); }
    static I unpacklo8(I a, I b) { return _mm256_unpacklo_epi8(a, b); }
    static I unpackhi8(I a, I b) { return _mm256_unpackhi_epi8(a, b); }
    static I unpacklo16(I a, I b) { return _mm256_unpacklo_epi16(a, b); }
    static I unpackhi16(I a, I b) { return _mm256_unpackhi_epi16(a, b); }

    template <int k> static I byteLanes(I a)
    {
        // Shuffle control per lane: byte k of the lane to its low byte, zeros (0x80) above.
        constexpr uint32_t control = 0x80808000u | static_cast<uint32_t>(k);
        const I lanes = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(control)),
                                         _mm256_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12));
        return _mm256_shuffle_epi8(a, lanes);
    }
    // Packed to bytes within each half (c1, c2, c0, c3 in runs of four; no value saturates),
    // then put back in pixel order by one shuffle.
    static I bytesOfLanes(I c0, I c1, I c2, I c3)
    {
        const I bytes = _mm256_packus_epi16(_mm256_packs_epi32(c1, c2), _mm256_packs_epi32(c0, c3));
        const I order = _mm256_setr_epi8(8, 0, 4, 12, 9, 1, 5, 13, 10, 2, 6, 14, 11, 3, 7, 15,
                                         8, 0, 4, 12, 9, 1, 5, 13, 10, 2, 6, 14, 11, 3, 7, 15);
        return _mm256_shuffle_epi8(bytes, order);
    }
    static F asFloat(I a) { return _mm256_castsi256_ps(a); }

    static F setF(float v) { return _mm256_set1_ps(v); }
    static F loadF(const float* p) { return _mm256_loadu_ps(p); }
    static void storeF(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F toFloat(I a) { return _mm256_cvtepi32_ps(a); }
    static I truncToInt(F a) { return _mm256_cvttps_epi32(a); }
    static F addF(F a, F b) { return _mm256_add_ps(a, b); }
    static F subF(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mulF(F a, F b) { return _mm256_mul_ps(a, b); }
    // Scalar loads: faster than the gather instruction on some AVX2 processors, and no slower
    // on the others when every lane is wanted.
    static F loadAt(const float* table, int32_t hi, const uint16_t* m)
    {
        return _mm256_setr_ps(table[hi - m[0]], table[hi - m[1]], table[hi - m[2]],
                              table[hi - m[3]], table[hi - m[4]], table[hi - m[5]],
                              table[hi - m[6]], table[hi - m[7]]);
    }
    static F loadBelow(const float* table, ptrdiff_t top, const uint16_t* m)
    {
        return _mm256_setr_ps(table[top - m[0]], table[top - m[1]], table[top - m[2]],
                              table[top - m[3]], table[top - m[4]], table[top - m[5]],
                              table[top - m[6]], table[top - m[7]]);
    }
    static F gather(const float* table, I index) { return _mm256_i32gather_ps(table, index, 4); }
};
#endif

}  // namespace
}  // namespace halcyone
