// Private header of the operator: what the fast wipe carries from one row of a field to the
// next. Data only, so the AVX2 translation unit may include it (see simd.hpp).
#pragma once

#include <cstdint>

namespace halcyone {

// What the fast wipe keeps from one row of a field to the next: the ramp entries v its runs of
// kWipeRun pixels wholly inside the band looked up, and their 1 − v, run j's at entries + 2 ×
// kWipeRun × j (kWipeRun of each). held[j] is 1 where run j was mixed in the row before,
// `previous` (null at the first row); a run whose samples equal that row's is mixed again at the
// entries held. entries has room for twice the row's width, held for
// (width + kWipeRun - 1) / kWipeRun runs, all 0 at the first row.
inline constexpr int kWipeRun = 32;
struct WipeRowMemory {
    const uint16_t* previous = nullptr;
    float* entries = nullptr;
    uint8_t* held = nullptr;
};

}  // namespace halcyone
