// The colour tables and the two pixel conversions.
#include <algorithm>

#include "colour/colour.hpp"

namespace halcyone {

const ColorTables colorTables;

ColorTables::ColorTables()
{
    colorTablesInit();
}

void ColorTables::colorTablesInit()
{
    for (int32_t i = 0; i < 256; ++i) {
        // Below index 16 the quotients are negative and clamp to 0 however they round.
        lumaToFull[i] = std::clamp((i - 16) * 256 / 219, 0, 255);
        chromaToFull[i] = std::clamp((i - 16) * 8 / 7, 0, 255);
        lumaToVideo[i] = 16 + i * 220 / 256;
        chromaToVideo[i] = 16 + i * 225 / 256;
    }
}

void ColorTables::pixelToRgb(uint32_t pixel, uint8_t& r, uint8_t& g, uint8_t& b) const
{
    const int32_t y = lumaToFull[pixel >> 24];
    const int32_t cb = chromaToFull[(pixel >> 16) & 0xFFu];
    const int32_t cr = chromaToFull[(pixel >> 8) & 0xFFu];
    // Chroma is R − Y and B − Y offset by 128; G follows from the unclamped R and B.
    const int32_t r0 = y + cr - 128;
    const int32_t b0 = y + cb - 128;
    const int32_t g0 = (6978 * y - 2086 * r0 - 795 * b0) / 4096;  // truncates toward zero
    r = static_cast<uint8_t>(std::clamp(r0, 0, 255));
    g = static_cast<uint8_t>(std::clamp(g0, 0, 255));
    b = static_cast<uint8_t>(std::clamp(b0, 0, 255));
}

uint32_t ColorTables::rgbToPixel(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) const
{
    const int32_t ri = r;
    const int32_t gi = g;
    const int32_t bi = b;
    const int32_t y = (19595 * ri + 38469 * gi + 7471 * bi) / 65536;
    // Signed divisions truncating toward zero (−100 / 65536 is 0), then clamped.
    const int32_t cb = std::clamp((58064 * bi - 38469 * gi - 19595 * ri) / 65536 + 128, 0, 255);
    const int32_t cr = std::clamp((45940 * ri - 38469 * gi - 7471 * bi) / 65536 + 128, 0, 255);
    return static_cast<uint32_t>(lumaToVideo[y]) << 24 |
           static_cast<uint32_t>(chromaToVideo[cb]) << 16 |
           static_cast<uint32_t>(chromaToVideo[cr]) << 8 | alpha;
}

}  // namespace halcyone
