// The host's 4-byte pixel as the CLI writes and reads it: byte 0 alpha, 1 Cr, 2 Cb, 3 Y, video
// range; and the BT.601 conversions to and from 8-bit RGB that the built-in clips, the PNG
// outputs and the contact sheet use.
#pragma once

#include <cstdint>

namespace orvane::cli {

struct Rgb {
    uint8_t r, g, b;
};

struct Ycc {
    uint8_t y, cb, cr, a;
};

// Byte layout in memory, independent of the machine's byte order.
inline void storePixel(uint8_t* p, Ycc v)
{
    p[0] = v.a;
    p[1] = v.cr;
    p[2] = v.cb;
    p[3] = v.y;
}
inline Ycc loadPixel(const uint8_t* p) { return Ycc{p[3], p[2], p[1], p[0]}; }

// Full-range RGB to video-range Y 16..235, Cb/Cr 16..240 (BT.601), in integers.
Ycc rgbToYcc(Rgb c, uint8_t alpha = 255);
// Video-range Y/Cb/Cr to full-range RGB (BT.601), clamped.
Rgb yccToRgb(Ycc v);

}  // namespace orvane::cli
