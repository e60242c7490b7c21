// Clips through txOpenAnim / txGetAnimImage / txCloseAnim: frame counts, alpha, pixel aspect,
// random access against sequential decoding, and the default animation. (What the decoder does
// for sequential and random access is checked on the clip reader itself, in tests/whitebox.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "host/txlib.h"
#include "media_files.hpp"
#include "support/operator_harness.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
namespace h = orvane::host;

// Each test writes its clip under animpool in a temporary folder that serves as the pool root,
// then opens it by pool path as the host would. Tests close their handles and delete every image
// they are given.
class ClipTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        fs::create_directories(folder / "animpool");
        ASSERT_TRUE(h::setPoolRoot(folder.path()));
    }
    // Returns null when the clip cannot be opened; callers check that and print the log as the
    // reason. The caller closes the handle.
    TxAnim* open(const std::string& name)
    {
        const TxPrefs prefs = h::makePrefs("/animpool/" + name).value();
        return txOpenAnim(&prefs, 0);
    }
    TempFolder folder;
};

TEST_F(ClipTest, PngInMp4KeepsItsAlphaAndCountsEveryFrame)
{
    ClipRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = AV_CODEC_ID_PNG;
    recipe.pixelFormat = AV_PIX_FMT_RGBA;
    recipe.frames = 12;
    ASSERT_TRUE(writeClip(folder / "animpool/alpha.mp4", recipe, [](AVFrame* f, int i) {
        for (int y = 0; y < f->height; ++y) {
            for (int x = 0; x < f->width; ++x) {
                uint8_t* p = f->data[0] + y * f->linesize[0] + 4 * x;
                // Grey rises by 15 a frame, from 20 to 185 at frame 11, so a wrong frame shows in
                // the luma.
                p[0] = p[1] = p[2] = static_cast<uint8_t>(20 + 15 * i);
                // Alpha changes with both column and frame. It passes 255 only at the right edge
                // of late frames: column 63 of frame 11 gives 252 + 11 = 263, stored as 7, and the
                // expected value below is cast the same way.
                p[3] = static_cast<uint8_t>(4 * x + i);
            }
        }
    }));
    TxAnim* anim = open("alpha.mp4");
    ASSERT_NE(nullptr, anim) << logText();
    EXPECT_EQ(12u, anim->frameCount);
    // The order covers the first frame, a jump to the last, a jump back, a step to the next frame
    // and another jump back.
    for (uint32_t f : {0u, 11u, 5u, 6u, 1u}) {
        SCOPED_TRACE("frame " + std::to_string(f));
        OpImage* image = txGetAnimImage(anim, 1, f, 4);
        ASSERT_NE(nullptr, image) << logText();
        EXPECT_EQ(OP_TYPE_PIXEL32, image->type);
        EXPECT_EQ(64, image->width);
        EXPECT_EQ(36, image->height);
        EXPECT_EQ(1000, image->aspect);
        for (int x : {0, 13, 63}) {
            const HostPixel p = hostPixel(image, x, 20);
            EXPECT_EQ(static_cast<uint8_t>(4 * x + f), p.alpha) << "column " << x;
            // Full-range grey becomes luma from 16 to 235. For frame 5 the grey is 20 + 75 = 95,
            // and 16 + 95 * 219 / 255 is 97 in integer arithmetic; the tolerance of 1 allows for
            // rounding in the conversion.
            EXPECT_NEAR(16 + (20 + 15 * f) * 219 / 255, p.y, 1) << "column " << x;
        }
        h::deleteImage(image);
    }
    txCloseAnim(anim, 0);
}

TEST_F(ClipTest, YuvaClipKeepsAlphaAndLumaExactly)
{
    ClipRecipe recipe;
    recipe.pixelFormat = AV_PIX_FMT_YUVA420P;
    recipe.frames = 6;
    ASSERT_TRUE(writeClip(folder / "animpool/ffv1.mkv", recipe, [](AVFrame* f, int i) {
        fillPlanar(
            f, [i](int, int y) { return static_cast<uint8_t>(16 + 3 * i + y); }, 128,
            [i](int x, int) { return static_cast<uint8_t>(10 * i + x); });
    }));
    TxAnim* anim = open("ffv1.mkv");
    ASSERT_NE(nullptr, anim) << logText();
    EXPECT_EQ(6u, anim->frameCount);
    for (uint32_t f : {3u, 4u, 0u}) {
        SCOPED_TRACE("frame " + std::to_string(f));
        OpImage* image = txGetAnimImage(anim, 1, f, 4);
        ASSERT_NE(nullptr, image) << logText();
        for (int y : {0, 17, 35}) {
            for (int x : {0, 40, 63}) {
                const HostPixel p = hostPixel(image, x, y);
                EXPECT_EQ(static_cast<uint8_t>(10 * f + x), p.alpha) << x << "," << y;
                // Compared exactly, unlike the RGBA clip above, because the samples are already
                // YUV and need no colour conversion.
                EXPECT_EQ(static_cast<uint8_t>(16 + 3 * f + y), p.y) << x << "," << y;
                EXPECT_EQ(128, p.cb);
                EXPECT_EQ(128, p.cr);
            }
        }
        h::deleteImage(image);
    }
    txCloseAnim(anim, 0);
}

TEST_F(ClipTest, AspectComesFromTheSampleAspectRatio)
{
    struct Case {
        AVRational sar;
        int16_t aspect;  // width x 1000 / aspect = the width in square pixels
    };
    // The aspect is 1000 * den / num, rounded to the nearest whole number: 16:15 gives 937.5 and
    // so 938, 64:45 gives 703.1 and so 703, 12:11 gives 916.7 and so 917.
    const Case cases[] = {{{1, 1}, 1000}, {{16, 15}, 938}, {{64, 45}, 703}, {{12, 11}, 917}};
    // FFV1 in Matroska, and PNG in MP4 (opened without probing the streams: the first frame's
    // decode gives the aspect).
    for (const bool png : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(png ? "png " : "ffv1 ") + std::to_string(c.sar.num) + ":" +
                         std::to_string(c.sar.den));
            ClipRecipe recipe;
            recipe.frames = 2;
            recipe.sampleAspect = c.sar;
            if (png) {
                recipe.container = "mp4";
                recipe.codec = AV_CODEC_ID_PNG;
                recipe.pixelFormat = AV_PIX_FMT_RGBA;
            }
            // One name per container, so each ratio overwrites the clip of the one before it,
            // whose handle was closed at the end of its pass.
            const std::string name = png ? "sar.mp4" : "sar.mkv";
            ASSERT_TRUE(writeClip(folder / "animpool" / name, recipe, [png](AVFrame* f, int) {
                if (png) {
                    for (int y = 0; y < f->height; ++y)
                        std::memset(f->data[0] + y * f->linesize[0], 100, 4 * static_cast<size_t>(f->width));
                } else {
                    fillPlanar(f, [](int, int) { return uint8_t{100}; }, 128);
                }
            }));
            TxAnim* anim = open(name);
            ASSERT_NE(nullptr, anim) << logText();
            // Frame 1 is read, not frame 0, so the aspect must also hold for a frame after the
            // first.
            OpImage* image = txGetAnimImage(anim, 1, 1, 4);
            ASSERT_NE(nullptr, image) << logText();
            EXPECT_EQ(c.aspect, image->aspect);
            h::deleteImage(image);
            txCloseAnim(anim, 0);
        }
    }
}

TEST_F(ClipTest, RandomAccessGivesTheFramesOfSequentialDecoding)
{
    for (const ReorderedClip& clip : kReordered) {
        SCOPED_TRACE(clip.name);
        ASSERT_TRUE(writeReordered(folder / "animpool" / clip.name, clip));
        TxAnim* sequential = open(clip.name);
        ASSERT_NE(nullptr, sequential) << logText();
        // The picks below go up to frame 39 and index into `frames`, so the clip needs at least 40
        // frames and all of them must have been read.
        ASSERT_EQ(static_cast<uint32_t>(kReorderedFrames), sequential->frameCount);
        std::vector<std::vector<uint32_t>> frames;
        for (uint32_t f = 0; f < kReorderedFrames; ++f) {
            OpImage* image = txGetAnimImage(sequential, 1, f, 4);
            ASSERT_NE(nullptr, image) << "frame " << f << "\n" << logText();
            // These clips are compressed with loss, hence the tolerance. It stays below the step
            // of 4 between neighbouring frames, so a picture showing its neighbour's exact luma
            // fails.
            EXPECT_NEAR(30 + 4 * f, hostPixel(image, 32, 18).y, 3) << "frame " << f;
            frames.push_back(pixelsOf(image));
            h::deleteImage(image);
        }
        // Valid indexes end at frameCount - 1; the count itself is refused with null.
        EXPECT_EQ(nullptr, txGetAnimImage(sequential, 1, kReorderedFrames, 4));
        txCloseAnim(sequential, 0);

        // A second handle, opened after the first is closed, so the jumps do not start from where
        // the sequential pass ended.
        TxAnim* random = open(clip.name);
        ASSERT_NE(nullptr, random);
        // Picks go far forward and back, ask for 17 twice, then step back one to 16, and circle 8,
        // 7, 9 around a multiple of the group length of 8 set in writeReordered. Going back means
        // decoding again from an earlier key frame.
        for (uint32_t f : {33u, 2u, 39u, 0u, 17u, 17u, 16u, 25u, 8u, 7u, 9u, 31u}) {
            SCOPED_TRACE("frame " + std::to_string(f));
            OpImage* image = txGetAnimImage(random, 1, f, 4);
            ASSERT_NE(nullptr, image) << logText();
            // Every pixel must match, with no tolerance: both passes decode the same data, so the
            // codec's loss is the same in each.
            EXPECT_TRUE(frames[f] == pixelsOf(image));
            h::deleteImage(image);
        }
        txCloseAnim(random, 0);
    }
}

// The embedder's one-frame decode, run on a thread of its own while this thread reads the same
// clip through a handle, gives the handle's frames exactly (B-frames reordered, key frames
// jumped to); it opens no handle and leaves the parked one for the next open.
TEST_F(ClipTest, DecodeClipFrameBesideAnOpenHandleGivesTheHandlesFrames)
{
    const ReorderedClip& clip = kReordered[0];
    ASSERT_TRUE(writeReordered(folder / "animpool" / clip.name, clip));
    const std::string poolPath = std::string("/animpool/") + clip.name;
    TxAnim* parked = open(clip.name);
    ASSERT_NE(nullptr, parked) << logText();
    // The parked handle must be there before the thread starts, since the test asks whether the
    // decode beside takes it or the next open does.
    ASSERT_TRUE(h::parkAnim(parked));

    const std::vector<uint32_t> picks{kReorderedFrames / 2, 0, 27, kReorderedFrames - 1};
    // Both vectors get their full size before the thread starts. It writes only to existing
    // elements, so nothing is reallocated and the pointers into `errors` stay valid.
    std::vector<OpImage*> decoded(picks.size(), nullptr);
    std::vector<std::string> errors(picks.size());
    std::thread beside([&] {
        for (size_t i = 0; i < picks.size(); ++i) {
            decoded[i] = h::decodeClipFrame(poolPath, picks[i], &errors[i]);
        }
    });
    TxAnim* anim = open(clip.name);
    std::vector<std::vector<uint32_t>> expected;
    for (uint32_t f = 0; anim != nullptr && f < kReorderedFrames; ++f) {
        OpImage* image = txGetAnimImage(anim, 1, f, 4);
        ASSERT_NE(nullptr, image) << logText();
        expected.push_back(pixelsOf(image));
        h::deleteImage(image);
    }
    // `decoded` and `errors` belong to the other thread until this join; they are read only after
    // it.
    beside.join();
    // The same pointer shows that open() handed back the parked handle instead of making a new
    // one.
    EXPECT_EQ(parked, anim) << "the decode beside took the parked clip";
    // One handle is live, the one this thread holds, so the four decodes beside it left none of
    // their own.
    EXPECT_EQ(1u, h::liveHandles("anim"));
    for (size_t i = 0; i < picks.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(picks[i]));
        ASSERT_NE(nullptr, decoded[i]) << errors[i];
        EXPECT_TRUE(expected.at(picks[i]) == pixelsOf(decoded[i]));
        h::deleteImage(decoded[i]);
    }
    if (anim != nullptr) {
        txCloseAnim(anim, 0);
    }

    struct Bad {
        std::string poolPath;
        uint32_t frame;
    };
    // Three refusals: the index one past the last frame, a file that does not exist, and a path
    // that climbs above the pool root. Each error must quote the pool path as it was given.
    for (const Bad& bad : {Bad{poolPath, kReorderedFrames}, Bad{"/animpool/missing.mkv", 0},
                           Bad{"/animpool/../../" + std::string(clip.name), 0}}) {
        SCOPED_TRACE(bad.poolPath + " frame " + std::to_string(bad.frame));
        std::string error;
        EXPECT_EQ(nullptr, h::decodeClipFrame(bad.poolPath, bad.frame, &error));
        EXPECT_NE(std::string::npos, error.find(bad.poolPath)) << error;
    }
}

TEST_F(ClipTest, DefaultAnimationIsA4kClipWithSoftAlpha)
{
    // Replaces the temporary pool root set in SetUp, because this clip belongs to the default pool
    // and is not written by the test.
    ASSERT_TRUE(h::setPoolRoot(h::defaultPoolRoot()));
    const TxPrefs prefs = h::makePrefs("/animpool/anim/halcyone/halcyone_4k_01-v.mp4").value();
    TxAnim* anim = txOpenAnim(&prefs, 0);
    ASSERT_NE(nullptr, anim) << logText();
    EXPECT_EQ(50u, anim->frameCount);
    OpImage* frame = txGetAnimImage(anim, 1, 25, 4);
    ASSERT_NE(nullptr, frame) << logText();
    EXPECT_EQ(3840, frame->width);
    EXPECT_EQ(2160, frame->height);
    EXPECT_EQ(1000, frame->aspect);
    // Transparent in the corners, opaque-ish light in the middle of the sweep, and soft edges:
    // alpha takes many values between.
    EXPECT_EQ(0, hostPixel(frame, 0, 0).alpha);
    EXPECT_EQ(0, hostPixel(frame, 3839, 2159).alpha);
    uint8_t strongest = 0;
    std::vector<bool> seen(256);
    // Every fourth pixel of row 1000 gives 960 samples. At least 100 of the 256 possible alpha
    // values must occur among them, which a hard-edged matte of only 0 and 255 could not reach.
    for (int x = 0; x < 3840; x += 4) {
        const uint8_t a = hostPixel(frame, x, 1000).alpha;
        strongest = std::max(strongest, a);
        seen[a] = true;
    }
    EXPECT_GE(strongest, 200);
    EXPECT_GE(std::count(seen.begin(), seen.end(), true), 100);
    h::deleteImage(frame);
    txCloseAnim(anim, 0);
}

}  // namespace
}  // namespace orvane::test

namespace orvane::test {
namespace {

TEST_F(ClipTest, FrameCountIsWhatTheContainerPresents)
{
    // Without packet durations the MP4 edit list ends before the last frame: readers drop it
    // (its packet stays, flagged for discarding, as a reference of the B-frames before it).
    ClipRecipe recipe;
    recipe.container = "mp4";
    recipe.codec = AV_CODEC_ID_MPEG2VIDEO;
    recipe.pixelFormat = AV_PIX_FMT_YUV420P;
    recipe.frames = 20;
    recipe.gopSize = 8;
    recipe.bFrames = 2;
    // Makes writeClip leave each packet's duration as the encoder gave it instead of setting it to
    // one frame.
    recipe.packetDurations = false;
    ASSERT_TRUE(writeClip(folder / "animpool/cut.mp4", recipe, [](AVFrame* f, int i) {
        fillPlanar(f, [i](int, int) { return static_cast<uint8_t>(30 + 4 * i); }, 128);
    }));
    TxAnim* anim = open("cut.mp4");
    ASSERT_NE(nullptr, anim) << logText();
    // Twenty frames were written; the count must be what can be read, not the number of packets in
    // the file.
    EXPECT_EQ(19u, anim->frameCount);
    // The test runs before the decrement, so the body sees 18 down to 0 and the unsigned counter
    // does not wrap while the loop is running.
    for (uint32_t f = anim->frameCount; f-- > 0;) {
        OpImage* image = txGetAnimImage(anim, 1, f, 4);
        ASSERT_NE(nullptr, image) << "frame " << f << "\n" << logText();
        // Dropping the last frame must not shift the numbering: frame 18 still has luma near 30 +
        // 72 = 102.
        EXPECT_NEAR(30 + 4 * f, hostPixel(image, 5, 5).y, 3) << "frame " << f;
        h::deleteImage(image);
    }
    txCloseAnim(anim, 0);
}

}  // namespace
}  // namespace orvane::test
