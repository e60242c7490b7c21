// fxSetImage and fxComposeSP: fill with a little-endian pixel word; clipped copy on every side.
#include <algorithm>
#include <cmath>
#include <limits>

#include "orvanehost/control.hpp"
#include "host/oplibcommon.h"
#include "host/qefxlib.h"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace h = orvane::host;

class ComposeTest : public HostTest {};

TEST_F(ComposeTest, SetImageStoresTheWordLittleEndianInEveryPixel)
{
    // Set before the allocation so that the image gets it: five pixels take 20 bytes and bytes 20
    // to 23 of each row are padding.
    h::setRowPadding(4);
    OpImage* image = opAllocImage(5, 3, OP_TYPE_PIXEL32, 0);
    // The lowest byte of the word goes first in memory, so 0x10808000 is stored as 00 80 80 10.
    ASSERT_EQ(0, fxSetImage(image, 0x10808000u));
    for (int y = 0; y < 3; ++y) {
        const uint8_t* row = h::rowPointer(image, y);
        for (int x = 0; x < 5; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(0x00, row[4 * x + 0]);  // alpha
            EXPECT_EQ(0x80, row[4 * x + 1]);  // Cr
            EXPECT_EQ(0x80, row[4 * x + 2]);  // Cb
            EXPECT_EQ(0x10, row[4 * x + 3]);  // Y
        }
        // The padding after the row is not pixels and stays as it was.
        EXPECT_NE(0x00, row[20]);
    }
    OpImage* grey = opAllocImage(2, 2, OP_TYPE_GREY8, 0);
    // Only the 32-bit pixel type can take a pixel word; a grey image and a null one are both
    // refused.
    EXPECT_EQ(-1, fxSetImage(grey, 0));
    EXPECT_EQ(-1, fxSetImage(nullptr, 0));
    opFreeImage(grey);
    opFreeImage(image);
}

// The destination after composing a 3x2 source at (x, y) into a 5x4 destination, by the plain
// definition: dst(i, j) = src(i - ox, j - oy) wherever that is inside the source.
TEST_F(ComposeTest, CopyIsClippedOnEverySide)
{
    struct Case {
        const char* what;
        double x, y;
    };
    // With a 3x2 source and a 5x4 destination, (2, 2) is the last position that still fits whole,
    // and (-3, 0) or (0, 4) the first with no overlap. Having nothing to copy still counts as
    // success.
    const Case cases[] = {
        {"inside", 1, 1},          {"top-left corner", 0, 0},    {"bottom-right corner", 2, 2},
        {"past the left", -2, 1},  {"past the top", 1, -1},      {"past the right", 4, 1},
        {"past the bottom", 1, 3}, {"past every corner", -1, -1}, {"fractions truncate", 1.9, 0.7},
        {"negative fractions truncate toward zero", -0.9, -0.5},
        {"wholly left", -3, 0},    {"wholly below", 0, 4},       {"far away", 1e12, -1e12},
    };
    // Every source pixel is different, so a copy shifted by one pixel or with x and y swapped is
    // caught. Pixel (2, 1), for instance, is made of 102, 51, 7 and 21.
    auto srcPixel = [](int x, int y) { return pixelValue(static_cast<uint8_t>(100 + x), static_cast<uint8_t>(50 + y), 7, static_cast<uint8_t>(10 * x + y)); };
    const uint32_t background = pixelValue(16, 128, 128, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpImage* src = makePixelImage(3, 2, srcPixel);
        OpImage* dst = makePixelImage(5, 4, [&](int, int) { return background; });
        ASSERT_EQ(0, fxComposeSP(src, dst, c.x, c.y, 1.0, 17));
        // Clamping comes before the conversion because 1e12 does not fit an int. At 100 the source
        // is still far outside the 5x4 destination, so the expectation does not change. Truncation
        // takes 1.9 to 1 and -0.9 to 0, where rounding down would give -1.
        const int ox = static_cast<int>(std::trunc(std::clamp(c.x, -100.0, 100.0)));
        const int oy = static_cast<int>(std::trunc(std::clamp(c.y, -100.0, 100.0)));
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 5; ++i) {
                const int sx = i - ox, sy = j - oy;
                // For the offset (-1, -1), destination (0, 0) shows source (1, 1), while (2, 0)
                // would need source column 3 and keeps the background.
                const bool inside = sx >= 0 && sx < 3 && sy >= 0 && sy < 2;
                EXPECT_EQ(inside ? srcPixel(sx, sy) : background, pixelAt(dst, i, j)) << i << "," << j;
            }
        opFreeImage(src);
        opFreeImage(dst);
    }
}

TEST_F(ComposeTest, LargerSourceCoversTheDestinationWithPaddedRows)
{
    // With padding, a row is longer than its pixels, and the two images differ in row length, so
    // each has to be walked with its own.
    h::setRowPadding(12);
    OpImage* src = makePixelImage(9, 9, [](int x, int y) { return static_cast<uint32_t>(x << 8 | y); });
    OpImage* dst = makePixelImage(4, 3, [](int, int) { return 0u; });
    // Destination (0, 0) takes source (2, 5) and the far corner (3, 2) takes (5, 7). Both lie
    // inside the 9x9 source, so no background is left.
    ASSERT_EQ(0, fxComposeSP(src, dst, -2.0, -5.0, 1.0, 17));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(static_cast<uint32_t>((i + 2) << 8 | (j + 5)), pixelAt(dst, i, j)) << i << "," << j;
    opFreeImage(src);
    opFreeImage(dst);
}

TEST_F(ComposeTest, BadArgumentsLeaveTheDestinationUntouched)
{
    struct Case {
        const char* what;
        double x, y, opacity;
        uint32_t mode;
        bool greySource;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row departs in one respect from a call that would succeed, namely finite position,
    // opacity 1.0, mode 17 and equal types, so the refusal has a single cause.
    const Case cases[] = {
        {"other mode", 0, 0, 1.0, 16, false},
        {"partial opacity", 0, 0, 0.5, 17, false},
        {"NaN position", nan, 0, 1.0, 17, false},
        {"infinite position", 0, std::numeric_limits<double>::infinity(), 1.0, 17, false},
        {"different types", 0, 0, 1.0, 17, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpImage* src = c.greySource ? makeGreyImage(2, 2, OP_TYPE_GREY8, [](int, int) { return 9u; })
                                    : makePixelImage(2, 2, [](int, int) { return 0xffffffffu; });
        OpImage* dst = makePixelImage(3, 3, [](int x, int y) { return static_cast<uint32_t>(x + 3 * y); });
        // Built by the same formula as the destination, this is the reference that shows a refused
        // call wrote no pixel.
        OpImage* before = makePixelImage(3, 3, [](int x, int y) { return static_cast<uint32_t>(x + 3 * y); });
        EXPECT_EQ(-1, fxComposeSP(src, dst, c.x, c.y, c.opacity, c.mode));
        EXPECT_TRUE(sameImage(before, dst));
        for (OpImage* image : {src, dst, before})
            opFreeImage(image);
    }
    OpImage* dst = makePixelImage(3, 3, [](int, int) { return 0u; });
    EXPECT_EQ(-1, fxComposeSP(nullptr, dst, 0, 0, 1.0, 17));
    // An image cannot be composed onto itself, even at offset (0, 0) with otherwise valid
    // arguments.
    EXPECT_EQ(-1, fxComposeSP(dst, dst, 0, 0, 1.0, 17));
    opFreeImage(dst);
}

}  // namespace
}  // namespace orvane::test
