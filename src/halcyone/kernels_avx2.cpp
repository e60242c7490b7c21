// The fast kernels built for AVX2: the same templates as the SSE2 forms, over 256-bit vectors.
// This file alone is compiled with -mavx2 (src/CMakeLists.txt); nothing in it may be reached on
// a processor without AVX2, so it defines only these entry points and includes nothing with
// inline functions of external linkage beyond the intrinsics.
#include "halcyone/kernels_avx2.hpp"

#if ORVANE_HAVE_AVX2_KERNELS
#if !defined(__AVX2__)
#error "kernels_avx2.cpp must be compiled with -mavx2"
#endif

#include "colour/overlay_simd.hpp"
#include "halcyone/base_simd.hpp"

namespace halcyone {

int crossfadeVectorsAvx2(const uint8_t* a, uint8_t* b, int width, uint8_t weight)
{
    return CrossfadeSimd<Avx2>::row(a, b, width, weight);
}

int wipeVectorsAvx2(uint8_t* a, const uint8_t* b, const uint16_t* m, int width, int32_t lo,
                    int32_t hi, const float* ramp, WipeRowMemory* memory)
{
    return WipeSimd<Avx2>::row(a, b, m, width, lo, hi, ramp, memory);
}

int overlayBlocksAvx2(const uint8_t* anim, uint8_t* base, int width)
{
    return OverlaySimd<Avx2>::row(anim, base, width);
}

}  // namespace halcyone
#endif
