// Pixel type conversion, field extraction and fit computation.
#include <vector>

#include "orvanehost/control.hpp"
#include "host/oplibcommon.h"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace h = orvane::host;

// Checks the pixel services on small synthetic images: opConvertImage between the two grey types
// and 32-bit pixels, opMakeField, and the size fitting of opCalcDims. The image tests build a
// source with makeGreyImage or makePixelImage, run a service, compare pixels or sizes, then free
// source and results, since the fixture's closing check counts leftovers as failures. Row padding
// and field order are host-wide settings, set before the images or fields they affect are made.
// The expected values pin the arithmetic: grey widens by 257 and narrows by a shift, and
// full-range grey maps to luma 16 to 235.
class ConvertTest : public HostTest {};

TEST_F(ConvertTest, GreyTypesConvertByShiftAndByMultiplying)
{
    // Row 0 has low byte 0 and row 1 low byte 255 for each high byte, which separates a shift from
    // rounding: 511 at (1, 1) must give 1, not 2, and come back as 257.
    OpImage* g16 = makeGreyImage(256, 2, OP_TYPE_GREY16,
                                 [](int x, int y) { return static_cast<uint32_t>(x * 256 + y * 255); });
    ASSERT_NE(nullptr, g16);
    OpImage* g8 = opConvertImage(g16, OP_TYPE_GREY8, 0);
    ASSERT_NE(nullptr, g8);
    EXPECT_EQ(OP_TYPE_GREY8, g8->type);
    OpImage* back = opConvertImage(g8, OP_TYPE_GREY16, 0);
    ASSERT_NE(nullptr, back);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x) {
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            const uint32_t g = pixelAt(g16, x, y);
            EXPECT_EQ(g >> 8, pixelAt(g8, x, y));
            EXPECT_EQ((g >> 8) * 257, pixelAt(back, x, y));
        }
    // 8 -> 16 -> 8 is exact for every value.
    OpImage* again = opConvertImage(back, OP_TYPE_GREY8, 0);
    // v * 257 is v * 256 + v, so shifting right by 8 gives v again.
    EXPECT_TRUE(sameImage(g8, again));
    for (OpImage* image : {g16, g8, back, again})
        opFreeImage(image);
}

TEST_F(ConvertTest, GreyBecomesVideoRangeOpaqueNeutralPixels)
{
    struct Case {
        int32_t type;
        uint32_t grey;
        uint8_t y;
    };
    // Luma is 16 + grey * 219 / 255 rounded, with 65535 in place of 255 for 16 bits. Grey 128
    // gives 109.9, so 126. The pair 149 and 150 sits on either side of a half: 0.498 stays 16,
    // 0.501 becomes 17.
    const Case cases[] = {
        {OP_TYPE_GREY8, 0, 16},      {OP_TYPE_GREY8, 255, 235},     {OP_TYPE_GREY8, 128, 126},
        {OP_TYPE_GREY8, 1, 17},      {OP_TYPE_GREY16, 0, 16},       {OP_TYPE_GREY16, 65535, 235},
        {OP_TYPE_GREY16, 32768, 126}, {OP_TYPE_GREY16, 149, 16}, {OP_TYPE_GREY16, 150, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " grey " << c.grey);
        OpImage* grey = makeGreyImage(3, 1, c.type, [&](int, int) { return c.grey; });
        OpImage* pixel = opConvertImage(grey, OP_TYPE_PIXEL32, 0);
        ASSERT_NE(nullptr, pixel);
        EXPECT_EQ(pixelValue(c.y, 128, 128, 255), pixelAt(pixel, 2, 0));
        opFreeImage(grey);
        opFreeImage(pixel);
    }
}

TEST_F(ConvertTest, PixelsBecomeFullRangeGreyFromLuma)
{
    struct Case {
        uint8_t y;
        uint32_t g8, g16;
    };
    // The inverse, (Y - 16) * 255 / 219 rounded, and clamped outside 16 to 235. Y 17 gives 1.16 in
    // 8 bits and 299.25 in 16, so 1 and 299; Y 0 and 16 both give 0.
    const Case cases[] = {{0, 0, 0},         {16, 0, 0},       {17, 1, 299},
                          {126, 128, 32917}, {235, 255, 65535}, {255, 255, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Y " << int{c.y});
        // Chroma and alpha do not matter.
        OpImage* pixel = makePixelImage(2, 2, [&](int x, int) { return pixelValue(c.y, 40, 200, static_cast<uint8_t>(x)); });
        OpImage* g8 = opConvertImage(pixel, OP_TYPE_GREY8, 0);
        OpImage* g16 = opConvertImage(pixel, OP_TYPE_GREY16, 0);
        ASSERT_NE(nullptr, g8);
        ASSERT_NE(nullptr, g16);
        EXPECT_EQ(c.g8, pixelAt(g8, 1, 1));
        EXPECT_EQ(c.g16, pixelAt(g16, 1, 1));
        for (OpImage* image : {pixel, g8, g16})
            opFreeImage(image);
    }
}

TEST_F(ConvertTest, VideoRangeLumaRoundTripsThroughEitherGrey)
{
    // Holds the 220 luma values from 16 to 235, one per column. They are fewer than the 256 greys,
    // so each keeps a grey of its own, for example 126 to 128 and back to 126. Chroma 128 and
    // alpha 255 are needed because that is what grey turns into.
    OpImage* pixel = makePixelImage(220, 1, [](int x, int) {
        return pixelValue(static_cast<uint8_t>(16 + x % 220), 128, 128, 255);
    });
    for (int32_t grey : {OP_TYPE_GREY8, OP_TYPE_GREY16}) {
        SCOPED_TRACE(testing::Message() << "via type " << grey);
        OpImage* g = opConvertImage(pixel, grey, 0);
        OpImage* back = opConvertImage(g, OP_TYPE_PIXEL32, 0);
        EXPECT_TRUE(sameImage(pixel, back));
        opFreeImage(g);
        opFreeImage(back);
    }
    opFreeImage(pixel);
}

TEST_F(ConvertTest, ConversionHonoursPaddedRowsAndKeepsTheSource)
{
    // The strides differ: 5 + 12 = 17 bytes for 8-bit grey, 10 + 12 = 22 for 16-bit. A conversion
    // that used one stride for both images, or ran over the padding, would misplace rows from the
    // second on.
    h::setRowPadding(12);
    OpImage* grey = makeGreyImage(5, 4, OP_TYPE_GREY8, [](int x, int y) { return static_cast<uint32_t>(40 * y + x); });
    ASSERT_NE(nullptr, grey);
    grey->aspect = 703;
    OpImage* wide = opConvertImage(grey, OP_TYPE_GREY16, 0);
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(703, wide->aspect);
    EXPECT_EQ(5, wide->width);
    EXPECT_EQ(4, wide->height);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(static_cast<uint32_t>(40 * y + x) * 257, pixelAt(wide, x, y)) << x << "," << y;
    OpImage* same = opConvertImage(grey, OP_TYPE_GREY8, 0);
    EXPECT_TRUE(sameImage(grey, same));
    EXPECT_NE(grey, same);
    for (OpImage* image : {grey, wide, same})
        opFreeImage(image);
}

TEST_F(ConvertTest, ConversionFailures)
{
    OpImage* grey = makeGreyImage(2, 2, OP_TYPE_GREY8, [](int, int) { return 7u; });
    // An unknown type, like an armed fault, yields just null; only the null image is also named as
    // a misuse. The list compared below therefore has one entry.
    EXPECT_EQ(nullptr, opConvertImage(grey, 2, 0));
    EXPECT_EQ(nullptr, opConvertImage(nullptr, OP_TYPE_GREY16, 0));
    h::failCall("opConvertImage");
    EXPECT_EQ(nullptr, opConvertImage(grey, OP_TYPE_GREY16, 0));
    OpImage* ok = opConvertImage(grey, OP_TYPE_GREY16, 0);
    EXPECT_NE(nullptr, ok);
    EXPECT_EQ(std::vector<std::string>{"opConvertImage: null image"}, h::misuses());
    h::clearMisuses();
    opFreeImage(ok);
    opFreeImage(grey);
}

TEST_F(ConvertTest, FieldsTakeEveryOtherRowOfEitherParityInTheFieldOrder)
{
    struct Case {
        bool topFirst;
        int height, parity, firstRow, rows;
    };
    // With the top field first, parity 0 starts at row 0 and parity 1 at row 1; otherwise the two
    // swap. An odd height gives the field that starts at row 0 the extra row: 7 rows split into 4
    // (0, 2, 4, 6) and 3 (1, 3, 5).
    const Case cases[] = {
        {true, 6, 0, 0, 3},  {true, 6, 1, 1, 3},  {true, 7, 0, 0, 4},  {true, 7, 1, 1, 3},
        {true, 1, 0, 0, 1},  {true, 2, 1, 1, 1},  {false, 6, 0, 1, 3}, {false, 6, 1, 0, 3},
        {false, 7, 0, 1, 3}, {false, 7, 1, 0, 4}, {false, 1, 1, 0, 1}, {false, 2, 0, 1, 1},
    };
    h::setRowPadding(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.topFirst ? "tff" : "bff") << " height " << c.height
                                        << " parity " << c.parity);
        h::setTopFieldFirst(c.topFirst);
        // The first channel carries the row and the second the column, so a wrong row or a shifted
        // column changes the value.
        OpImage* frame = makePixelImage(3, c.height, [](int x, int y) {
            return pixelValue(static_cast<uint8_t>(y), static_cast<uint8_t>(x), 9, 255);
        });
        frame->aspect = 703;
        OpImage* field = opMakeField(frame, 0, c.parity);
        ASSERT_NE(nullptr, field);
        EXPECT_EQ(3, field->width);
        EXPECT_EQ(c.rows, field->height);
        EXPECT_EQ(OP_TYPE_PIXEL32, field->type);
        EXPECT_EQ(703, field->aspect);
        for (int r = 0; r < c.rows; ++r)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(pixelAt(frame, x, c.firstRow + 2 * r), pixelAt(field, x, r)) << x << "," << r;
        opFreeImage(field);
        opFreeImage(frame);
    }
}

TEST_F(ConvertTest, VideoFormatsSetTheFieldOrderAndResetRestoresTopFirst)
{
    for (const h::VideoFormat& f : h::videoFormats()) {
        SCOPED_TRACE(f.name);
        h::useVideoFormat(f);
        EXPECT_EQ(f.topFieldFirst, h::topFieldFirst());
        EXPECT_EQ(f.frameHeight / 2, h::fieldHeight());
    }
    EXPECT_FALSE(h::findVideoFormat("pal")->topFieldFirst);
    h::resetHost();
    EXPECT_TRUE(h::topFieldFirst());
}

TEST_F(ConvertTest, FieldOfGreyFrameAndFailures)
{
    OpImage* frame = makeGreyImage(4, 5, OP_TYPE_GREY16, [](int x, int y) { return static_cast<uint32_t>(1000 * y + x); });
    OpImage* field = opMakeField(frame, 0, 1);
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(OP_TYPE_GREY16, field->type);
    EXPECT_EQ(2, field->height);
    // Parity 1 takes rows 1 and 3 of the five, so field row 1 is frame row 3: 3 * 1000 + 3.
    EXPECT_EQ(3003u, pixelAt(field, 3, 1));
    opFreeImage(field);
    EXPECT_EQ(nullptr, opMakeField(frame, 0, 2));
    EXPECT_EQ(nullptr, opMakeField(frame, 0, -1));
    OpImage* oneRow = makeGreyImage(4, 1, OP_TYPE_GREY8, [](int, int) { return 1u; });
    EXPECT_EQ(nullptr, opMakeField(oneRow, 0, 1));  // a one-row frame has no second field
    opFreeImage(oneRow);
    opFreeImage(frame);
}

TEST_F(ConvertTest, CalcDimsFitsKeepingDisplayedProportions)
{
    struct Case {
        const char* what;
        int32_t w, h, sa, tw, th, ta;
        int32_t outW, outH;
    };
    // A larger aspect number means a narrower pixel: displayed width is w * 1000 / aspect. HD into
    // PAL 4:3: 720 columns show as 767.6, and at 1920:1080 that needs 431.8 rows, so 432. The side
    // that meets its limit first decides the scale; the other is rounded and kept at 1 or more, as
    // 10 / 1000 shows.
    const Case cases[] = {
        {"16:9 square into 4:3 square", 1920, 1080, 1000, 640, 480, 1000, 640, 360},
        {"4:3 square into 16:9 square", 640, 480, 1000, 1920, 1080, 1000, 1440, 1080},
        {"equal proportions", 320, 240, 1000, 640, 480, 1000, 640, 480},
        {"same size", 720, 576, 938, 720, 576, 938, 720, 576},
        {"HD into PAL 4:3 letterboxes", 1920, 1080, 1000, 720, 576, 938, 720, 432},
        {"HD into PAL 16:9 fills", 1920, 1080, 1000, 720, 576, 703, 720, 576},
        {"PAL 4:3 into PAL 16:9 pillarboxes", 720, 576, 938, 720, 576, 703, 540, 576},
        {"PAL 16:9 into PAL 4:3 letterboxes", 720, 576, 703, 720, 576, 938, 720, 432},
        {"PAL 4:3 into HD", 720, 576, 938, 1920, 1080, 1000, 1439, 1080},
        {"tiny side stays at least 1", 1000, 1, 1000, 10, 10, 1000, 10, 1},
        {"upscale a small source", 16, 9, 1000, 64, 64, 1000, 64, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t w = c.w, hgt = c.h;
        ASSERT_EQ(0, opCalcDims(&w, &hgt, c.sa, c.tw, c.th, c.ta, 3));
        EXPECT_EQ(c.outW, w);
        EXPECT_EQ(c.outH, hgt);
    }
}

TEST_F(ConvertTest, CalcDimsRejectsBadArgumentsAndLeavesTheCells)
{
    struct Case {
        const char* what;
        int32_t w, h, sa, tw, th, ta, mode;
    };
    // Each row spoils one argument of a call that would otherwise succeed. 40000 lies above 32767,
    // the largest side an image can have.
    const Case cases[] = {
        {"zero width", 0, 10, 1000, 10, 10, 1000, 3},   {"negative height", 10, -1, 1000, 10, 10, 1000, 3},
        {"zero source aspect", 10, 10, 0, 10, 10, 1000, 3},
        {"negative target aspect", 10, 10, 1000, 10, 10, -5, 3},
        {"zero target width", 10, 10, 1000, 0, 10, 1000, 3},
        {"zero target height", 10, 10, 1000, 10, 0, 1000, 3},
        {"other mode", 10, 10, 1000, 10, 10, 1000, 2},
        {"size beyond an image", 40000, 10, 1000, 10, 10, 1000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t w = c.w, hgt = c.h;
        EXPECT_EQ(-1, opCalcDims(&w, &hgt, c.sa, c.tw, c.th, c.ta, c.mode));
        EXPECT_EQ(c.w, w);
        EXPECT_EQ(c.h, hgt);
    }
    int32_t w = 10;
    EXPECT_EQ(-1, opCalcDims(&w, nullptr, 1000, 10, 10, 1000, 3));
    EXPECT_EQ(-1, opCalcDims(nullptr, &w, 1000, 10, 10, 1000, 3));
}

}  // namespace
}  // namespace orvane::test
