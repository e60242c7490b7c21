// The built-in clips are drawn run by run; their pixel-by-pixel form says what they are. The two
// must give the same bytes for every size, field and parity, and write nothing past a row's
// pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "orvane/clips.hpp"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

// Every byte of an image's rows, its padding included.
std::vector<uint8_t> bytesOf(const OpImage* image)
{
    const size_t rowBytes = static_cast<size_t>(image->bytesPerRow);
    std::vector<uint8_t> bytes;
    for (int r = 0; r < image->height; ++r) {
        const uint8_t* row = host::rowPointer(image, r);
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    return bytes;
}

OpImage* filledImage(int width, int height, uint8_t fill)
{
    OpImage* image = host::newImage(width, height, OP_TYPE_PIXEL32);
    if (image != nullptr) {
        for (int r = 0; r < height; ++r) {
            std::memset(host::rowPointer(image, r), fill, static_cast<size_t>(image->bytesPerRow));
        }
    }
    return image;
}

TEST_F(HostTest, BuiltinClipsDrawnByRunsEqualThePlainForm)
{
    struct Size {
        int width, frameHeight;
        bool everyField;  // all of `fields`, else the first two and the last
    };
    // Real formats, and small and odd ones where the stripes, cells, disc and bar meet the
    // edges (the disc and the bar enter and leave the frame as the fields go by).
    const Size sizes[] = {{720, 576, true},    {1024, 576, false}, {1920, 1080, false}, {3840, 2160, false},
                          {1, 2, true},        {7, 14, true},      {67, 30, true},      {161, 96, true}};
    const std::vector<uint32_t> fields = {0, 1, 2, 3, 17, 101, 250, 999, 4097, 123457, 0xFFFFFFFFu};
    // Padded rows: a run that went past the row's pixels would show in the padding.
    host::setRowPadding(12);
    for (const Size& size : sizes) {
        for (const cli::BuiltinClip clip : {cli::BuiltinClip::A, cli::BuiltinClip::B}) {
            for (const uint32_t field : size.everyField ? fields : std::vector<uint32_t>{0, 1, fields.back()}) {
                for (const int parity : {0, 1}) {
                    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.frameHeight << " clip "
                                                      << (clip == cli::BuiltinClip::A ? "A" : "B") << " field " << field
                                                      << " parity " << parity);
                    const int height = size.frameHeight / 2;
                    OpImage* fast = filledImage(size.width, height, 0x5a);
                    OpImage* plain = filledImage(size.width, height, 0x5a);
                    ASSERT_NE(nullptr, fast);
                    ASSERT_NE(nullptr, plain);
                    cli::drawBuiltinField(clip, field, parity, size.frameHeight, fast);
                    cli::drawBuiltinFieldPlain(clip, field, parity, size.frameHeight, plain);
                    const bool same = bytesOf(fast) == bytesOf(plain);
                    host::deleteImage(fast);
                    host::deleteImage(plain);
                    ASSERT_TRUE(same);
                }
            }
        }
    }
    host::setRowPadding(0);
}

}  // namespace
}  // namespace orvane::test
