#include "orvane/pixels.hpp"

#include <algorithm>

namespace orvane::cli {

namespace {

uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// Y = 16 + (65.738 R + 129.057 G + 25.064 B) / 256, and likewise for Cb and Cr, in fixed point
// with rounding (the BT.601 studio-range matrix).
Ycc rgbToYcc(Rgb c, uint8_t alpha)
{
    const int r = c.r;
    const int g = c.g;
    const int b = c.b;
    const int y = 16 + ((66 * r + 129 * g + 25 * b + 128) >> 8);
    const int cb = 128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8);
    const int cr = 128 + ((112 * r - 94 * g - 18 * b + 128) >> 8);
    return Ycc{clampByte(y), clampByte(cb), clampByte(cr), alpha};
}

// R = 1.164 (Y - 16) + 1.596 (Cr - 128), G = 1.164 (Y - 16) - 0.392 (Cb - 128) - 0.813 (Cr - 128),
// B = 1.164 (Y - 16) + 2.017 (Cb - 128), in fixed point with rounding.
Rgb yccToRgb(Ycc v)
{
    const int y = 298 * (v.y - 16);
    const int cb = v.cb - 128;
    const int cr = v.cr - 128;
    return Rgb{clampByte((y + 409 * cr + 128) >> 8), clampByte((y - 100 * cb - 208 * cr + 128) >> 8),
               clampByte((y + 516 * cb + 128) >> 8)};
}

}  // namespace orvane::cli
