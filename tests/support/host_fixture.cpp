/*
 * Resets the host around each test and turns leaked handles and recorded misuses into test
 * failures. The image helpers below build test images through newImage and reach their pixels
 * through rowPointer, so row padding is respected. Filling goes through setPixelAt, whose byte
 * layout pixelAt mirrors, so a value written by one is read back by the other. sameImage instead
 * compares raw bytes row by row.
 */
#include "host_fixture.hpp"

#include <cstdio>
#include <cstring>

namespace orvane::test {

namespace h = orvane::host;

void HostTest::SetUp()
{
    // The reset comes first, so the log sink and geometry set after it hold whatever an earlier
    // test left behind.
    h::resetHost();
    h::setLogSink(h::LogSink::Capture);
    h::setFieldGeometry(720, 288, 938);
}

void HostTest::TearDown()
{
    // Must run before resetHost, because it reads the live handles and misuses that the test left
    // in the host.
    expectCleanHost();
    h::resetHost();
}

void expectCleanHost()
{
    // The guards are checked while leaked images still exist; deleteLiveImages below releases
    // them. ADD_FAILURE does not return, so the clean-up runs after a failure too.
    h::checkImageGuards("end of test");
    for (const std::string& handle : h::describeLiveHandles())
        ADD_FAILURE() << "leaked at the end of the test: " << handle;
    h::deleteLiveImages();
    h::forgetLiveHandles();
    for (const std::string& misuse : h::misuses())
        ADD_FAILURE() << "host misuse: " << misuse;
    h::clearMisuses();
}

namespace {

// A new host image of that type with every pixel set from fill.
OpImage* makeFilledImage(int width, int height, int32_t type, const char* origin,
                         const std::function<uint32_t(int x, int y)>& fill)
{
    OpImage* image = h::newImage(width, height, type, origin);
    if (image == nullptr)
        return nullptr;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            setPixelAt(image, x, y, fill(x, y));
    return image;
}

}  // namespace

OpImage* makePixelImage(int width, int height, const std::function<uint32_t(int x, int y)>& fill)
{
    return makeFilledImage(width, height, OP_TYPE_PIXEL32, "makePixelImage", fill);
}

OpImage* makeGreyImage(int width, int height, int32_t type,
                       const std::function<uint32_t(int x, int y)>& fill)
{
    // Refuses other types before anything is allocated; setPixelAt would treat an unknown type as
    // one byte per sample.
    if (type != OP_TYPE_GREY8 && type != OP_TYPE_GREY16)
        return nullptr;
    return makeFilledImage(width, height, type, "makeGreyImage", fill);
}

uint32_t pixelAt(const OpImage* image, int x, int y)
{
    const uint8_t* row = h::rowPointer(image, y);
    switch (image->type) {
    case OP_TYPE_PIXEL32: {
        const uint8_t* p = row + 4 * x;
        // Shifts build the word the same way on any byte order: bytes 10 20 30 40 (hex) give
        // 0x40302010.
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    case OP_TYPE_GREY16: {
        uint16_t v;
        // memcpy reads the sample without needing an aligned address.
        std::memcpy(&v, row + 2 * x, 2);
        return v;
    }
    default:
        return row[x];
    }
}

void setPixelAt(OpImage* image, int x, int y, uint32_t value)
{
    uint8_t* row = h::rowPointer(image, y);
    switch (image->type) {
    case OP_TYPE_PIXEL32:
        for (int b = 0; b < 4; ++b)
            row[4 * x + b] = static_cast<uint8_t>(value >> (8 * b));
        break;
    case OP_TYPE_GREY16: {
        // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(row + 2 * x, &v, 2);
        break;
    }
    default:
        row[x] = static_cast<uint8_t>(value);
        break;
    }
}

::testing::AssertionResult sameImage(const OpImage* expected, const OpImage* actual)
{
    if (expected == nullptr || actual == nullptr)
        return ::testing::AssertionFailure()
               << (expected == nullptr ? "expected" : "actual") << " image is null";
    // Must pass before the loops, which use the expected image's size and type for both images.
    if (expected->width != actual->width || expected->height != actual->height ||
        expected->type != actual->type)
        return ::testing::AssertionFailure()
               << "expected " << expected->width << "x" << expected->height << " type "
               << expected->type << ", actual " << actual->width << "x" << actual->height
               << " type " << actual->type;
    const int bytes = h::pixelBytes(expected->type);
    for (int y = 0; y < expected->height; ++y) {
        const uint8_t* e = h::rowPointer(expected, y);
        const uint8_t* a = h::rowPointer(actual, y);
        // Stops at the last pixel byte, so padding is not compared. With 4 bytes per pixel, i = 50
        // is reported as pixel 12, byte 2.
        for (int i = 0; i < expected->width * bytes; ++i) {
            if (e[i] != a[i]) {
                char text[96];
                std::snprintf(text, sizeof text, "pixel (%d, %d) byte %d: expected 0x%02x, actual 0x%02x",
                              i / bytes, y, i % bytes, e[i], a[i]);
                return ::testing::AssertionFailure() << text;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace orvane::test
