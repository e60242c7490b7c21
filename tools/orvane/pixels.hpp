// The host's 4-byte pixel as the CLI writes and reads it: byte 0 alpha, 1 Cr, 2 Cb, 3 Y, video
// range; and the conversions to and from 8-bit RGB, in the matrix of the video format (BT.601
// at standard definition, BT.709 in HD), that the built-in clips, the PNG outputs and the
// contact sheet use.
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

enum class ColourMatrix { Bt601, Bt709 };
// The matrix of a video format by its frame height: BT.601 up to 576 lines, BT.709 above.
ColourMatrix matrixOfFrameHeight(int frameHeight);

// Full-range RGB to video-range Y 16..235, Cb/Cr 16..240, in integers rounded to nearest.
Ycc rgbToYcc(Rgb c, ColourMatrix matrix, uint8_t alpha = 255);
// Video-range Y/Cb/Cr to full-range RGB, rounded to nearest and clamped.
Rgb yccToRgb(Ycc v, ColourMatrix matrix);
// The grey level 0..255 of a luma sample (16 black, 235 white), clamped.
uint8_t lumaToGrey(uint8_t y);

}  // namespace orvane::cli
