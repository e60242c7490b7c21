// Colour tables and the two pixel conversions: every table entry against the double-constant
// rule, the named edge values, and both conversions over the whole legal video range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "colour/colour.hpp"

namespace {

using halcyone::colorTables;

// The double-constant forms of the four tables, independent of the integer rule the tables are
// built by.
int fullLuma(int i) { return std::clamp(int(std::trunc((i - 16) * 1.1689497716894977)), 0, 255); }
// The factor is 8 / 7, which stretches 16..240 to the full range: 128 stays 128, and 240 gives
// 256, which is clamped to 255. Inputs below 16 turn negative and end at 0.
int fullChroma(int i) { return std::clamp(int(std::trunc((i - 16) * 1.1428571428571428)), 0, 255); }
int videoLuma(int i) { return 16 + int(std::trunc(i * 0.859375)); }
// The factor is 225 / 256, again exact. 128 gives 112.5 and so 128, the neutral chroma value, and
// 255 gives 240.
int videoChroma(int i) { return 16 + int(std::trunc(i * 0.87890625)); }

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
// Lets the test framework and the failure messages below print the three components instead of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Packs Y, Cb, Cr and alpha from the top byte down. Each argument must be within 0..255, since a
// larger value would spill into the component above it.
constexpr uint32_t pixel(int y, int cb, int cr, int alpha)
{
    return uint32_t(y) << 24 | uint32_t(cb) << 16 | uint32_t(cr) << 8 | uint32_t(alpha);
}

Rgb toRgb(uint32_t p)
{
    uint8_t r = 0, g = 0, b = 0;
    colorTables.pixelToRgb(p, r, g, b);
    return {r, g, b};
}

// The conversions written with double divisions (exact here: the dividends are integers far
// below 2^53 and the divisors powers of two) and std::trunc, on the double-constant tables.
Rgb modelToRgb(int y, int cb, int cr)
{
    const int yf = fullLuma(y);
    const int r0 = yf + fullChroma(cr) - 128;
    const int b0 = yf + fullChroma(cb) - 128;
    // G is solved from the luma and the unclamped red and blue. Clamping those first would change
    // it: for Y, Cb and Cr all 16, both are -128 and G is 2881 × 128 / 4096 = 90, while clamped
    // zeros would give 0. For greys the weights add up to 4097 / 4096, just enough that truncation
    // returns the luma unchanged.
    const int g0 = int(std::trunc((6978.0 * yf - 2086.0 * r0 - 795.0 * b0) / 4096.0));
    return {std::clamp(r0, 0, 255), std::clamp(g0, 0, 255), std::clamp(b0, 0, 255)};
}

uint32_t modelToPixel(int r, int g, int b, int alpha)
{
    // The weights add up to 65535, not 65536, so a grey of level v above 0 comes out as v - 1.
    // White gives 254 and then video luma 234, which is why the named white pixel below is not
    // 235.
    const int y = int(std::trunc((19595.0 * r + 38469.0 * g + 7471.0 * b) / 65536.0));
    // The weights of each colour difference cancel out, so greys give exactly 128. The offset is
    // added after the truncation, and the clamp is needed for saturated colours: pure red reaches
    // 178 + 128 = 306 in Cr and is held at 255.
    const int cb = std::clamp(int(std::trunc((58064.0 * b - 38469.0 * g - 19595.0 * r) / 65536.0)) + 128, 0, 255);
    const int cr = std::clamp(int(std::trunc((45940.0 * r - 38469.0 * g - 7471.0 * b) / 65536.0)) + 128, 0, 255);
    return pixel(videoLuma(y), videoChroma(cb), videoChroma(cr), alpha);
}

TEST(ColorTablesTest, EveryEntryFollowsTheDoubleConstantRule)
{
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(testing::Message() << "index " << i);
        EXPECT_EQ(fullLuma(i), colorTables.lumaToFull[i]);
        EXPECT_EQ(fullChroma(i), colorTables.chromaToFull[i]);
        EXPECT_EQ(videoLuma(i), colorTables.lumaToVideo[i]);
        EXPECT_EQ(videoChroma(i), colorTables.chromaToVideo[i]);
    }
}

TEST(ColorTablesTest, WholeNumberProductsAreNotRoundedDown)
{
    // (i − 16) × 8 / 7 is a whole number at i = 23, 30, 37, ...; (235 − 16) × 256 / 219 = 256.
    for (int i = 23; i <= 240; i += 7) {
        SCOPED_TRACE(testing::Message() << "chroma index " << i);
        // The index moves in steps of 7 from 23, so the integer division is exact. A factor
        // slightly too small would turn 8 into 7 at index 23. At 240 the product is 256 and is
        // limited to 255.
        EXPECT_EQ(std::min((i - 16) / 7 * 8, 255), colorTables.chromaToFull[i]);
    }
    EXPECT_EQ(255, colorTables.lumaToFull[235]);
    EXPECT_EQ(254, colorTables.lumaToFull[234]);
}

TEST(ColorTablesTest, NamedEdgeValues)
{
    struct Case {
        const char* table;
        const int32_t* entries;
        int index, value;
    };
    const Case cases[] = {
        {"lumaToFull", colorTables.lumaToFull, 15, 0},
        {"lumaToFull", colorTables.lumaToFull, 16, 0},
        {"lumaToFull", colorTables.lumaToFull, 17, 1},
        {"lumaToFull", colorTables.lumaToFull, 22, 7},
        {"lumaToFull", colorTables.lumaToFull, 234, 254},
        {"lumaToFull", colorTables.lumaToFull, 235, 255},
        {"lumaToFull", colorTables.lumaToFull, 255, 255},
        {"lumaToFull", colorTables.lumaToFull, 0, 0},
        {"chromaToFull", colorTables.chromaToFull, 16, 0},
        {"chromaToFull", colorTables.chromaToFull, 23, 8},
        {"chromaToFull", colorTables.chromaToFull, 128, 128},
        {"chromaToFull", colorTables.chromaToFull, 239, 254},
        {"chromaToFull", colorTables.chromaToFull, 240, 255},
        {"chromaToFull", colorTables.chromaToFull, 255, 255},
        {"chromaToFull", colorTables.chromaToFull, 0, 0},
        {"lumaToVideo", colorTables.lumaToVideo, 0, 16},
        {"lumaToVideo", colorTables.lumaToVideo, 1, 16},
        {"lumaToVideo", colorTables.lumaToVideo, 128, 126},
        {"lumaToVideo", colorTables.lumaToVideo, 254, 234},
        {"lumaToVideo", colorTables.lumaToVideo, 255, 235},
        {"chromaToVideo", colorTables.chromaToVideo, 0, 16},
        {"chromaToVideo", colorTables.chromaToVideo, 128, 128},
        {"chromaToVideo", colorTables.chromaToVideo, 254, 239},
        {"chromaToVideo", colorTables.chromaToVideo, 255, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.table << "[" << c.index << "]");
        EXPECT_EQ(c.value, c.entries[c.index]);
    }
}

TEST(PixelConversionTest, NamedPixelsToRgb)
{
    struct Case {
        const char* name;
        uint32_t pixel;
        Rgb rgb;
    };
    const Case cases[] = {
        {"video black", pixel(16, 128, 128, 0), {0, 0, 0}},
        {"video white", pixel(235, 128, 128, 0), {255, 255, 255}},
        // G is formed from R0 = B0 = −128 before they are clamped.
        {"Y 16 Cb 16 Cr 16", pixel(16, 16, 16, 0), {0, 90, 0}},
        {"grey 126", pixel(126, 128, 128, 0), {128, 128, 128}},
        {"alpha is not read", pixel(126, 128, 128, 0xA5), {128, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rgb, toRgb(c.pixel));
    }
}

TEST(PixelConversionTest, NamedRgbToPixels)
{
    struct Case {
        Rgb rgb;
        int alpha;
        uint32_t pixel;
    };
    // Pure green shows the order of steps: its luma 149.7 is cut to 149 and maps to 144, while Cb
    // and Cr come to -149 + 128 = -21, clamp to 0 and map to 16.
    const Case cases[] = {
        {{0, 0, 0}, 0, pixel(16, 128, 128, 0)},
        {{0, 0, 0}, 77, pixel(16, 128, 128, 77)},
        {{255, 255, 255}, 255, pixel(234, 128, 128, 255)},
        {{255, 0, 0}, 1, pixel(81, 61, 240, 1)},
        {{0, 255, 0}, 2, pixel(144, 16, 16, 2)},
        {{0, 0, 255}, 200, pixel(40, 240, 103, 200)},
        {{128, 128, 128}, 9, pixel(125, 128, 128, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rgb " << c.rgb << " alpha " << c.alpha);
        EXPECT_EQ(c.pixel, colorTables.rgbToPixel(uint8_t(c.rgb.r), uint8_t(c.rgb.g),
                                                  uint8_t(c.rgb.b), uint8_t(c.alpha)));
    }
}

TEST(PixelConversionTest, BothConversionsMatchTheModelOverEveryInput)
{
    // Every Y/Cb/Cr byte triple (the legal video range and everything outside it) to RGB, and
    // every RGB triple back; stops at the first difference to keep the output readable.
    int failures = 0;
    for (int y = 0; y < 256 && failures == 0; ++y) {
        for (int cb = 0; cb < 256 && failures == 0; ++cb) {
            for (int cr = 0; cr < 256; ++cr) {
                const Rgb got = toRgb(pixel(y, cb, cr, 0));
                const Rgb want = modelToRgb(y, cb, cr);
                if (got != want) {
                    ADD_FAILURE() << "Y " << y << " Cb " << cb << " Cr " << cr << ": expected "
                                  << want << ", actual " << got;
                    ++failures;
                    break;
                }
                // The same three counters serve as an RGB triple, with cr as red, y as green and
                // cb as blue, so one pass covers all 2^24 inputs in both directions. The alpha
                // changes with them to show that it is passed through and does not disturb the
                // colour.
                const uint32_t back = colorTables.rgbToPixel(uint8_t(cr), uint8_t(y),
                                                             uint8_t(cb), uint8_t(y ^ cr));
                const uint32_t wantBack = modelToPixel(cr, y, cb, y ^ cr);
                if (back != wantBack) {
                    ADD_FAILURE() << "rgb (" << cr << ", " << y << ", " << cb << "): expected 0x"
                                  << std::hex << wantBack << ", actual 0x" << back;
                    ++failures;
                    break;
                }
            }
        }
    }
    EXPECT_EQ(0, failures);
}

TEST(PixelConversionTest, RoundTripStaysInTheLegalRangeAndKeepsAlpha)
{
    // The legal video range and the corners outside it all come back legal, with the alpha byte
    // given to rgbToPixel unchanged.
    auto check = [](int y, int cb, int cr) {
        const Rgb c = toRgb(pixel(y, cb, cr, 0));
        const uint8_t alpha = uint8_t(y + cb + cr);
        const uint32_t back = colorTables.rgbToPixel(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), alpha);
        const int by = int(back >> 24), bcb = int((back >> 16) & 0xFF), bcr = int((back >> 8) & 0xFF);
        const bool legal = by >= 16 && by <= 235 && bcb >= 16 && bcb <= 240 && bcr >= 16 &&
                           bcr <= 240 && (back & 0xFF) == alpha;
        if (!legal) {
            ADD_FAILURE() << "Y " << y << " Cb " << cb << " Cr " << cr << " came back as 0x"
                          << std::hex << back;
        }
        return legal;
    };
    for (int y = 16; y <= 235; ++y) {
        for (int cb = 16; cb <= 240; ++cb) {
            for (int cr = 16; cr <= 240; ++cr) {
                if (!check(y, cb, cr)) {
                    return;
                }
            }
        }
    }
    // Takes the values next to each legal limit and the ends of the byte range, combined in all
    // three components.
    for (int y : {0, 15, 236, 255}) {
        for (int cb : {0, 15, 241, 255}) {
            for (int cr : {0, 15, 241, 255}) {
                if (!check(y, cb, cr)) {
                    return;
                }
            }
        }
    }
}

// Two truncations cause the loss: the conversion back gives a full-range level one lower, and the
// video table may cut off another step. Y 20 becomes level 4, then 3, then 16 + 2 = 18. Level 0
// has nothing to lose, so only Y 16 returns unchanged.
TEST(PixelConversionTest, GreysLoseAtMostTwoStepsAndOnlyBlackComesBackUnchanged)
{
    for (int y = 16; y <= 235; ++y) {
        SCOPED_TRACE(testing::Message() << "grey Y " << y);
        const Rgb c = toRgb(pixel(y, 128, 128, 0));
        EXPECT_EQ(c.r, c.g);
        EXPECT_EQ(c.r, c.b);
        const uint32_t back = colorTables.rgbToPixel(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 0);
        const int by = int(back >> 24);
        // The chroma weights cancel for equal components, so the neutral 128 survives the round
        // trip exactly.
        EXPECT_EQ(128u, (back >> 16) & 0xFF);
        EXPECT_EQ(128u, (back >> 8) & 0xFF);
        EXPECT_LE(by, y);
        EXPECT_GE(by, y - 2);
        if (y == 16) {
            EXPECT_EQ(16, by);
        } else {
            EXPECT_LT(by, y);
        }
    }
}

}  // namespace
