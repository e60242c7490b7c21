// Test clips whose every picture (a progressive frame, or each field of an interlaced one)
// carries its number as a bright bar at a column of its own, written with libavcodec (FFV1,
// lossless, in Matroska, with their rate and field order in the container).
#pragma once

#include <cstdint>
#include <filesystem>

#include "orvane/media_source.hpp"

namespace orvane::test {

using cli::Scan;

constexpr int kSlots = 64;       // bar positions across the width
constexpr uint8_t kDark = 16, kBright = 235;

enum class Band { Upper, Lower };

// Rows [begin, end) of a band, as fractions of the height: the bar is drawn over the band, and
// read back over its middle (away from the edges that scaling blurs).
struct Rows {
    double begin, end;
};
inline Rows drawnRows(Band band) { return band == Band::Upper ? Rows{0.1, 0.4} : Rows{0.6, 0.9}; }
inline Rows readRows(Band band) { return band == Band::Upper ? Rows{0.15, 0.35} : Rows{0.65, 0.85}; }

// A test clip: its geometry, rate and scan, its length, and the band its numbers are drawn in.
struct NumberedClip {
    int width, height;
    int rateNum, rateDen;
    Scan scan;
    int frames;
    Band band;
    int sarNum = 1, sarDen = 1;
};

// Writes an FFV1 clip whose picture n shows a bar in slot n (n modulo kSlots); an interlaced
// clip's frame k holds pictures 2k (its first field in time) and 2k + 1 on their rows. Fails
// the test (ASSERT) when it cannot.
void writeClip(const std::filesystem::path& file, const NumberedClip& clip);

}  // namespace orvane::test
