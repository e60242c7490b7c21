// The two built-in clips that `orvane render` uses when no --from/--to is given: generated
// pictures that move from field to field and differ clearly from each other, so both the wipe
// and the overlay are visible. Clip A: warm diagonal stripes drifting right with a white disc
// crossing the frame. Clip B: a cool checkerboard scrolling down with a magenta bar moving left.
#pragma once

#include <cstdint>
#include <memory>

#include "orvanehost/control.hpp"

namespace orvane::cli {

enum class BuiltinClip { A, B };

// Writes field number `fieldIndex` of a clip (counted from the clip's start; consecutive fields
// are 1/field-rate apart) into a type 1 image: its rows are the frame rows of `frameParity`
// (0: even frame rows, 1: odd) of a frame image->width x frameHeight.
void drawBuiltinField(BuiltinClip clip, uint32_t fieldIndex, int frameParity, int frameHeight,
                      OpImage* image);
// The same pixel by pixel: what drawBuiltinField must equal byte for byte.
void drawBuiltinFieldPlain(BuiltinClip clip, uint32_t fieldIndex, int frameParity, int frameHeight,
                           OpImage* image);

// A field source over a built-in clip: position p yields clip field p + offset, on the frame
// rows that the format's field order gives that field (the first field of a frame is on the
// even rows when topFieldFirst). Images are of the host's current field size.
std::shared_ptr<host::FieldSource> makeBuiltinSource(BuiltinClip clip, uint32_t offset,
                                                     bool topFieldFirst);

// The frame-row parity of field `fieldIndex` (even: first field of its frame).
inline int frameParityOf(uint32_t fieldIndex, bool topFieldFirst)
{
    const int second = static_cast<int>(fieldIndex & 1u);
    return topFieldFirst ? second : 1 - second;
}

}  // namespace orvane::cli
