// Clips read ahead on worker threads: the frames are the bytes plain decoding gives, in any
// order of access; frames asked for in order come from the frames decoded ahead; a clip closed
// while its worker decodes leaves nothing behind; handles opened on one file share one decode
// of each frame, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <fstream>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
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
constexpr uint32_t kAhead = 2;  // the frames a reader holds decoded ahead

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

    std::unique_ptr<m::ClipReader> openReader(const ClipCase& c, bool readAhead, const m::ClipPlan& plan = {})
    {
        std::string error;
        auto reader = m::openFileClip(folder / "animpool" / c.name, &error, readAhead, plan);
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

    // The clip with garbage over the middle of its file: some frames cannot be decoded.
    bool writeDamagedCase(const ClipCase& c)
    {
        const fs::path file = folder / "animpool" / c.name;
        if (!writeCase(file, c)) {
            return false;
        }
        std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
        const std::string garbage(3000, '\x5A');
        io.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        return static_cast<bool>(io);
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
              // Without a plan every frame is expected in order; with the order as the plan
              // every request is one the worker prepared.
              for (const bool planned : {false, true}) {
                SCOPED_TRACE(settle ? "worker settled" : "worker racing");
                SCOPED_TRACE(planned ? "planned" : "unplanned");
                m::ClipPlan plan;
                if (planned) {
                    plan = [&](uint32_t) { return order.frames; };
                }
                auto reader = openReader(c, true, plan);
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
                const m::ReadAheadStats stats = reader->readAheadStats();
                EXPECT_LE(stats.decodedAhead, static_cast<uint64_t>(order.frames.size()) * 3);
                if (planned) {
                    EXPECT_EQ(order.frames.size(), stats.hits);
                    EXPECT_EQ(0u, stats.dropped);
                }
              }
            }
        }
    }
    EXPECT_EQ(0u, h::liveHandles());
}

// An open handle says what its clip's pictures are as a probe of the file does, without one.
TEST_F(ReadAheadTest, AnOpenHandleDescribesItsPicturesAsTheProbeDoes)
{
    for (const ClipCase& c : kClips) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeCase(folder / "animpool" / c.name, c));
        const std::string path = std::string("/animpool/") + c.name;
        const std::optional<h::MediumInfo> probed = h::probePoolMedium(path, nullptr, false);
        ASSERT_TRUE(probed.has_value()) << logText();
        const TxPrefs prefs = h::makePrefs(path).value();
        TxAnim* anim = txOpenAnim(&prefs, 0);
        ASSERT_NE(nullptr, anim) << logText();
        const std::optional<h::MediumInfo> described = h::describeAnim(anim);
        ASSERT_TRUE(described.has_value());
        EXPECT_EQ(probed->width, described->width);
        EXPECT_EQ(probed->height, described->height);
        EXPECT_EQ(probed->pixelFormat, described->pixelFormat);
        EXPECT_EQ(probed->alpha, described->alpha);
        EXPECT_EQ(probed->rgb, described->rgb);
        EXPECT_EQ(probed->grey, described->grey);
        EXPECT_EQ(probed->bitsPerComponent, described->bitsPerComponent);
        txCloseAnim(anim, 0);
        EXPECT_FALSE(h::describeAnim(anim).has_value());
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
    // Reading ahead starts at the open: every frame asked for in order was ready, the first
    // one included.
    for (uint32_t f = 0; f < 10; ++f) {
        take(f);
    }
    m::ReadAheadStats stats = reader->readAheadStats();
    EXPECT_EQ(10u, stats.hits);
    EXPECT_EQ(0u, stats.dropped);
    // A jump back drops the frames decoded ahead (10 and 11); 3 is decoded on request and
    // reading ahead goes on after it at once (4 and 5).
    take(3);
    stats = reader->readAheadStats();
    EXPECT_EQ(kAhead, stats.dropped);
    EXPECT_EQ(10u + 2 * kAhead, stats.decodedAhead);
    take(4);
    take(5);
    EXPECT_EQ(12u, reader->readAheadStats().hits);
    // Up to the last frame, every one ready, and nothing decoded beyond it.
    for (uint32_t f = 6; f < kFrames; ++f) {
        take(f);
    }
    stats = reader->readAheadStats();
    EXPECT_EQ(12u + (kFrames - 6), stats.hits);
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
    ASSERT_TRUE(writeDamagedCase(c));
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

TEST_F(ReadAheadTest, ReadingAheadHoldsAFixedNumberOfFrames)
{
    const ClipCase& c = kClips[1];
    ASSERT_TRUE(writeCase(folder / "animpool" / c.name, c));
    auto reader = openReader(c, true);
    ASSERT_NE(nullptr, reader);
    // From the open on, kAhead frames wait as host images; taking frames keeps it there,
    // however many are asked for and whether the caller keeps what it took.
    reader->waitForReadAhead();
    EXPECT_EQ(kAhead, h::liveHandles());
    std::vector<OpImage*> kept;
    std::string error;
    for (uint32_t f = 0; f < 12; ++f) {
        OpImage* image = reader->frame(f, &error);
        ASSERT_NE(nullptr, image) << error;
        if (f % 4 == 0) {
            kept.push_back(image);
        } else {
            h::deleteImage(image);
        }
        reader->waitForReadAhead();
        EXPECT_EQ(kAhead + kept.size(), h::liveHandles()) << "after frame " << f;
    }
    // At the end of the clip nothing more is decoded: only what was left ahead remains.
    for (uint32_t f = 12; f < kFrames; ++f) {
        h::deleteImage(reader->frame(f, &error));
    }
    reader->waitForReadAhead();
    EXPECT_EQ(kept.size(), h::liveHandles());
    for (OpImage* image : kept) {
        h::deleteImage(image);
    }
    reader.reset();
    EXPECT_EQ(0u, h::liveHandles());
}

TEST_F(ReadAheadTest, TwoHandlesOfOneClipReadOnTwoThreadsAtOnce)
{
    for (const ClipCase& c : {kClips[0], kClips[2]}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeCase(folder / "animpool" / c.name, c));
        const auto expected = plainFrames(c);
        ASSERT_EQ(static_cast<size_t>(kFrames), expected.size());
        const TxPrefs prefs = h::makePrefs(std::string("/animpool/") + c.name).value();
        TxAnim* a = txOpenAnim(&prefs, 0);
        TxAnim* b = txOpenAnim(&prefs, 0);
        ASSERT_NE(nullptr, a) << logText();
        ASSERT_NE(nullptr, b) << logText();
        // One handle read in order twice over, the other backwards with jumps, at the same time.
        auto read = [&](TxAnim* anim, std::vector<uint32_t> order, std::vector<std::string>* faults) {
            for (const uint32_t f : order) {
                OpImage* image = txGetAnimImage(anim, 1, f, 4);
                if (!image) {
                    faults->push_back("frame " + std::to_string(f) + ": none");
                    continue;
                }
                if (expected[f] != pixelsOf(image)) {
                    faults->push_back("frame " + std::to_string(f) + ": other pixels");
                }
                h::deleteImage(image);
            }
        };
        std::vector<uint32_t> forward = range(0, kFrames - 1);
        forward.insert(forward.end(), forward.begin(), forward.end());
        std::vector<uint32_t> backward = range(kFrames - 1, 0);
        backward.insert(backward.end(), {5, 6, 7, 20, 1, 2});
        std::vector<std::string> faultsA, faultsB;
        std::thread other([&] { read(b, backward, &faultsB); });
        read(a, forward, &faultsA);
        other.join();
        EXPECT_EQ(std::vector<std::string>{}, faultsA);
        EXPECT_EQ(std::vector<std::string>{}, faultsB);
        txCloseAnim(a, 0);
        txCloseAnim(b, 0);
    }
    EXPECT_EQ(0u, h::liveHandles());
}

// Handles opened on one clip file share its decoding, opened one after another or all at once:
// K threads in step, each with a handle of its own, get the bytes of plain decoding, every frame
// is decoded once for all of them, and a frame they hold at the same time is the same pixels.
// A plain barrier keeps the threads within a frame of each other, as a render's instances are.
class StepBarrier {
public:
    explicit StepBarrier(size_t parties) : parties_(parties) {}
    void arriveAndWait()
    {
        std::unique_lock lock(mutex_);
        const uint64_t round = round_;
        if (++waiting_ == parties_) {
            waiting_ = 0;
            ++round_;
            wake_.notify_all();
            return;
        }
        wake_.wait(lock, [&] { return round_ != round; });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    size_t parties_;
    size_t waiting_ = 0;
    uint64_t round_ = 0;
};

TEST_F(ReadAheadTest, HandlesOnOneClipShareOneDecodeOfEachFrame)
{
    constexpr size_t kHandles = 4;
    for (const bool atOnce : {false, true}) {
        const ClipCase& c = kClips[atOnce ? 1 : 0];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeCase(folder / "animpool" / c.name, c));
        const auto expected = plainFrames(c);
        ASSERT_EQ(static_cast<size_t>(kFrames), expected.size());
        const TxPrefs prefs = h::makePrefs(std::string("/animpool/") + c.name).value();
        std::vector<TxAnim*> anims(kHandles, nullptr);
        if (!atOnce) {
            for (TxAnim*& anim : anims) {
                anim = txOpenAnim(&prefs, 0);
                ASSERT_NE(nullptr, anim) << logText();
            }
        }
        StepBarrier step(kHandles);
        std::vector<std::vector<std::string>> faults(kHandles);
        std::vector<const void*> firstPixels(kHandles, nullptr);
        std::vector<std::thread> threads;
        for (size_t k = 0; k < kHandles; ++k) {
            threads.emplace_back([&, k] {
                if (atOnce) {
                    step.arriveAndWait();
                    anims[k] = txOpenAnim(&prefs, 0);
                    step.arriveAndWait();  // every handle open before the first request
                }
                for (uint32_t f = 0; f < static_cast<uint32_t>(kFrames); ++f) {
                    // A handle not opened keeps in step with the others, its frames missing.
                    OpImage* image = anims[k] ? txGetAnimImage(anims[k], 1, f, 4) : nullptr;
                    if (!image) {
                        faults[k].push_back("frame " + std::to_string(f) + ": none");
                    } else if (expected[f] != pixelsOf(image)) {
                        faults[k].push_back("frame " + std::to_string(f) + ": other pixels");
                    }
                    if (image && f == 0) {
                        firstPixels[k] = image->data;
                    }
                    step.arriveAndWait();  // frame 0 held by every handle at once
                    if (image) {
                        h::deleteImage(image);
                    }
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (size_t k = 1; k < kHandles; ++k) {
            EXPECT_EQ(firstPixels[0], firstPixels[k]) << "handle " << k;
        }
        for (size_t k = 0; k < kHandles; ++k) {
            EXPECT_EQ(std::vector<std::string>{}, faults[k]) << "handle " << k;
            const std::optional<m::ReadAheadStats> stats = m::readAheadStatsOf(anims[k]);
            ASSERT_TRUE(stats.has_value());
            EXPECT_EQ(static_cast<uint64_t>(kFrames), stats->decoded) << "handle " << k;
            EXPECT_EQ(0u, stats->dropped);
            if (atOnce) {
                // MPEG-2: the one decoder, which the workers take in the order of their frames,
                // went through the clip once, never back for a frame passed.
                EXPECT_EQ(static_cast<uint64_t>(kFrames), stats->decoderFrames) << "handle " << k;
            }
        }
        // A handle opened on another file decodes on its own.
        ASSERT_TRUE(writeCase(folder / "animpool" / "other.mov", kClips[0]));
        const TxPrefs otherPrefs = h::makePrefs("/animpool/other.mov").value();
        TxAnim* other = txOpenAnim(&otherPrefs, 0);
        ASSERT_NE(nullptr, other) << logText();
        OpImage* image = txGetAnimImage(other, 1, 0, 4);
        ASSERT_NE(nullptr, image) << logText();
        h::deleteImage(image);
        EXPECT_GE(m::readAheadStatsOf(other)->decoded, 1u);
        EXPECT_EQ(static_cast<uint64_t>(kFrames), m::readAheadStatsOf(anims[0])->decoded);
        txCloseAnim(other, 0);
        for (TxAnim* anim : anims) {
            txCloseAnim(anim, 0);
        }
        EXPECT_EQ(0u, h::liveHandles());
    }
}

TEST_F(ReadAheadTest, AHandleClosedWhileOthersReadLeavesTheirFramesWhole)
{
    const ClipCase& c = kClips[0];
    ASSERT_TRUE(writeCase(folder / "animpool" / c.name, c));
    const auto expected = plainFrames(c);
    ASSERT_EQ(static_cast<size_t>(kFrames), expected.size());
    const TxPrefs prefs = h::makePrefs(std::string("/animpool/") + c.name).value();
    for (const uint32_t closeAfter : {0u, 1u, 5u, 12u}) {
        SCOPED_TRACE("closed after " + std::to_string(closeAfter) + " frames");
        TxAnim* closing = txOpenAnim(&prefs, 0);
        TxAnim* a = txOpenAnim(&prefs, 0);
        TxAnim* b = txOpenAnim(&prefs, 0);
        ASSERT_TRUE(closing && a && b) << logText();
        // The closing handle's last frame is still held by its taker after the close.
        OpImage* kept = nullptr;
        std::vector<std::string> faultsA, faultsB;
        auto read = [&](TxAnim* anim, std::vector<std::string>* faults) {
            for (uint32_t f = 0; f < static_cast<uint32_t>(kFrames); ++f) {
                OpImage* image = txGetAnimImage(anim, 1, f, 4);
                if (!image || expected[f] != pixelsOf(image)) {
                    faults->push_back("frame " + std::to_string(f));
                }
                h::deleteImage(image);
            }
        };
        std::thread ta([&] { read(a, &faultsA); });
        std::thread tb([&] { read(b, &faultsB); });
        for (uint32_t f = 0; f < closeAfter; ++f) {
            h::deleteImage(kept);
            kept = txGetAnimImage(closing, 1, f, 4);
            ASSERT_NE(nullptr, kept);
        }
        txCloseAnim(closing, 0);
        ta.join();
        tb.join();
        EXPECT_EQ(std::vector<std::string>{}, faultsA);
        EXPECT_EQ(std::vector<std::string>{}, faultsB);
        if (kept) {
            EXPECT_TRUE(expected[closeAfter - 1] == pixelsOf(kept));
            h::deleteImage(kept);
        }
        txCloseAnim(a, 0);
        txCloseAnim(b, 0);
        EXPECT_EQ(0u, h::liveHandles());
    }
}

TEST_F(ReadAheadTest, AFrameThatCannotBeDecodedFailsForEveryHandle)
{
    const ClipCase& c = kClips[0];
    ASSERT_TRUE(writeDamagedCase(c));
    // What plain decoding gives each frame: its pixels or its message.
    std::vector<std::optional<std::vector<uint32_t>>> plain;
    std::vector<std::string> plainErrors;
    {
        auto reader = openReader(c, false);
        ASSERT_NE(nullptr, reader);
        for (uint32_t f = 0; f < static_cast<uint32_t>(kFrames); ++f) {
            std::string error;
            OpImage* image = reader->frame(f, &error);
            plain.push_back(image ? std::optional(pixelsOf(image)) : std::nullopt);
            plainErrors.push_back(image ? std::string() : error);
            h::deleteImage(image);
        }
    }
    const size_t failed = static_cast<size_t>(std::count(plain.begin(), plain.end(), std::nullopt));
    ASSERT_GE(failed, 1u) << "the damage shows in no frame";
    ASSERT_LT(failed, static_cast<size_t>(kFrames)) << "the damage shows in every frame";
    const TxPrefs prefs = h::makePrefs(std::string("/animpool/") + c.name).value();
    constexpr size_t kHandles = 3;
    std::vector<TxAnim*> anims;
    for (size_t k = 0; k < kHandles; ++k) {
        anims.push_back(txOpenAnim(&prefs, 0));
        ASSERT_NE(nullptr, anims.back()) << logText();
    }
    std::vector<std::vector<std::string>> faults(kHandles);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < kHandles; ++k) {
        threads.emplace_back([&, k] {
            for (uint32_t f = 0; f < static_cast<uint32_t>(kFrames); ++f) {
                OpImage* image = txGetAnimImage(anims[k], 1, f, 4);
                if ((image != nullptr) != plain[f].has_value() || (image && *plain[f] != pixelsOf(image))) {
                    faults[k].push_back("frame " + std::to_string(f));
                }
                h::deleteImage(image);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (size_t k = 0; k < kHandles; ++k) {
        EXPECT_EQ(std::vector<std::string>{}, faults[k]) << "handle " << k;
    }
    // Each failure was logged, once per handle that asked.
    const std::string log = logText();
    for (uint32_t f = 0; f < static_cast<uint32_t>(kFrames); ++f) {
        if (!plain[f]) {
            const std::string what = ": frame " + std::to_string(f) + " cannot be decoded";
            ASSERT_NE(std::string::npos, plainErrors[f].find(what)) << plainErrors[f];
            size_t times = 0;
            for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) {
                ++times;
            }
            EXPECT_EQ(kHandles, times) << what;
        }
    }
    for (TxAnim* anim : anims) {
        txCloseAnim(anim, 0);
    }
    EXPECT_EQ(0u, h::liveHandles());
}

// An embedder's plan (planAnimFrames) replaces reading every frame in order: the frames it
// names are those decoded ahead, in its order, each ready when asked for.
TEST_F(ReadAheadTest, AnEmbeddersPlanIsWhatIsReadAhead)
{
    const std::vector<uint32_t> plan = {5, 6, 13, 14, 22};
    for (const ClipCase& c : {kClips[0], kClips[1]}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeCase(folder / "animpool" / c.name, c));
        const TxPrefs prefs = h::makePrefs(std::string("/animpool/") + c.name).value();
        TxAnim* anim = txOpenAnim(&prefs, 0);
        ASSERT_NE(nullptr, anim) << logText();
        const uint64_t before = m::readAheadStatsOf(anim)->decoded;  // read in order until now
        ASSERT_TRUE(h::planAnimFrames(anim, plan));
        for (const uint32_t f : plan) {
            OpImage* image = txGetAnimImage(anim, 1, f, 4);
            ASSERT_NE(nullptr, image) << "frame " << f << logText();
            h::deleteImage(image);
        }
        const m::ReadAheadStats stats = *m::readAheadStatsOf(anim);
        EXPECT_EQ(plan.size(), stats.hits);
        // Nothing beyond the plan: the frames read in order before it, and the plan's.
        EXPECT_LE(stats.decoded, before + kAhead + plan.size());
        txCloseAnim(anim, 0);
        EXPECT_FALSE(h::planAnimFrames(anim, plan));  // closed: nothing to plan
    }
}

// The operator's renders through the loaded module: the clip the open takes reads ahead exactly
// the frames the renders then ask for, under either timing, from any first position, whether
// the operator opened the clip or was handed one opened (and read ahead) before.
class PlannedReadAheadTest : public OperatorTest {
protected:
    void SetUp() override
    {
        OperatorTest::SetUp();
        fs::create_directories(folder / "animpool");
        ASSERT_TRUE(h::setPoolRoot(folder.path()));
    }
    TempFolder folder;
};

// The handle txOpenAnim returned in the call record, or null.
TxAnim* openedAnim()
{
    for (const h::CallRecord& call : h::calls()) {
        void* pointer = nullptr;
        if (call.service == "txOpenAnim" && std::sscanf(call.result.c_str(), "%p", &pointer) == 1) {
            return static_cast<TxAnim*>(pointer);
        }
    }
    return nullptr;
}

TEST_F(PlannedReadAheadTest, TheOperatorsRequestsAreThoseReadAhead)
{
    const ClipCase& c = kClips[1];
    ASSERT_TRUE(writeCase(folder / "animpool" / c.name, c));
    h::setFieldGeometry(96, 27, 1000);
    setInputs([](int input, uint32_t, int x, int) { return pixel(static_cast<uint8_t>(40 + input * 100 + x), 128, 128, 255); });
    Record record = defaultRecord();
    const uint32_t crossfade = 0;
    std::memcpy(record.data() + 4, &crossfade, sizeof crossfade);
    const std::vector<uint8_t> anim = defaultPrefs(std::string("/animpool/") + c.name);
    std::copy(anim.begin(), anim.end(), record.begin() + 124);

    struct Case {
        const char* name;
        uint32_t timing;
        uint32_t duration;  // fields
        uint32_t first;     // the position opened at and rendered from
    };
    const Case cases[] = {
        {"one frame per frame, the whole clip", OPE_TIMING_PER_FRAME, 2 * kFrames, 0},
        {"one frame per frame, past the end", OPE_TIMING_PER_FRAME, 2 * kFrames + 10, 0},
        {"one frame per frame, from an odd position", OPE_TIMING_PER_FRAME, 30, 7},
        {"spread, frames passed over", OPE_TIMING_SPREAD, 20, 0},
        {"spread, frames held", OPE_TIMING_SPREAD, 100, 0},
        {"spread, from the middle", OPE_TIMING_SPREAD, 30, 12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const bool parked : {false, true}) {
            SCOPED_TRACE(parked ? "opened before, parked" : "opened by the operator");
            TimingOption timing(k.timing);
            TxAnim* handle = nullptr;
            if (parked) {
                const TxPrefs prefs = h::makePrefs(std::string("/animpool/") + c.name).value();
                TxAnim* before = txOpenAnim(&prefs, 0);
                ASSERT_NE(nullptr, before) << logText();
                ASSERT_TRUE(h::parkAnim(before));
                handle = before;  // the operator's open is handed this clip
            }
            h::clearCalls();
            FieldCapture capture;
            h::OperatorSession session(operatorModule(), record.data(), k.duration);
            ASSERT_EQ(0, session.open(k.first)) << logText();
            if (!parked) {
                handle = openedAnim();
            }
            ASSERT_NE(nullptr, handle);
            size_t requests = 0;
            std::set<uint32_t> distinct;
            for (uint32_t p = k.first; p < k.duration; ++p) {
                h::clearCalls();
                ASSERT_EQ(0, session.render(p)) << "position " << p << logText();
                for (const uint32_t f : requestedFrames()) {
                    if (f < kFrames) {  // past the end: refused, nothing to read
                        ++requests;
                        distinct.insert(f);
                    }
                }
            }
            ASSERT_GT(requests, 0u);
            const std::optional<m::ReadAheadStats> stats = m::readAheadStatsOf(handle);
            ASSERT_TRUE(stats.has_value());
            EXPECT_EQ(requests, stats->hits);
            // A frame asked for again comes from the one decoded.
            EXPECT_EQ(distinct.size(), stats->decodedAhead - stats->dropped);
            EXPECT_EQ(stats->decodedAhead, stats->decoded);
            if (!parked) {
                EXPECT_EQ(0u, stats->dropped);  // nothing decoded that was not asked for
            }
            session.close();
        }
    }
}

}  // namespace
}  // namespace orvane::test
