/*
 * Sizes frame queues, weaves separate fields into full frames and converts finished frames to
 * RGBA. Two putField calls, one per parity, fill a frame.
 */
#include "orvane/frame.hpp"

#include <algorithm>
#include <cstring>

#include "orvanehost/control.hpp"

namespace orvane::cli {

size_t framesWithin(uint64_t budgetBytes, size_t frameBytes, size_t most)
{
    // A zero frame size would divide by zero, so it yields the maximum. With 32 MiB, 1920x1080
    // frames of 8294400 bytes fit 4 times.
    const uint64_t fit = frameBytes > 0 ? budgetBytes / frameBytes : most;
    return static_cast<size_t>(std::clamp<uint64_t>(fit, 1, std::max<size_t>(most, 1)));
}

bool fitsFrame(const Frame& frame, const OpImage& field)
{
    // An odd frame height never matches.
    return field.type == OP_TYPE_PIXEL32 && field.width == frame.width &&
           2 * static_cast<int>(field.height) == frame.height && field.data != nullptr;
}

bool putField(Frame& frame, const OpImage& field, int frameParity)
{
    if (!fitsFrame(frame, field)) {
        return false;
    }
    for (int r = 0; r < field.height; ++r) {
        // Field row r lands on 2r + parity: row 539 at parity 1 fills row 1079, and the other
        // parity's rows stay untouched.
        std::memcpy(frame.row(2 * r + frameParity), host::rowPointer(&field, r),
                    static_cast<size_t>(4) * frame.width);
    }
    return true;
}

std::vector<uint8_t> frameToRgba(const Frame& frame, ColourMatrix matrix)
{
    std::vector<uint8_t> out(static_cast<size_t>(4) * frame.width * frame.height);
    const size_t count = static_cast<size_t>(frame.width) * frame.height;
    for (size_t i = 0; i < count; ++i) {
        const Ycc v = loadPixel(frame.pixels.data() + 4 * i);
        const Rgb c = yccToRgb(v, matrix);
        out[4 * i] = c.r;
        out[4 * i + 1] = c.g;
        out[4 * i + 2] = c.b;
        out[4 * i + 3] = v.a;
    }
    return out;
}

}  // namespace orvane::cli
