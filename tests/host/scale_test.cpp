// Resampling: exact copies at equal size, constants stay constant, ramps stay monotone,
// channels never mix, strides are honoured, results match a plain one-channel-at-a-time use of
// libswscale (also on threads that end), and mismatched images are refused.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "ffutil/ffmpeg.hpp"
#include "orvanehost/control.hpp"
#include "host/oplibcommon.h"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace h = orvane::host;

// Checks opScaleImage over the three image types: a source with a known pattern is scaled into a
// destination allocated at the wanted size, and the result is compared. Some patterns have a
// result known beforehand, such as a constant or a ramp; other tests compare with referenceScale
// or with a scaling done earlier. Row padding affects images allocated after it is set, so it has
// to be set before the images are made. The tests free their images themselves, including those
// that opScaleImage refused.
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
        // The unsigned product wraps modulo 2^32, which spreads small coordinates over many bits,
        // so a shifted row or column is very unlikely to match by chance.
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
    // Covers shrinking, enlarging, a single pixel at either end, halving the height only, and
    // sides that go opposite ways, one falling from 200 to 3 while the other grows.
    const Size sizes[] = {{64, 48, 17, 9}, {17, 9, 64, 48}, {1, 1, 5, 3}, {5, 3, 1, 1},
                          {720, 576, 720, 288}, {3, 200, 200, 3}};
    for (int32_t type : kTypes) {
        // The four channels differ, so a swap would show. The 16-bit value is 65532, close to the
        // top of the range, where there is little room for a rounding error upwards.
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

// Reductions by more than about 128 times on one side (an animation frame fitted into a
// canvas one row high, say) go beyond what libswscale's bilinear filter holds exactly: a
// constant then comes out up to one 8-bit step off in places (1 in a byte, 256 in a 16-bit
// sample), never more.
TEST_F(ScaleTest, ConstantImageStaysWithinOneStepAtExtremeReductions)
{
    struct Size {
        int sw, sh, dw, dh;
    };
    // One side falls to a single row or column: 387 to 1 and 1000 to 1 in height, then 1000 to 1
    // in width, with the other side unchanged in the last two.
    const Size sizes[] = {{381, 387, 221, 1}, {16, 1000, 16, 1}, {1000, 4, 1, 4}};
    for (int32_t type : kTypes) {
        const uint32_t value = type == OP_TYPE_PIXEL32 ? pixelValue(251, 152, 77, 152)
                               : type == OP_TYPE_GREY16 ? 64251u : 251u;
        const int bytes = h::pixelBytes(type);
        for (const Size& s : sizes) {
            SCOPED_TRACE(testing::Message() << "type " << type << " " << s.sw << "x" << s.sh
                                            << " -> " << s.dw << "x" << s.dh);
            OpImage* src = makeImage(s.sw, s.sh, type, [&](int, int) { return value; });
            OpImage* dst = opAllocImage(s.dw, s.dh, type, 0);
            ASSERT_EQ(0, opScaleImage(src, dst, 0));
            int worst = 0;
            for (int y = 0; y < s.dh; ++y) {
                const uint8_t* row = h::rowPointer(dst, y);
                for (int x = 0; x < s.dw; ++x) {
                    // Each channel (a byte, or a 16-bit sample) against the constant's.
                    for (int c = 0; c < (type == OP_TYPE_GREY16 ? 1 : bytes); ++c) {
                        int got = row[x * bytes + c];
                        int want = static_cast<int>((value >> (8 * c)) & 0xFF);
                        if (type == OP_TYPE_GREY16) {
                            // Samples lie low byte first: 64251 is stored as 251, 250, and 251 |
                            // 250 << 8 gives it back.
                            got = row[x * 2] | row[x * 2 + 1] << 8;
                            want = static_cast<int>(value);
                        }
                        worst = std::max(worst, std::abs(got - want));
                    }
                }
            }
            EXPECT_LE(worst, type == OP_TYPE_GREY16 ? 256 : 1);
            opFreeImage(src);
            opFreeImage(dst);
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
                // Maps columns 0 to 99 onto the full byte range: 0 gives 0, 50 gives 128 and 99
                // gives 255.
                const auto v = static_cast<uint8_t>(x * 255 / 99);
                if (type == OP_TYPE_PIXEL32)
                    return pixelValue(v, static_cast<uint8_t>(255 - v), v, v);
                return type == OP_TYPE_GREY16 ? static_cast<uint32_t>(x) * 65535u / 99u : v;
            });
            OpImage* dst = opAllocImage(dw, 3, type, 0);
            ASSERT_EQ(0, opScaleImage(src, dst, 0));
            const int channels = type == OP_TYPE_PIXEL32 ? 4 : 1;
            for (int c = 0; c < channels; ++c) {
                // Channel c is byte c of the packed value, counted from the lowest: alpha 0, Cr 1,
                // Cb 2, Y 3. A grey sample is used whole, since the mask would cut a 16-bit value.
                auto sample = [&](int x, int y) {
                    const uint32_t p = pixelAt(dst, x, y);
                    return channels == 1 ? p : (p >> (8 * c)) & 0xffu;
                };
                const bool falling = channels == 4 && c == 2;
                for (int y = 0; y < 3; ++y)
                    for (int x = 1; x < dw; ++x) {
                        // Equal neighbours are allowed: 400 columns cannot all differ in an 8-bit
                        // channel, which has only 256 values.
                        if (falling)
                            ASSERT_GE(sample(x - 1, y), sample(x, y)) << "channel " << c << " x " << x;
                        else
                            ASSERT_LE(sample(x - 1, y), sample(x, y)) << "channel " << c << " x " << x;
                    }
                // The ends stay near the source's ends (within 1/16 of the range).
                const uint32_t max = type == OP_TYPE_GREY16 ? 65535u : 255u;
                // The falling channel has its low end at the right, so the two ends change places.
                // For 8 bits the limits below are 15 and 240, for 16 bits 4095 and 61440.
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
            // Alpha is the low byte and is masked off. The other three must equal the constants
            // exactly, as even a trace of mixing would move them.
            ASSERT_EQ(pixelValue(235, 16, 240, 0), p & 0xffffff00u) << x << "," << y;
            // A value strictly between 0 and 255 comes from blending neighbours; picking the
            // nearest pixel would leave just the two extremes.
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
        // This affects the images allocated from here on; packedDst keeps its layout and stays
        // allocated for the comparison.
        h::setRowPadding(20);
        OpImage* paddedSrc = makeImage(41, 23, type, fill);
        OpImage* paddedDst = opAllocImage(19, 31, type, 0);
        // If both strides were equal, the test would compare a layout with itself and prove
        // nothing.
        ASSERT_NE(packedDst->modulo, paddedDst->modulo);
        ASSERT_EQ(0, opScaleImage(paddedSrc, paddedDst, 0));
        EXPECT_TRUE(sameImage(packedDst, paddedDst));
        for (OpImage* image : {packedSrc, packedDst, paddedSrc, paddedDst})
            opFreeImage(image);
    }
}

// The straightforward way to get opScaleImage's result: every channel copied into a zeroed
// plane of its own with generous slack, scaled by a fresh bit-exact bilinear scaler, and
// copied back. The host's faster path must give the same bytes.
bool referenceScale(const OpImage* src, OpImage* dst)
{
    const bool wide = src->type == OP_TYPE_GREY16;
    const int sampleBytes = wide ? 2 : 1;
    const int channels = src->type == OP_TYPE_PIXEL32 ? 4 : 1;
    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    // One scaler serves all channels because they share size and format; being owned by ScalerPtr,
    // it is released on every return.
    const ffutil::ScalerPtr scaler(
        sws_getContext(sw, sh, wide ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8, dw, dh,
                       wide ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8,
                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr));
    if (!scaler)
        return false;
    // Rounds the row up to a multiple of 64 bytes and adds 64 more: 720 bytes give 768 + 64 = 832,
    // and 64 bytes give 128. The slack keeps vector code that runs past the end of a row inside
    // the buffer.
    const int inStride = (sw * sampleBytes + 63) / 64 * 64 + 64;
    const int outStride = (dw * sampleBytes + 63) / 64 * 64 + 64;
    for (int c = 0; c < channels; ++c) {
        // Fresh vectors for each channel start at zero, so the slack never holds bytes of the
        // previous channel.
        std::vector<uint8_t> in(static_cast<size_t>(inStride) * (sh + 4) + 64);
        std::vector<uint8_t> out(static_cast<size_t>(outStride) * (dh + 4) + 64);
        for (int y = 0; y < sh; ++y) {
            const uint8_t* row = h::rowPointer(src, y);
            // A grey row is copied byte by byte, two bytes a sample when wide. A pixel row gives
            // one byte in four, so x = 10 of channel 2 is byte 42.
            for (int x = 0; x < (channels == 1 ? sw * sampleBytes : sw); ++x)
                in[static_cast<size_t>(y) * inStride + x] =
                    channels == 1 ? row[x] : row[4 * x + c];
        }
        const uint8_t* const inPlanes[4] = {in.data(), nullptr, nullptr, nullptr};
        const int inStrides[4] = {inStride, 0, 0, 0};
        uint8_t* const outPlanes[4] = {out.data(), nullptr, nullptr, nullptr};
        const int outStrides[4] = {outStride, 0, 0, 0};
        // sws_scale returns the number of rows it wrote, so zero counts as failure just like a
        // negative error.
        if (sws_scale(scaler.get(), inPlanes, inStrides, 0, sh, outPlanes, outStrides) <= 0)
            return false;
        for (int y = 0; y < dh; ++y) {
            uint8_t* row = h::rowPointer(dst, y);
            // Only the visible bytes are written, which leaves the destination's row padding
            // untouched.
            for (int x = 0; x < (channels == 1 ? dw * sampleBytes : dw); ++x) {
                const uint8_t v = out[static_cast<size_t>(y) * outStride + x];
                if (channels == 1)
                    row[x] = v;
                else
                    row[4 * x + c] = v;
            }
        }
    }
    return true;
}

TEST_F(ScaleTest, ResultsMatchThePlainScalerForEverySizeTypeAndStride)
{
    struct Case {
        int sw, sh, dw, dh;
        int padding;
    };
    const Case cases[] = {
        {64, 48, 17, 9, 0},     {17, 9, 64, 48, 0},    {1, 1, 5, 3, 0},
        {5, 3, 1, 1, 12},       {720, 576, 720, 288, 0}, {3, 200, 200, 3, 4},
        {383, 217, 191, 107, 0}, {96, 54, 193, 109, 20}, {640, 360, 320, 181, 1},
        {1000, 2, 999, 3, 0},   {31, 33, 33, 31, 36},
        // Results of 540 rows and more are made in slices on several threads.
        {1920, 1088, 1280, 1080, 0}, {1283, 1501, 997, 1207, 4}, {640, 360, 1921, 1081, 8},
    };
    for (int32_t type : kTypes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << " " << c.sw << "x" << c.sh
                                            << " -> " << c.dw << "x" << c.dh << " padding "
                                            << c.padding);
            h::setRowPadding(c.padding);
            OpImage* src = makeImage(c.sw, c.sh, type, [](int x, int y) {
                return static_cast<uint32_t>((x * 73 + y * 151 + (x ^ y) * 29) * 2654435761u);
            });
            OpImage* dst = opAllocImage(c.dw, c.dh, type, 0);
            OpImage* expected = opAllocImage(c.dw, c.dh, type, 0);
            ASSERT_NE(nullptr, src);
            ASSERT_NE(nullptr, dst);
            ASSERT_NE(nullptr, expected);
            ASSERT_TRUE(referenceScale(src, expected));
            ASSERT_EQ(0, opScaleImage(src, dst, 0));
            EXPECT_TRUE(sameImage(expected, dst));
            for (OpImage* image : {src, dst, expected})
                opFreeImage(image);
        }
    }
}

// Each thread keeps its scalers (with slice threads of their own) and scratch memory between
// calls, and OpenMP's threads scale the channels beside it. Threads that scaled and ended must
// leave the host working: their caches are released without touching freed memory (a fault or a
// hang at thread exit otherwise), and new threads give the results this thread gives.
TEST_F(ScaleTest, ThreadsThatScaleAndEndGiveTheResultsOfThisThread)
{
    constexpr int kThreads = 4;
    OpImage* src = makeImage(720, 576, OP_TYPE_PIXEL32, [](int x, int y) {
        return static_cast<uint32_t>((x * 37 + y * 101 + (x ^ y) * 13) * 2654435761u);
    });
    OpImage* expected = opAllocImage(1920, 1080, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, src);
    ASSERT_NE(nullptr, expected);
    ASSERT_EQ(0, opScaleImage(src, expected, 0));
    // Threads of the second and third round start after those before them were joined, so they run
    // on a host that has already been through thread exits.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<OpImage*> results(kThreads);
        // -2 is neither success nor the refusal result -1, so a thread that never stored its
        // status can be told apart.
        std::vector<int32_t> status(kThreads, -2);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Allocated before any thread of the round starts: a failing ASSERT returns from the
            // test, and destroying a std::thread that is still joinable would end the process.
            results[t] = opAllocImage(1920, 1080, OP_TYPE_PIXEL32, 0);
            ASSERT_NE(nullptr, results[t]);
        }
        // The threads all read the same src and write only their own result and status, so the
        // test needs no lock.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { status[t] = opScaleImage(src, results[t], 0); });
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(0, status[t]) << "thread " << t;
            EXPECT_TRUE(sameImage(expected, results[t])) << "thread " << t;
            opFreeImage(results[t]);
        }
    }
    opFreeImage(src);
    opFreeImage(expected);
}

TEST_F(ScaleTest, MismatchedOrForeignImagesAreRefused)
{
    OpImage* pixel = opAllocImage(8, 8, OP_TYPE_PIXEL32, 0);
    OpImage* grey = opAllocImage(4, 4, OP_TYPE_GREY8, 0);
    // Differing types are refused, and so is an image scaled onto itself, though its type and size
    // match.
    EXPECT_EQ(-1, opScaleImage(pixel, grey, 0));
    EXPECT_EQ(-1, opScaleImage(pixel, pixel, 0));
    // Arms one failure for the next call: the first scaling below returns -1, and the same call
    // repeated succeeds.
    h::failCall("opScaleImage");
    OpImage* other = opAllocImage(4, 4, OP_TYPE_PIXEL32, 0);
    EXPECT_EQ(-1, opScaleImage(pixel, other, 0));
    EXPECT_EQ(0, opScaleImage(pixel, other, 0));
    // The errors so far are not recorded as misuses; the foreign image below is.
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
