// Private header of the operator: what the fast wipe carries from one row of a field to the
// next. Data only, so the AVX2 translation unit may include it (see simd.hpp).
#pragma once

#include <cstdint>

namespace halcyone {

// What the fast wipe keeps from one row of a field to the next: the ramp entries its runs of
// kWipeRun pixels wholly inside the band looked up. held[j] is 1 once entries holds those of run
// j for the last row in which run j was mixed. A mixed run whose samples equal those of
// `previous` (the row before, null at the first) reads them instead of looking them up again:
// the same samples are settled the same way, so run j was mixed in that row too and its entries
// are the ones held. entries has room for the row's width, held for
// (width + kWipeRun - 1) / kWipeRun runs, all 0 at the first row.
inline constexpr int kWipeRun = 32;
struct WipeRowMemory {
    const uint16_t* previous = nullptr;
    float* entries = nullptr;
    uint8_t* held = nullptr;
};

}  // namespace halcyone
