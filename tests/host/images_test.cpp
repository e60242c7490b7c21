// Host images: allocation limits, strides and padding, the field-size probe, the misuse
// checks on release (double free, foreign pointer, writes past the end), the fill of new pixel
// memory and the reuse of released memory.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvanehost/control.hpp"
#include "host/oplibcommon.h"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace h = orvane::host;

// Covers the life of a host image: opAllocImage or newImage hands out a tracked record with its
// pixels, and opFreeImage or deleteImage checks it and can keep the pixel memory in a cache for a
// later image of equal memory size. Damage is noticed not when it is done but at release, or at
// checkImageGuards, and appears in the misuse list, which each provoking test clears before it
// ends. Padding, fill and cache limits are host-wide settings. Several tests compare data
// addresses to see whether memory was reused.
class ImageTest : public HostTest {};

std::string addressOf(const void* p)
{
    char text[32];
    // The text must match the host's own spelling of an address, since one test compares a whole
    // message: lower-case hex without leading zeros. 32 characters hold "0x", 16 digits and the
    // terminator.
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
    // Sides go up to 32767, and a row must also fit a signed 16-bit byte count: 8191 * 4 = 32764
    // and 16383 * 2 = 32766 pass. One side of 0 is refused, although 0 by 0 has a meaning of its
    // own.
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
    // Padding is rounded up to whole pixels: 10 pixels of 4 bytes make 40, and padding 3 becomes 4
    // for 44, 5 becomes 8 for 48. At 2 bytes a pixel, 3 becomes 4 and the row 24. Single-byte
    // pixels take it as it is, and a negative value counts as 0.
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
    // Taken before a is freed: afterwards it could receive what was just released, and the second
    // free might then hit a live image. That it is still live at the end shows that the double
    // free touched nothing else.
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
    // A stack record the host never made. Both release calls recognise it as foreign and report
    // under their own name; null is a misuse too, not a silent no-op.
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
    // Rows are 5 * 4 + 8 = 28 bytes, so this writes offset 56, the first byte behind both rows.
    // Nothing is reported until the free looks at the guard.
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
    // Reports the damage under the given label. The deleteImage that follows must not report the
    // same image a second time, hence one misuse in all.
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
    // A field the caller only reads, or a byte of the record that belongs to the host (offsets
    // on 32-bit x86: 8..15, 20..33 and 38..59).
    struct Case {
        const char* field;
        void (*write)(OpImage&);
    };
    // The indexes hit the edges of the host's byte ranges: hostA[7] is its last byte, hostB[0] its
    // first, hostC[21] its last. Lambdas without captures convert to the plain function pointer in
    // Case.
    const Case cases[] = {
        {"width", [](OpImage& op) { op.width = 3; }},
        {"bytesPerRow", [](OpImage& op) { op.bytesPerRow = 4; }},
        {"hostA", [](OpImage& op) { op.hostA[7] = 1; }},
        {"hostB", [](OpImage& op) { op.hostB[0] = 0x80; }},
        {"hostC", [](OpImage& op) { op.hostC[21] = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        OpImage* image = opAllocImage(6, 6, 1, 0);
        ASSERT_NE(nullptr, image);
        c.write(*image);
        opFreeImage(image);
        const auto found = h::misuses();
        ASSERT_EQ(1u, found.size());
        EXPECT_NE(std::string::npos,
                  found[0].find(std::string("had its ") + c.field + " field overwritten"))
            << found[0];
        EXPECT_EQ(0u, h::liveHandles());
        h::clearMisuses();
    }
}

// Counts the bytes from `from` to `to` bytes into every row of image that differ from value.
int bytesOtherThan(const OpImage* image, int from, int to, uint8_t value)
{
    // from is included and to is not, so an empty range gives 0; the padding check relies on this
    // when there is no padding.
    int other = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = from; x < to; ++x)
            other += h::rowPointer(image, y)[x] != value;
    return other;
}

TEST_F(ImageTest, NewPixelsHoldTheFillUnlessItIsOffAndPaddingIsAlwaysMarked)
{
    struct Case {
        bool fill;
        int padding;
        bool reused;  // the memory of a dirtied image of the same size is handed out again
    };
    const Case cases[] = {{true, 0, false}, {true, 0, true},  {true, 8, false},
                          {true, 8, true},  {false, 8, false}, {false, 8, true},
                          {false, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fill " << c.fill << " padding " << c.padding
                                        << " reused " << c.reused);
        // A limit of 0 turns reuse off. With 1 MiB the freed block is kept and goes to the next
        // image of its size, which is why dirty is allocated with the very settings used for
        // image.
        h::setImageCacheBytes(c.reused ? size_t{1} << 20 : 0);
        h::setRowPadding(c.padding);
        h::setFillNewImages(c.fill);
        if (c.reused) {
            OpImage* dirty = opAllocImage(9, 5, OP_TYPE_PIXEL32, 0);
            ASSERT_NE(nullptr, dirty);
            // Dirties the padding too, so finding 0xEE there later proves it was written again on
            // reuse.
            for (int y = 0; y < 5; ++y)
                std::memset(h::rowPointer(dirty, y), 0x11, static_cast<size_t>(dirty->modulo));
            opFreeImage(dirty);
        }
        OpImage* image = opAllocImage(9, 5, OP_TYPE_PIXEL32, 0);
        ASSERT_NE(nullptr, image);
        const int rowPixels = 9 * 4;
        // Fill on gives 0xCD; fill off on reused memory leaves 0x11; fill off on fresh memory has
        // no defined content, so its pixels are not checked.
        if (c.fill) {
            EXPECT_EQ(0, bytesOtherThan(image, 0, rowPixels, 0xCD));
        } else if (c.reused) {  // nothing wrote the pixels: the earlier image's bytes show
            EXPECT_EQ(0, bytesOtherThan(image, 0, rowPixels, 0x11));
        }
        EXPECT_EQ(0, bytesOtherThan(image, rowPixels, image->modulo, 0xEE));
        opFreeImage(image);
    }
    // A fresh host fills again.
    h::resetHost();
    OpImage* image = h::newImage(7, 3, OP_TYPE_GREY8);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(0, bytesOtherThan(image, 0, 7, 0xCD));
    h::deleteImage(image);
}

TEST_F(ImageTest, ReleasedMemoryGoesOnlyToAnImageOfTheSameMemorySize)
{
    struct Case {
        int width, height;
        int32_t type;
        int padding;
        bool reused;
    };
    // The first image holds 4 rows of 40 bytes, 160. 40 * 4 * 1 and 20 * 4 * 2 give 160 again; 5
    // rows give 200, and 11 pixels or 4 bytes of padding give 44 * 4 = 176.
    const Case cases[] = {
        {10, 4, OP_TYPE_PIXEL32, 0, true},
        {40, 4, OP_TYPE_GREY8, 0, true},  // the same bytes in another shape
        {20, 4, OP_TYPE_GREY16, 0, true},
        {10, 5, OP_TYPE_PIXEL32, 0, false},
        {11, 4, OP_TYPE_PIXEL32, 0, false},
        {10, 4, OP_TYPE_PIXEL32, 4, false},  // padded rows make a larger block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " type " << c.type
                                        << " padding " << c.padding);
        h::setRowPadding(0);
        OpImage* first = opAllocImage(10, 4, OP_TYPE_PIXEL32, 0);
        ASSERT_NE(nullptr, first);
        const void* memory = first->data;
        opFreeImage(first);
        h::setRowPadding(c.padding);
        // The released block is held by the cache, so no other allocation can get its address.
        OpImage* next = opAllocImage(c.width, c.height, c.type, 0);
        ASSERT_NE(nullptr, next);
        EXPECT_EQ(c.reused, next->data == memory);
        opFreeImage(next);
    }
}

TEST_F(ImageTest, CacheKeepsWithinItsLimits)
{
    OpImage* one = opAllocImage(16, 16, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, one);
    h::setImageCacheBytes(0);
    opFreeImage(one);
    EXPECT_EQ(0u, h::cachedImageBytes());
    h::setImageCacheBytes(size_t{1} << 20);
    one = opAllocImage(16, 16, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, one);
    opFreeImage(one);
    // The block size is measured, not computed, because a block may hold more than its 1024 pixel
    // bytes.
    const size_t block = h::cachedImageBytes();
    ASSERT_LT(16u * 16u * 4u - 1u, block);

    // At most 64 blocks, whatever room the byte limit leaves.
    std::vector<OpImage*> many;
    // All 100 must be alive together; freeing each at once would pass one block round and the
    // cache would not fill.
    for (int i = 0; i < 100; ++i)
        many.push_back(opAllocImage(16, 16, OP_TYPE_PIXEL32, 0));
    for (OpImage* image : many)
        opFreeImage(image);
    EXPECT_EQ(64u * block, h::cachedImageBytes());

    // A lower byte limit frees the oldest blocks at once; a block above the limit is not kept.
    h::setImageCacheBytes(3 * block);
    EXPECT_EQ(3u * block, h::cachedImageBytes());
    // 16384 bytes of pixels; refusing it must not push out the blocks already held.
    OpImage* large = opAllocImage(64, 64, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, large);
    opFreeImage(large);
    EXPECT_EQ(3u * block, h::cachedImageBytes());
    h::setImageCacheBytes(0);
    EXPECT_EQ(0u, h::cachedImageBytes());
}

TEST_F(ImageTest, ReusedMemoryStartsWithAnIntactGuardAndIsStillChecked)
{
    OpImage* broken = opAllocImage(5, 2, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, broken);
    // Spoils the guard at offset 2 * 20 = 40. The block still goes to the cache, so the next image
    // would get it with a broken guard if that were not rewritten.
    h::rowPointer(broken, 1)[broken->modulo] = 0;
    const void* memory = broken->data;
    opFreeImage(broken);
    ASSERT_EQ(1u, h::misuses().size());
    h::clearMisuses();

    // The same memory again: its guard was written anew, so releasing it reports nothing...
    OpImage* clean = opAllocImage(5, 2, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, clean);
    ASSERT_EQ(memory, clean->data);
    opFreeImage(clean);
    EXPECT_TRUE(h::misuses().empty());

    // ...and a write past its end is caught like on fresh memory.
    OpImage* again = opAllocImage(5, 2, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, again);
    ASSERT_EQ(memory, again->data);
    h::rowPointer(again, 1)[again->modulo] = 0;
    opFreeImage(again);
    const auto found = h::misuses();
    ASSERT_EQ(1u, found.size());
    EXPECT_NE(std::string::npos, found[0].find("was written past its end")) << found[0];
    h::clearMisuses();
}

TEST_F(ImageTest, ImagesOfManyThreadsNeverShareMemory)
{
    // Every thread fills its image with its own byte, lets the others run, and checks that
    // nothing else wrote there; a few sizes recur so that released memory is reused all along.
    h::setFillNewImages(false);
    constexpr int kThreads = 8;
    std::atomic<int> foreignBytes{0};
    std::atomic<int> failedAllocations{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &foreignBytes, &failedAllocations] {
            const auto mark = static_cast<uint8_t>(0x40 + t);
            for (int i = 0; i < 300; ++i) {
                // Widths 16, 24 and 32 take turns and are shifted per thread, so threads keep
                // releasing blocks of sizes that others ask for.
                const int width = 16 + 8 * ((i + t) % 3);
                OpImage* image = i % 2 ? opAllocImage(width, 12, OP_TYPE_PIXEL32, 0)
                                       : h::newImage(width, 12, OP_TYPE_PIXEL32);
                if (image == nullptr) {
                    ++failedAllocations;
                    continue;
                }
                const size_t bytes = static_cast<size_t>(image->modulo) * 12;
                std::memset(image->data, mark, bytes);
                // Gives other threads a chance to write between fill and check; without a gap,
                // shared memory could go unnoticed.
                std::this_thread::yield();
                const auto* p = static_cast<const uint8_t*>(image->data);
                for (size_t k = 0; k < bytes; ++k)
                    foreignBytes += p[k] != mark;
                if (i % 2)
                    opFreeImage(image);
                else
                    h::deleteImage(image);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, failedAllocations.load());
    EXPECT_EQ(0, foreignBytes.load());
    EXPECT_EQ(0u, h::liveHandles("image"));
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(ImageTest, ReadingReleasedPixelsIsStillCaughtByTheAddressChecker)
{
    // Released memory waits in the cache for reuse; it must stay out of bounds meanwhile.
    OpImage* image = opAllocImage(8, 8, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, image);
    // volatile keeps the compiler from dropping a read whose value is unused.
    const auto* pixels = static_cast<const volatile uint8_t*>(image->data);
    opFreeImage(image);
    // The memory must be in the cache for this report: a block returned to the heap would give
    // heap-use-after-free instead of use-after-poison.
    ASSERT_LT(0u, h::cachedImageBytes());
    // The threadsafe style runs the death test in a freshly started copy of the test program
    // rather than in a bare fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)pixels[5], "use-after-poison");
}
#endif

}  // namespace
}  // namespace orvane::test
