// Resampling: exact copies at equal size, constants stay constant, ramps stay monotone,
// channels never mix, strides are honoured, and mismatched images are refused.
#include "host/control.hpp"
#include "host/oplibcommon.h"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace h = orvane::host;

class ScaleTest : public HostTest {};

OpImage* makeImage(int w, int hgt, int32_t type, const std::function<uint32_t(int, int)>& fill)
{
    return type == OP_TYPE_PIXEL32 ? makePixelImage(w, hgt, fill) : makeGreyImage(w, hgt, type, fill);
}

const int32_t kTypes[] = {OP_TYPE_PIXEL32, OP_TYPE_GREY16, OP_TYPE_GREY8};

TEST_F(ScaleTest, SameSizeCopiesExactly)
{
    h::setRowPadding(8);
    for (int32_t type : kTypes) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        OpImage* src = makeImage(7, 5, type, [](int x, int y) { return static_cast<uint32_t>(x * 2654435761u + y * 40503u); });
        OpImage* dst = opAllocImage(7, 5, type, 0);
        ASSERT_EQ(0, opScaleImage(src, dst, 0));
        EXPECT_TRUE(sameImage(src, dst));
        opFreeImage(src);
        opFreeImage(dst);
    }
}

TEST_F(ScaleTest, ConstantImageStaysConstantAtAnySize)
{
    struct Size {
        int sw, sh, dw, dh;
    };
    const Size sizes[] = {{64, 48, 17, 9}, {17, 9, 64, 48}, {1, 1, 5, 3}, {5, 3, 1, 1},
                          {720, 576, 720, 288}, {3, 200, 200, 3}};
    for (int32_t type : kTypes) {
        const uint32_t value = type == OP_TYPE_PIXEL32 ? pixelValue(200, 30, 220, 77)
                               : type == OP_TYPE_GREY16 ? 65535u - 3u : 251u;
        for (const Size& s : sizes) {
            SCOPED_TRACE(testing::Message() << "type " << type << " " << s.sw << "x" << s.sh
                                            << " -> " << s.dw << "x" << s.dh);
            OpImage* src = makeImage(s.sw, s.sh, type, [&](int, int) { return value; });
            OpImage* dst = opAllocImage(s.dw, s.dh, type, 0);
            ASSERT_EQ(0, opScaleImage(src, dst, 0));
            OpImage* expected = makeImage(s.dw, s.dh, type, [&](int, int) { return value; });
            EXPECT_TRUE(sameImage(expected, dst));
            for (OpImage* image : {src, dst, expected})
                opFreeImage(image);
        }
    }
}

TEST_F(ScaleTest, RampStaysMonotoneAndKeepsItsEnds)
{
    for (int32_t type : kTypes) {
        for (int dw : {37, 400}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " to width " << dw);
            // Horizontal ramp in every channel (Y rising, Cb falling, Cr and alpha rising).
            OpImage* src = makeImage(100, 4, type, [&](int x, int) -> uint32_t {
                const auto v = static_cast<uint8_t>(x * 255 / 99);
                if (type == OP_TYPE_PIXEL32)
                    return pixelValue(v, static_cast<uint8_t>(255 - v), v, v);
                return type == OP_TYPE_GREY16 ? static_cast<uint32_t>(x) * 65535u / 99u : v;
            });
            OpImage* dst = opAllocImage(dw, 3, type, 0);
            ASSERT_EQ(0, opScaleImage(src, dst, 0));
            const int channels = type == OP_TYPE_PIXEL32 ? 4 : 1;
            for (int c = 0; c < channels; ++c) {
                auto sample = [&](int x, int y) {
                    const uint32_t p = pixelAt(dst, x, y);
                    return channels == 1 ? p : (p >> (8 * c)) & 0xffu;
                };
                const bool falling = channels == 4 && c == 2;
                for (int y = 0; y < 3; ++y)
                    for (int x = 1; x < dw; ++x) {
                        if (falling)
                            ASSERT_GE(sample(x - 1, y), sample(x, y)) << "channel " << c << " x " << x;
                        else
                            ASSERT_LE(sample(x - 1, y), sample(x, y)) << "channel " << c << " x " << x;
                    }
                // The ends stay near the source's ends (within 1/16 of the range).
                const uint32_t max = type == OP_TYPE_GREY16 ? 65535u : 255u;
                const uint32_t low = falling ? sample(dw - 1, 0) : sample(0, 0);
                const uint32_t high = falling ? sample(0, 0) : sample(dw - 1, 0);
                EXPECT_LE(low, max / 16) << "channel " << c;
                EXPECT_GE(high, max - max / 16) << "channel " << c;
            }
            opFreeImage(src);
            opFreeImage(dst);
        }
    }
}

TEST_F(ScaleTest, ChannelsOfPixelImagesScaleSeparately)
{
    // Alpha alternates per pixel while Y, Cb and Cr are constant: any filter that mixes bytes of
    // a pixel (or converts colour on the way) disturbs the constant channels.
    OpImage* src = makePixelImage(30, 20, [](int x, int y) {
        return pixelValue(235, 16, 240, (x + y) % 2 ? 255 : 0);
    });
    OpImage* dst = opAllocImage(13, 7, OP_TYPE_PIXEL32, 0);
    ASSERT_EQ(0, opScaleImage(src, dst, 0));
    bool alphaVaries = false;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            const uint32_t p = pixelAt(dst, x, y);
            ASSERT_EQ(pixelValue(235, 16, 240, 0), p & 0xffffff00u) << x << "," << y;
            alphaVaries |= (p & 0xffu) != 0 && (p & 0xffu) != 255;
        }
    EXPECT_TRUE(alphaVaries) << "the alternating alpha is filtered too";
    opFreeImage(src);
    opFreeImage(dst);
}

TEST_F(ScaleTest, PaddedRowsGiveTheSameResultAsPackedRows)
{
    for (int32_t type : kTypes) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        auto fill = [](int x, int y) { return static_cast<uint32_t>((x * 37 + y * 91) * 2654435761u); };
        h::setRowPadding(0);
        OpImage* packedSrc = makeImage(41, 23, type, fill);
        OpImage* packedDst = opAllocImage(19, 31, type, 0);
        ASSERT_EQ(0, opScaleImage(packedSrc, packedDst, 0));
        h::setRowPadding(20);
        OpImage* paddedSrc = makeImage(41, 23, type, fill);
        OpImage* paddedDst = opAllocImage(19, 31, type, 0);
        ASSERT_NE(packedDst->modulo, paddedDst->modulo);
        ASSERT_EQ(0, opScaleImage(paddedSrc, paddedDst, 0));
        EXPECT_TRUE(sameImage(packedDst, paddedDst));
        for (OpImage* image : {packedSrc, packedDst, paddedSrc, paddedDst})
            opFreeImage(image);
    }
}

TEST_F(ScaleTest, MismatchedOrForeignImagesAreRefused)
{
    OpImage* pixel = opAllocImage(8, 8, OP_TYPE_PIXEL32, 0);
    OpImage* grey = opAllocImage(4, 4, OP_TYPE_GREY8, 0);
    EXPECT_EQ(-1, opScaleImage(pixel, grey, 0));
    EXPECT_EQ(-1, opScaleImage(pixel, pixel, 0));
    h::failCall("opScaleImage");
    OpImage* other = opAllocImage(4, 4, OP_TYPE_PIXEL32, 0);
    EXPECT_EQ(-1, opScaleImage(pixel, other, 0));
    EXPECT_EQ(0, opScaleImage(pixel, other, 0));
    EXPECT_TRUE(h::misuses().empty());
    OpImage foreign{};
    EXPECT_EQ(-1, opScaleImage(&foreign, grey, 0));
    EXPECT_EQ(1u, h::misuses().size());
    h::clearMisuses();
    for (OpImage* image : {pixel, grey, other})
        opFreeImage(image);
}

}  // namespace
}  // namespace orvane::test
