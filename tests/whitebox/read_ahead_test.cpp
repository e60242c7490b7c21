// Clips read ahead on a worker thread: the frames are the bytes plain decoding gives, in any
// order of access; frames asked for in order come from the frames decoded ahead; a clip closed
// while its worker decodes leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "orvanehost/control.hpp"
#include "media/media_internal.hpp"
#include "host/txlib.h"
#include "media_files.hpp"
#include "support/operator_harness.hpp"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
namespace h = orvane::host;
namespace m = orvane::host::media;

constexpr int kFrames = 24;

// Clips of kFrames frames whose every pixel differs from frame to frame: a PNG clip with
// alpha (every frame a key frame) and clips stored out of presentation order with key frames
// every 8 frames.
struct ClipCase {
    const char* name;
    const char* container;
    AVCodecID codec;
    AVPixelFormat format;
};
const ClipCase kClips[] = {
    {"alpha.mov", "mov", AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA},
    {"mpeg2.mp4", "mp4", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P},
    {"mpeg2.ts", "mpegts", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P},
};

bool writeCase(const fs::path& file, const ClipCase& c)
{
    ClipRecipe recipe;
    recipe.container = c.container;
    recipe.codec = c.codec;
    recipe.pixelFormat = c.format;
    recipe.width = 96;
    recipe.height = 54;
    recipe.frames = kFrames;
    if (c.codec != AV_CODEC_ID_PNG) {
        recipe.gopSize = 8;
        recipe.bFrames = 2;
    }
    return writeClip(file, recipe, [format = c.format](AVFrame* f, int i) {
        for (int y = 0; y < f->height; ++y) {
            for (int x = 0; x < f->width; ++x) {
                const auto v = static_cast<uint8_t>(20 + ((x + 3 * y + 7 * i) % 200));
                if (format == AV_PIX_FMT_RGBA) {
                    uint8_t* p = f->data[0] + y * f->linesize[0] + 4 * x;
                    p[0] = v;
                    p[1] = static_cast<uint8_t>(255 - v);
                    p[2] = static_cast<uint8_t>(9 * i);
                    p[3] = static_cast<uint8_t>(x * 2 + i);
                } else {
                    f->data[0][y * f->linesize[0] + x] = v;
                }
            }
        }
        if (format != AV_PIX_FMT_RGBA) {
            for (int p = 1; p <= 2; ++p) {
                for (int y = 0; y < f->height / 2; ++y) {
                    std::memset(f->data[p] + y * f->linesize[p], 64 + 40 * p + 3 * i, f->width / 2);
                }
            }
        }
    });
}

class ReadAheadTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        fs::create_directories(folder / "animpool");
        ASSERT_TRUE(h::setPoolRoot(folder.path()));
    }

    std::unique_ptr<m::ClipReader> openReader(const ClipCase& c, bool readAhead)
    {
        std::string error;
        auto reader = m::openFileClip(folder / "animpool" / c.name, &error, readAhead);
        EXPECT_NE(nullptr, reader) << error;
        return reader;
    }

    // Every frame as plain decoding (no worker) gives it, in order.
    std::vector<std::vector<uint32_t>> plainFrames(const ClipCase& c)
    {
        std::vector<std::vector<uint32_t>> frames;
        auto reader = openReader(c, false);
        if (!reader) {
            return frames;
        }
        std::string error;
        for (uint32_t f = 0; f < reader->frameCount(); ++f) {
            OpImage* image = reader->frame(f, &error);
            EXPECT_NE(nullptr, image) << "frame " << f << ": " << error;
            if (!image) {
                break;
            }
            frames.push_back(pixelsOf(image));
            h::deleteImage(image);
        }
        return frames;
    }

    TempFolder folder;
};

std::vector<uint32_t> range(uint32_t from, uint32_t to)  // from..to inclusive, either way
{
    std::vector<uint32_t> out;
    for (uint32_t f = from;; f += from <= to ? 1 : -1) {
        out.push_back(f);
        if (f == to) {
            break;
        }
    }
    return out;
}

TEST_F(ReadAheadTest, FramesAreThoseOfPlainDecodingInAnyOrder)
{
    const uint32_t last = kFrames - 1;
    struct Order {
        const char* name;
        std::vector<uint32_t> frames;
    };
    std::vector<Order> orders = {
        {"sequential", range(0, last)},
        {"backward", range(last, 0)},
        {"random", {17, 2, 23, 0, 9, 9, 8, 15, 4, 3, 5, 20, 21}},
        {"repeats", {0, 1, 1, 2, 3, 3, 3, 4, 2, 3}},
        {"runs with jumps", {0, 1, 2, 3, 12, 13, 14, 15, 5, 6, 7, last - 1, last, 0, 1}},
        {"starting late", {6, 7, 8, 9, 10, 11}},
    };
    for (const ClipCase& c : kClips) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeCase(folder / "animpool" / c.name, c));
        const auto expected = plainFrames(c);
        ASSERT_EQ(static_cast<size_t>(kFrames), expected.size());
        for (const Order& order : orders) {
            SCOPED_TRACE(order.name);
            // Letting the worker finish before some requests and not before others takes both
            // the ready frames and the frames still being decoded.
            for (const bool settle : {false, true}) {
                SCOPED_TRACE(settle ? "worker settled" : "worker racing");
                auto reader = openReader(c, true);
                ASSERT_NE(nullptr, reader);
                std::string error;
                for (size_t i = 0; i < order.frames.size(); ++i) {
                    const uint32_t f = order.frames[i];
                    OpImage* image = reader->frame(f, &error);
                    ASSERT_NE(nullptr, image) << "request " << i << ", frame " << f << ": " << error;
                    EXPECT_TRUE(expected[f] == pixelsOf(image)) << "request " << i << ", frame " << f;
                    h::deleteImage(image);
                    if (settle && i % 3 != 2) {
                        reader->waitForReadAhead();
                    }
                }
                // Past the end: refused as without the worker.
                EXPECT_EQ(nullptr, reader->frame(kFrames, &error));
                EXPECT_NE(std::string::npos, error.find("past the last frame")) << error;
                EXPECT_LE(reader->readAheadStats().decodedAhead,
                          static_cast<uint64_t>(order.frames.size()) * 3);
            }
        }
    }
    EXPECT_EQ(0u, h::liveHandles());
}

TEST_F(ReadAheadTest, FramesAskedForInOrderAreDecodedAhead)
{
    const ClipCase& c = kClips[1];
    ASSERT_TRUE(writeCase(folder / "animpool" / c.name, c));
    auto reader = openReader(c, true);
    ASSERT_NE(nullptr, reader);
    std::string error;
    auto take = [&](uint32_t f) {
        OpImage* image = reader->frame(f, &error);
        ASSERT_NE(nullptr, image) << "frame " << f << ": " << error;
        h::deleteImage(image);
        reader->waitForReadAhead();
    };
    for (uint32_t f = 0; f < 10; ++f) {
        take(f);
    }
    // The first frame is decoded on request, every later one was ready.
    m::ReadAheadStats stats = reader->readAheadStats();
    EXPECT_EQ(9u, stats.hits);
    EXPECT_EQ(0u, stats.dropped);
    // A jump back drops the two frames decoded ahead (10 and 11). Reading ahead starts again
    // once two frames were asked for in order: 3 and 4 are decoded on request, 5 was ready.
    take(3);
    stats = reader->readAheadStats();
    EXPECT_EQ(2u, stats.dropped);
    EXPECT_EQ(11u, stats.decodedAhead);
    take(4);
    take(5);
    EXPECT_EQ(10u, reader->readAheadStats().hits);
    // Up to the last frame, every one ready, and nothing decoded beyond it.
    for (uint32_t f = 6; f < kFrames; ++f) {
        take(f);
    }
    stats = reader->readAheadStats();
    EXPECT_EQ(10u + (kFrames - 6), stats.hits);
    EXPECT_EQ(stats.hits + stats.dropped, stats.decodedAhead);

    // Without the worker nothing is decoded ahead.
    auto plain = openReader(c, false);
    ASSERT_NE(nullptr, plain);
    for (uint32_t f = 0; f < 4; ++f) {
        OpImage* image = plain->frame(f, &error);
        ASSERT_NE(nullptr, image) << error;
        h::deleteImage(image);
    }
    EXPECT_EQ(0u, plain->readAheadStats().decodedAhead);
}

TEST_F(ReadAheadTest, AFrameThatCannotBeDecodedFailsAsWithoutTheWorker)
{
    // The PNG clip with garbage over the middle of its file: some frames cannot be decoded.
    const ClipCase& c = kClips[0];
    const fs::path file = folder / "animpool" / c.name;
    ASSERT_TRUE(writeCase(file, c));
    {
        std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
        const std::string garbage(3000, '\x5A');
        io.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    struct Result {
        std::optional<std::vector<uint32_t>> pixels;
        std::string error;
    };
    auto readAll = [&](bool readAhead, const std::vector<uint32_t>& order) {
        std::vector<Result> results;
        auto reader = openReader(c, readAhead);
        if (!reader) {
            return results;
        }
        for (const uint32_t f : order) {
            Result r;
            if (OpImage* image = reader->frame(f, &r.error)) {
                r.pixels = pixelsOf(image);
                r.error.clear();
                h::deleteImage(image);
            }
            results.push_back(std::move(r));
            if (readAhead) {
                reader->waitForReadAhead();
            }
        }
        return results;
    };
    for (const auto& order : {range(0, kFrames - 1), std::vector<uint32_t>{3, 4, 5, 20, 21, 22, 23}}) {
        const auto plain = readAll(false, order);
        const auto ahead = readAll(true, order);
        ASSERT_EQ(order.size(), plain.size());
        ASSERT_EQ(order.size(), ahead.size());
        size_t failed = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(order[i]));
            EXPECT_EQ(plain[i].pixels.has_value(), ahead[i].pixels.has_value());
            EXPECT_TRUE(plain[i].pixels == ahead[i].pixels);
            EXPECT_EQ(plain[i].error, ahead[i].error);
            failed += plain[i].pixels ? 0 : 1;
        }
        if (order.size() == static_cast<size_t>(kFrames)) {
            EXPECT_GE(failed, 1u) << "the damage shows in no frame";
            EXPECT_LT(failed, static_cast<size_t>(kFrames)) << "the damage shows in every frame";
        }
    }
}

TEST_F(ReadAheadTest, ClosingWhileTheWorkerDecodesLeavesNothingBehind)
{
    const ClipCase& c = kClips[0];
    ASSERT_TRUE(writeCase(folder / "animpool" / c.name, c));
    const TxPrefs prefs = h::makePrefs(std::string("/animpool/") + c.name).value();
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Closed right after the requests that set the worker going, at different points of
        // its work.
        TxAnim* anim = txOpenAnim(&prefs, 0);
        ASSERT_NE(nullptr, anim) << logText();
        for (int f = 0; f <= run % 4; ++f) {
            OpImage* image = txGetAnimImage(anim, 1, static_cast<uint32_t>(f), 4);
            ASSERT_NE(nullptr, image) << logText();
            h::deleteImage(image);
        }
        txCloseAnim(anim, 0);
        EXPECT_EQ(0u, h::liveHandles());
    }
    // And a reader dropped while its worker is still at it, before and after frames are ready.
    for (const bool settle : {false, true}) {
        auto reader = openReader(c, true);
        ASSERT_NE(nullptr, reader);
        std::string error;
        OpImage* image = reader->frame(0, &error);
        ASSERT_NE(nullptr, image) << error;
        h::deleteImage(image);
        if (settle) {
            reader->waitForReadAhead();
        }
        reader.reset();
    }
    EXPECT_EQ(0u, h::liveHandles());
}

}  // namespace
}  // namespace orvane::test
