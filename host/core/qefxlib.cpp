// qefxlib: filling a type 1 image with one pixel value, and mode 17 composition (a clipped copy
// of the source, alpha included).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/core_internal.hpp"
#include "core/entry.hpp"
#include "orvanehost/control.hpp"
#include "host/qefxlib.h"

using namespace orvane::host;

extern "C" int32_t fxSetImage(OpImage* image, uint32_t pixel)
{
    return core::hostEntry(
        "fxSetImage", int32_t{-1},
        [&] {
            char value[16];
            std::snprintf(value, sizeof value, "0x%08x", static_cast<unsigned>(pixel));
            return core::imageText(image) + ", " + value;
        },
        [&](core::ServiceCall& call) -> int32_t {
            if (call.faulted() || image == nullptr || !core::checkImage(image, "fxSetImage") ||
                image->type != OP_TYPE_PIXEL32) {
                call.result("-1");
                return -1;
            }
            // Little-endian word: byte 0 alpha, 1 Cr, 2 Cb, 3 Y.
            const uint8_t bytes[4] = {
                static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8),
                static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 24)};
            for (int y = 0; y < image->height; ++y) {
                uint8_t* row = rowPointer(image, y);
                for (int x = 0; x < image->width; ++x)
                    std::memcpy(row + 4 * x, bytes, 4);
            }
            call.result("0");
            return 0;
        });
}

namespace {

// trunc(v) as the top-left offset of a copy; any offset at or beyond `limit` either way places
// the copy wholly outside, so the value is bounded there before the conversion.
int offsetOf(double v, int limit)
{
    const double t = std::trunc(v);
    if (t >= limit)
        return limit;
    if (t <= -limit)
        return -limit;
    return static_cast<int>(t);
}

}  // namespace

extern "C" int32_t fxComposeSP(OpImage* source, OpImage* destination, double x, double y,
                               double opacity, uint32_t mode)
{
    return core::hostEntry(
        "fxComposeSP", int32_t{-1},
        [&] {
            return core::imageText(source) + ", " + core::imageText(destination) + ", " +
                   std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(opacity) +
                   ", " + std::to_string(mode);
        },
        [&](core::ServiceCall& call) -> int32_t {
            if (call.faulted() || source == nullptr || destination == nullptr ||
                source == destination || !core::checkImage(source, "fxComposeSP") ||
                !core::checkImage(destination, "fxComposeSP") || mode != 17 || opacity != 1.0 ||
                !std::isfinite(x) || !std::isfinite(y) || source->type != destination->type) {
                call.result("-1");
                return -1;
            }
            const int bytes = pixelBytes(source->type);
            // Destination columns [x0, x1) and rows [y0, y1) receive source columns from x0 - ox.
            const int limit = 2 * 32768;
            const int ox = offsetOf(x, limit);
            const int oy = offsetOf(y, limit);
            const int x0 = std::max(ox, 0);
            const int y0 = std::max(oy, 0);
            const int x1 = std::min(ox + source->width, static_cast<int>(destination->width));
            const int y1 = std::min(oy + source->height, static_cast<int>(destination->height));
            for (int r = y0; r < y1 && x0 < x1; ++r)
                std::memcpy(rowPointer(destination, r) + static_cast<ptrdiff_t>(x0) * bytes,
                            rowPointer(source, r - oy) + static_cast<ptrdiff_t>(x0 - ox) * bytes,
                            static_cast<size_t>(x1 - x0) * static_cast<size_t>(bytes));
            call.result("0");
            return 0;
        });
}
