// Host images: allocation limits, strides and padding, the field-size probe, and the misuse
// checks on release (double free, foreign pointer, writes past the end).
#include <cstdio>
#include <cstring>
#include <string>

#include "host/control.hpp"
#include "host/oplibcommon.h"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace h = orvane::host;

class ImageTest : public HostTest {};

std::string addressOf(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST_F(ImageTest, AllocationHonoursSizeLimitsAndTypes)
{
    struct Case {
        int width, height;
        int32_t type;
        bool ok;
    };
    const Case cases[] = {
        {1, 1, 1, true},       {320, 240, 1, true},   {8191, 2, 1, true},
        {32767, 1, 3, true},   {16383, 1, 8, true},   {0, 5, 1, false},
        {5, 0, 1, false},      {-1, 5, 1, false},     {32768, 1, 3, false},
        {1, 32768, 3, false},  {4, 4, 2, false},      {4, 4, 0, false},
        // A row that bytesPerRow (16-bit) cannot describe.
        {8192, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " type " << c.type);
        OpImage* image = opAllocImage(c.width, c.height, c.type, 0);
        EXPECT_EQ(c.ok, image != nullptr);
        if (image != nullptr) {
            EXPECT_EQ(c.width, image->width);
            EXPECT_EQ(c.height, image->height);
            EXPECT_EQ(c.type, image->type);
            EXPECT_EQ(c.width * h::pixelBytes(c.type), image->bytesPerRow);
            EXPECT_EQ(image->bytesPerRow, image->modulo);
            EXPECT_EQ(938, image->aspect);
            opFreeImage(image);
        }
    }
}

TEST_F(ImageTest, ZeroSizeGivesTheFieldSizeAndAspect)
{
    h::setFieldGeometry(1920, 540, 1000);
    OpImage* probe = opAllocImage(0, 0, 1, 0);
    ASSERT_NE(nullptr, probe);
    EXPECT_EQ(1920, probe->width);
    EXPECT_EQ(540, probe->height);
    EXPECT_EQ(1000, probe->aspect);
    opFreeImage(probe);
}

TEST_F(ImageTest, RowPaddingIsRoundedToThePixelSizeAndShowsInBothStrides)
{
    struct Case {
        int padding;
        int32_t type;
        int stride;
    };
    const Case cases[] = {{0, 1, 40}, {3, 1, 44}, {4, 1, 44}, {5, 1, 48},
                          {3, 8, 24}, {1, 8, 22}, {3, 3, 13}, {-2, 3, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "padding " << c.padding << " type " << c.type);
        h::setRowPadding(c.padding);
        OpImage* image = opAllocImage(10, 3, c.type, 0);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(c.stride, image->bytesPerRow);
        EXPECT_EQ(c.stride, image->modulo);
        EXPECT_EQ(h::rowPointer(image, 0) + 2 * c.stride, h::rowPointer(image, 2));
        // Every byte of every row, padding included, belongs to the image.
        std::memset(image->data, 0x11, static_cast<size_t>(c.stride) * 3);
        opFreeImage(image);
    }
}

TEST_F(ImageTest, EveryImageIsTrackedUntilReleased)
{
    OpImage* a = opAllocImage(4, 4, 1, 0);
    OpImage* b = h::newImage(4, 4, 3, "txGetOpImage");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(2u, h::liveHandles("image"));
    EXPECT_TRUE(h::isLiveHandle("image", a));
    const auto live = h::describeLiveHandles();
    ASSERT_EQ(2u, live.size());
    bool namedOrigin = false;
    for (const std::string& text : live)
        namedOrigin |= text.find("(4x4 type 3, from txGetOpImage)") != std::string::npos;
    EXPECT_TRUE(namedOrigin) << live[0] << " / " << live[1];
    opFreeImage(a);
    h::deleteImage(b);
    EXPECT_EQ(0u, h::liveHandles());
    EXPECT_FALSE(h::isLiveHandle("image", a));
}

TEST_F(ImageTest, DoubleFreeIsReportedAndFreesNothing)
{
    OpImage* a = opAllocImage(4, 4, 1, 0);
    ASSERT_NE(nullptr, a);
    OpImage* keep = opAllocImage(4, 4, 1, 0);
    opFreeImage(a);
    opFreeImage(a);
    const auto found = h::misuses();
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(0u, found[0].find("opFreeImage: image 0x")) << found[0];
    EXPECT_NE(std::string::npos, found[0].find("was already released")) << found[0];
    EXPECT_EQ(1u, h::liveHandles("image"));
    opFreeImage(keep);
    h::clearMisuses();
}

TEST_F(ImageTest, ForeignPointerIsReportedAndFreesNothing)
{
    OpImage foreign{};
    opFreeImage(&foreign);
    h::deleteImage(&foreign);
    opFreeImage(nullptr);
    const auto found = h::misuses();
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ("opFreeImage: image " + addressOf(&foreign) + " was never handed out by the host",
              found[0]);
    EXPECT_EQ(0u, found[1].find("deleteImage: image 0x")) << found[1];
    EXPECT_NE(std::string::npos, found[1].find("was never handed out by the host")) << found[1];
    EXPECT_EQ("opFreeImage: null image", found[2]);
    h::clearMisuses();
}

TEST_F(ImageTest, WritePastTheEndIsReportedByTheReleasingCall)
{
    h::setRowPadding(8);
    OpImage* image = opAllocImage(5, 2, 1, 0);
    ASSERT_NE(nullptr, image);
    // The last row with its padding is fine; one byte more is not.
    std::memset(h::rowPointer(image, 1), 0, static_cast<size_t>(image->modulo));
    EXPECT_TRUE(h::misuses().empty());
    h::rowPointer(image, 1)[image->modulo] = 0;
    opFreeImage(image);
    const auto found = h::misuses();
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(0u, found[0].find("opFreeImage: image 0x")) << found[0];
    EXPECT_NE(std::string::npos,
              found[0].find("(5x2 type 1, from opAllocImage) was written past its end"))
        << found[0];
    h::clearMisuses();
}

TEST_F(ImageTest, WritePastTheEndOfALiveImageIsReportedOnceAtTheCheck)
{
    OpImage* image = h::newImage(3, 3, 3);
    ASSERT_NE(nullptr, image);
    static_cast<uint8_t*>(image->data)[9] = 1;
    h::checkImageGuards("end of test");
    h::deleteImage(image);
    const auto found = h::misuses();
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(0u, found[0].find("end of test: image 0x")) << found[0];
    EXPECT_NE(std::string::npos, found[0].find("(3x3 type 3, from newImage) was written past its end"))
        << found[0];
    h::clearMisuses();
}

TEST_F(ImageTest, OverwrittenRecordIsReportedOnRelease)
{
    OpImage* image = opAllocImage(6, 6, 1, 0);
    ASSERT_NE(nullptr, image);
    image->width = 3;
    opFreeImage(image);
    const auto found = h::misuses();
    ASSERT_EQ(1u, found.size());
    EXPECT_NE(std::string::npos, found[0].find("had its width field overwritten")) << found[0];
    EXPECT_EQ(0u, h::liveHandles());
    h::clearMisuses();
}

}  // namespace
}  // namespace orvane::test
