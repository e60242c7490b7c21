// Private header of the operator: the AVX2 forms of the fast kernels (kernels_avx2.cpp, built for
// AVX2 and called only where simdPath() is Avx2). Each does whole vectors from the start of the
// row and returns how many pixels it did; the caller finishes the row.
#pragma once

#include <cstdint>

#include "halcyone/wipe_memory.hpp"
#include "halcyone/simd_path.hpp"

namespace halcyone {

#if ORVANE_HAVE_AVX2_KERNELS
int crossfadeVectorsAvx2(const uint8_t* a, uint8_t* b, int width, uint8_t weight);
int wipeVectorsAvx2(uint8_t* a, const uint8_t* b, const uint16_t* m, int width, int32_t lo,
                    int32_t hi, const float* ramp, WipeRowMemory* memory);
int overlayBlocksAvx2(const uint8_t* anim, uint8_t* base, int width);
#endif

}  // namespace halcyone
