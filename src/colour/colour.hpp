// Private header of the operator: the colour tables, the conversions between the video-range
// pixel and full-range RGB, and the overlay's per-pixel kernels. Nothing here is seen by a host.
#pragma once

#include <cstdint>

#include "host/oplib.h"

namespace halcyone {

// Four 256-entry range tables, filled once when the library is loaded and read-only afterwards,
// so both conversions may run on any number of threads at once.
//
// The pixel is 4 bytes in memory: byte 0 alpha, byte 1 Cr, byte 2 Cb, byte 3 Y (video range:
// Y 16..235, Cb and Cr 16..240). Read as a little-endian word it is
// Y << 24 | Cb << 16 | Cr << 8 | alpha; the conversions take and return that word.
class ColorTables {
public:
    ColorTables();
    // The tables hold no resources; nothing is undone at unload.
    ~ColorTables() {}
    ColorTables(const ColorTables&) = delete;
    ColorTables& operator=(const ColorTables&) = delete;

    // R, G and B of a pixel; the alpha byte is not read.
    void pixelToRgb(uint32_t pixel, uint8_t& r, uint8_t& g, uint8_t& b) const;
    // The pixel of R, G, B with the given alpha byte.
    uint32_t rgbToPixel(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) const;

    int32_t lumaToFull[256];     // video-range Y -> full-range luma 0..255
    int32_t chromaToFull[256];   // video-range Cb/Cr -> full-range chroma 0..255 (128 no colour)
    int32_t lumaToVideo[256];    // full-range luma -> video-range Y 16..235
    int32_t chromaToVideo[256];  // full-range chroma -> video-range Cb/Cr 16..240

private:
    void colorTablesInit();
};

// The one instance, built during the library's static initialisation.
extern const ColorTables colorTables;

// Overlay opacity of an animation alpha byte c, in percent: 0 for c <= 2, 100 for c >= 253,
// otherwise trunc(c × 100 / 255).
int32_t overlayOpacity(uint8_t c);

// One pixel of the overlay: the base pixel after screen-blending the animation pixel over it,
// weighted by the animation's alpha byte. The plain form of the arithmetic, the reference for
// the row kernel.
uint32_t overlayPixelReference(uint32_t animPixel, uint32_t basePixel);

// One row of `width` pixels: base[x] = overlayPixelReference(anim[x], base[x]) for every x
// whose animation alpha is non-zero; other base pixels keep their bytes (the fast form may
// store them back unchanged). The fast form runs on the vector path simdPath() names.
void overlayRowReference(const uint8_t* anim, uint8_t* base, int width);
void overlayRowFast(const uint8_t* anim, uint8_t* base, int width);

// The overlay over the area both images share (the smaller width and height), rows addressed
// through each image's own modulo, shared out one row at a time among the OpenMP team; calls
// opChkAbort after every row and composites every row whatever it answers.
void overlayRows(const OpImage* animField, OpImage* baseField, bool fast = true);

}  // namespace halcyone
