// A full video frame in the host's 4-byte pixel layout (byte 0 alpha, 1 Cr, 2 Cb, 3 Y), packed
// rows, and the conversions the outputs need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/oplib.h"
#include "orvane/pixels.hpp"

namespace orvane::cli {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // 4 * width * height bytes

    Frame() = default;
    Frame(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(4) * w * h, 0) {}
    uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(4) * width * y; }
    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(4) * width * y; }
};

// How many frames of frameBytes each a queue may hold within budgetBytes: at least one (a
// queue of none would stop), at most `most`.
size_t framesWithin(uint64_t budgetBytes, size_t frameBytes, size_t most);

// Whether a field is a type 1 field of the frame's width and half its height.
bool fitsFrame(const Frame& frame, const OpImage& field);

// Copies a type 1 field into the frame rows of `frameParity` (0 even rows, 1 odd rows). The
// field must be width x height/2 of the frame; false (nothing copied) otherwise.
bool putField(Frame& frame, const OpImage& field, int frameParity);

// Full-range RGBA bytes (alpha kept) of a frame whose Y'CbCr is in this matrix.
std::vector<uint8_t> frameToRgba(const Frame& frame, ColourMatrix matrix);

}  // namespace orvane::cli
