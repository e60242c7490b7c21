// txOpScale: resampling and conversion among the host's pixel types, padded rows, and pixels
// that do not depend on the converter's thread count.
#include <gtest/gtest.h>

#include "orvanehost/control.hpp"
#include "media/media_internal.hpp"
#include "host/txlib.h"
#include "media_files.hpp"

namespace orvane::test {
namespace {
namespace h = orvane::host;

// The thread count set through setConversionThreads outlives a single test, so the fixture puts it
// back to 4 before the base class tears down. A test that leaves early through a failed ASSERT
// still gets this reset.
class ScaleTest : public MediaTest {
protected:
    void TearDown() override
    {
        h::media::setConversionThreads(4);
        MediaTest::TearDown();
    }
};

// Gives a repeatable pattern with sharp changes between neighbours, so a misplaced row or column
// shows up in a comparison. The first component stays in 16..215, the next two in 16..239, and the
// last spans 0..255. Pixel (0, 0) is (16, 16, 16, 0) and (1, 0) is (17, 161, 169, 55).
uint32_t noisyPixel(int x, int y)
{
    // The products wrap modulo 2^32, which is well defined because both operands are unsigned.
    // Multiplication binds tighter than the xor.
    const uint32_t hash = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    return pixelValue(static_cast<uint8_t>(16 + (x + y) % 200), static_cast<uint8_t>(16 + hash % 224),
                      static_cast<uint8_t>(16 + (hash >> 8) % 224), static_cast<uint8_t>(hash >> 16));
}

TEST_F(ScaleTest, ThreadCountDoesNotChangeThePixels)
{
    struct Case {
        const char* name;
        int32_t type;
        int fromWidth, fromHeight, toWidth, toHeight;
    };
    const Case cases[] = {
        {"colour up to 1080", OP_TYPE_PIXEL32, 640, 360, 1920, 1080},
        {"colour down from 2160", OP_TYPE_PIXEL32, 3840, 2160, 1280, 720},
        {"grey16 up to 1080", OP_TYPE_GREY16, 960, 540, 1920, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpImage* source = c.type == OP_TYPE_PIXEL32
                              ? makePixelImage(c.fromWidth, c.fromHeight, noisyPixel)
                              : makeGreyImage(c.fromWidth, c.fromHeight, c.type, [](int x, int y) {
                                    // The modulo keeps samples within 16 bits: at (959, 539) the
                                    // sum 89922 wraps to 24386, which also puts abrupt steps into
                                    // the gradient.
                                    return static_cast<uint32_t>((x * 37 + y * 101) % 65536);
                                });
        OpImage* single = h::newImage(c.toWidth, c.toHeight, c.type);
        OpImage* several = h::newImage(c.toWidth, c.toHeight, c.type);
        // Both runs share the source, the destination size and the last argument, so the thread
        // count is the only thing that can make the results differ.
        h::media::setConversionThreads(1);
        // EXPECT rather than ASSERT lets the loop reach the deletions below and go on to the next
        // case.
        EXPECT_EQ(0, txOpScale(source, single, 0));
        h::media::setConversionThreads(4);
        EXPECT_EQ(0, txOpScale(source, several, 0));
        EXPECT_TRUE(sameImage(single, several));
        for (OpImage* image : {source, single, several}) {
            h::deleteImage(image);
        }
    }
}

TEST_F(ScaleTest, TypesConvertWithTheirRanges)
{
    // Each source is flat; the destination is another size.
    struct Case {
        const char* name;
        int32_t fromType;
        uint32_t fromValue;
        int32_t toType;
        uint32_t expected;  // sample, or the pixel word for type 1
    };
    // Colour luma runs from 16 to 235 while grey uses its full range, so 16 pairs with 0 and 235
    // with 65535. Grey turned into colour takes neutral chroma of 128 and an alpha of 255.
    const Case cases[] = {
        {"grey16 black to colour", OP_TYPE_GREY16, 0, OP_TYPE_PIXEL32, pixelValue(16, 128, 128, 255)},
        {"grey16 white to colour", OP_TYPE_GREY16, 65535, OP_TYPE_PIXEL32, pixelValue(235, 128, 128, 255)},
        {"grey8 white to grey16", OP_TYPE_GREY8, 255, OP_TYPE_GREY16, 65535},
        {"grey16 white to grey8", OP_TYPE_GREY16, 65535, OP_TYPE_GREY8, 255},
        {"video black to grey16", OP_TYPE_PIXEL32, pixelValue(16, 128, 128, 255), OP_TYPE_GREY16, 0},
        {"video white to grey16", OP_TYPE_PIXEL32, pixelValue(235, 128, 128, 255), OP_TYPE_GREY16, 65535},
        {"colour keeps flat alpha", OP_TYPE_PIXEL32, pixelValue(100, 60, 200, 77), OP_TYPE_PIXEL32,
         pixelValue(100, 60, 200, 77)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpImage* source = c.fromType == OP_TYPE_PIXEL32
                              ? makePixelImage(40, 30, [&](int, int) { return c.fromValue; })
                              : makeGreyImage(40, 30, c.fromType, [&](int, int) { return c.fromValue; });
        // Going from 40x30 to 64x20 enlarges the width and shrinks the height in the same call.
        OpImage* destination = h::newImage(64, 20, c.toType);
        ASSERT_EQ(0, txOpScale(source, destination, 0)) << logText();
        // Samples the first and last rows and columns as well as the interior, since a flat source
        // must stay flat right up to the borders.
        for (int y : {0, 10, 19}) {
            for (int x : {0, 33, 63}) {
                EXPECT_EQ(c.expected, pixelAt(destination, x, y)) << "(" << x << ", " << y << ")";
            }
        }
        h::deleteImage(source);
        h::deleteImage(destination);
    }
}

TEST_F(ScaleTest, PaddedRowsGiveThePixelsOfPackedRows)
{
    OpImage* source = makePixelImage(50, 30, noisyPixel);
    OpImage* packed = h::newImage(77, 41, OP_TYPE_PIXEL32);
    ASSERT_EQ(0, txOpScale(source, packed, 0));
    // Set only after the packed pair exists, so the images created from here on get the wider
    // rows.
    h::setRowPadding(36);
    OpImage* paddedSource = makePixelImage(50, 30, noisyPixel);
    OpImage* padded = h::newImage(77, 41, OP_TYPE_PIXEL32);
    // Without different row strides the comparison below would prove nothing about padding.
    ASSERT_NE(packed->modulo, padded->modulo);
    ASSERT_EQ(0, txOpScale(paddedSource, padded, 0));
    EXPECT_TRUE(sameImage(packed, padded));
    for (OpImage* image : {source, packed, paddedSource, padded}) {
        h::deleteImage(image);
    }
}

}  // namespace
}  // namespace orvane::test
