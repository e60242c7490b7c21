// Private header of the operator: the pixel kernels of the base layers and the arithmetic
// around them, each in a plain reference form and a fast form that must agree bit for bit. The
// fast forms run on the vector path simdPath() names (simd_path.hpp): AVX2 or SSE2 vectors,
// then plain C++ for what is left of a row.
#pragma once

#include <cstdint>

#include "halcyone/halcyone.hpp"
#include "halcyone/wipe_memory.hpp"

namespace halcyone {

// Crossfade weight, the incoming clip's share in 1/256: trunc((256.0 / duration) × position)
// in double precision. Outside 0 <= position < duration (including duration 0) the transition
// counts as complete: 255.
uint8_t crossfadeWeight(uint32_t duration, uint32_t position);

// One row of the crossfade: for bytes 1..3 of each of `width` pixels,
// b = a + (((b − a) × weight) >> 8) with an arithmetic shift; byte 0 of b stays.
void crossfadeRowReference(const uint8_t* a, uint8_t* b, int width, uint8_t weight);
void crossfadeRowFast(const uint8_t* a, uint8_t* b, int width, uint8_t weight);

// The crossfade over width × height pixels, rows addressed through each image's modulo. Rows go
// out in blocks of at least kCrossfadeBlockBytes of the incoming field, one block per thread at
// most, by an OpenMP static schedule: a field too small to repay waking every thread uses fewer.
inline constexpr int64_t kCrossfadeBlockBytes = int64_t{256} * 1024;
void crossfadeRows(const OpImage* a, OpImage* b, int width, int height, uint8_t weight,
                   bool fast = true);

// Band limits of the wipe for one field: mask values m >= hi keep the outgoing pixel,
// lo < m < hi are mixed along the ramp (index hi − m), m <= lo take the incoming pixel.
struct WipeBand {
    int32_t lo;
    int32_t hi;
};
// hiF = single((double(softWidth) + 65536) / D × P + edgeOffset) with D and P the duration and
// position rounded to single precision, hi = trunc(hiF), lo = trunc(single(hiF − softWidth)).
// hiF is bounded to 0 .. softWidth + 65536 (the transition complete); a duration of 0 counts as
// complete. Also yields hiF itself when asked.
WipeBand wipeBand(float softWidth, float edgeOffset, uint32_t duration, uint32_t position,
                  float* hiF = nullptr);

// Entries of the ramp buildRamp(lo, hi) makes: trunc(hi − lo) + 1 (modulo 2^32).
uint32_t rampCount(float lo, float hi);

// One row of the wipe: a (outgoing, changed in place), b (incoming), m the mask samples.
void wipeRowReference(uint8_t* a, const uint8_t* b, const uint16_t* m, int width, int32_t lo,
                      int32_t hi, const float* ramp);
// memory: see WipeRowMemory (wipe_memory.hpp).
void wipeRowFast(uint8_t* a, const uint8_t* b, const uint16_t* m, int width, int32_t lo,
                 int32_t hi, const float* ramp, WipeRowMemory* memory = nullptr);

// The wipe over every row of field a (changed in place) against b and the mask rows of the
// given parity (0 first field, 1 second), polling opChkAbort after every row; false when an
// abort was requested. The geometry must already be checked (see wipeField). Runs on the
// calling thread alone; `fast` false takes the reference row kernel. The fast walk looks the
// ramp up once for runs of rows with the same mask samples (a mask that varies along x only, as
// the default one does: see WipeRowMemory).
bool wipeRows(OpImage* a, const OpImage* b, const OpImage* mask, int parity, int32_t lo,
              int32_t hi, const float* ramp, bool fast = true);

// Log location of a wipe whose fields or mask do not have the geometry the walk needs.
inline constexpr int32_t kWipeGeometryLocation = 740;
// Log location of a crossfade whose incoming field is smaller than the outgoing one, or whose
// fields are not of 4-byte pixels or have rows shorter than their width.
inline constexpr int32_t kCrossfadeGeometryLocation = 692;
// Log location of a prepared mask that cannot be brought to 16-bit grey.
inline constexpr int32_t kMaskConvertLocation = 250;
// Log location of an empty mask image (no samples).
inline constexpr int32_t kMaskEmptyLocation = 162;

}  // namespace halcyone
