// Broken and unusable media: every media service returns its failure, logs which file and what
// went wrong (with FFmpeg's own words where FFmpeg found it), and leaves nothing open.
#include <gtest/gtest.h>

#include <cstring>

#include "ffutil/ffmpeg.hpp"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "host/txlib.h"
#include "media_files.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
namespace h = orvane::host;

void fillFlat(AVFrame* f, int)
{
    // The loop ends at the first plane without data. Each plane is filled for the full frame
    // height, padding included, which suits the packed formats drawn here; a plane with fewer rows
    // than the frame must not be filled this way.
    for (int p = 0; p < 4 && f->data[p]; ++p) {
        std::memset(f->data[p], 128, static_cast<size_t>(f->linesize[p]) * f->height);
    }
}

// Keeps the first `keep` of every 1000 bytes of a file.
void truncateFile(const fs::path& file, double keep)
{
    // `keep` is a fraction of the file's length, from 0 to 1, and only the beginning survives:
    // 0.55 of 1,001 bytes is 550.55, and the cast drops the fraction to leave 550.
    const std::string bytes = readBytes(file);
    writeBytes(file, bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * keep)));
}

// The pool root is a subfolder of the temporary folder, not the folder itself, so a test can put a
// real file beside the pool and try to reach it through "..".
class BadInputTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        fs::create_directories(folder / "pool/media");
        ASSERT_TRUE(h::setPoolRoot(folder / "pool"));
    }
    // googletest builds a new fixture for each test, so every test starts with an empty folder of
    // its own.
    TempFolder folder;
};

TEST_F(BadInputTest, EveryServiceFailsWithTheCauseLogged)
{
    struct Case {
        const char* name;
        const char* poolPath;
        // Null when nothing is to be written, as for the missing file; the loop checks for that
        // before it calls.
        std::function<void(const fs::path& file)> make;  // writes the broken file
        std::string cause;                                // what the log must say
    };
    ClipRecipe rawRecipe;
    rawRecipe.container = "nut";
    rawRecipe.codec = AV_CODEC_ID_RAWVIDEO;
    rawRecipe.pixelFormat = AV_PIX_FMT_BGR4;  // decodable, but no converter reads it
    rawRecipe.frames = 2;
    ClipRecipe pngRecipe;
    pngRecipe.container = "mp4";
    pngRecipe.codec = AV_CODEC_ID_PNG;
    pngRecipe.pixelFormat = AV_PIX_FMT_RGBA;
    const Case cases[] = {
        {"missing file", "/media/absent.mp4", nullptr, "no such file"},
        {"not media", "/media/notes.mp4",
         [](const fs::path& f) { writeBytes(f, "these are words, not pictures\n"); },
         ffutil::errorText(AVERROR_INVALIDDATA)},
        {"empty file", "/media/empty.png", [](const fs::path& f) { writeBytes(f, ""); },
         ffutil::errorText(AVERROR_INVALIDDATA)},
        {"truncated clip", "/media/cut.mp4",
         [&](const fs::path& f) {
             ASSERT_TRUE(writeClip(f, pngRecipe, fillFlat));
             // The cut comes after writeClip has written its trailer, so half of a finished file
             // is left, not a file whose writing was interrupted.
             truncateFile(f, 0.5);  // the index at the end of the file is gone
         },
         ffutil::errorText(AVERROR_INVALIDDATA)},
        {"no frames", "/media/nothing.y4m",
         [](const fs::path& f) { writeBytes(f, "YUV4MPEG2 W64 H36 F25:1 Ip A1:1 C444\n"); },
         "holds no frames"},
        {"unsupported pixel format", "/media/bgr4.nut",
         [&](const fs::path& f) { ASSERT_TRUE(writeClip(f, rawRecipe, fillFlat)); },
         "unsupported pixel format bgr4"},
        {"outside the pool", "/../outside.png",
         [&](const fs::path&) {
             // This picture is valid and really exists, so the refusal can only come from where it
             // lies. Its path, folder/outside.png, is what folder/pool/../outside.png leads to.
             ASSERT_TRUE(writePng(folder / "outside.png", 4, 4, AV_PIX_FMT_GRAY8,
                                  [](AVFrame* f) { std::memset(f->data[0], 0, static_cast<size_t>(f->linesize[0]) * 4); }));
         },
         "outside the pool root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // relative_path() drops the leading slash. Without that, appending an absolute path would
        // replace folder/pool instead of extending it.
        const fs::path file = folder / "pool" / fs::path(c.poolPath).relative_path();
        if (c.make) {
            c.make(file);
        }
        // Cleared after the file is made, so that only what the services log can satisfy the
        // checks below.
        h::clearLogs();
        const TxPrefs prefs = h::makePrefs(c.poolPath).value();
        EXPECT_EQ(nullptr, txGetOpImage(&prefs, 8, 1));
        EXPECT_TRUE(loggedAll({"txGetOpImage", c.poolPath, c.cause})) << logText();
        EXPECT_EQ(nullptr, txOpenAnim(&prefs, 0));
        // The records of txGetOpImage are still in the log here. They cannot pass for this call's,
        // because loggedAll wants the service name, the path and the cause together in one record.
        EXPECT_TRUE(loggedAll({"txOpenAnim", c.poolPath, c.cause})) << logText();
        // The field source takes a file path, not a pool path, so the pool's limits do not enter
        // here, and the file of that case is a good picture. In the other cases the error must
        // name the file as well as the cause.
        if (std::string(c.name) != "outside the pool") {
            std::string error;
            EXPECT_EQ(nullptr, h::makeClipFieldSource(file, *h::findVideoFormat("pal"), true, &error));
            EXPECT_NE(std::string::npos, error.find(file.filename().string())) << error;
            EXPECT_NE(std::string::npos, error.find(c.cause)) << error;
        }
        // Checked after every case, so a handle left open is reported under the case that left it.
        EXPECT_EQ(0u, h::liveHandles()) << "nothing stays open";
    }
}

TEST_F(BadInputTest, ClipCutInTheMiddleOfAFrameGivesTheFramesBeforeTheCut)
{
    ClipRecipe recipe;  // FFV1 in Matroska: readable up to where it stops
    recipe.frames = 10;
    const fs::path file = folder / "pool/media/cut.mkv";
    ASSERT_TRUE(writeClip(file, recipe, [](AVFrame* f, int i) {
        // Noise, so that every frame takes room in the file, and one marked pixel.
        uint32_t state = 12345u + static_cast<uint32_t>(i);
        // Width and height of the frame are used for all three planes, so the recipe's default
        // pixel format has to have chroma planes of full size.
        for (int p = 0; p < 3; ++p) {
            for (int y = 0; y < f->height; ++y) {
                for (int x = 0; x < f->width; ++x) {
                    state = state * 1664525u + 1013904223u;
                    // The top eight bits of the state, reduced modulo 200, give samples from 16 to
                    // 215. Seeding with the frame number makes each frame's noise different but
                    // the same on every run.
                    f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(16 + (state >> 24) % 200);
                }
            }
        }
        // The marked pixel is written last, over the noise, and identifies the frame: 20 for frame
        // 0, 70 for frame 5, 110 for frame 9.
        f->data[0][3 * f->linesize[0] + 3] = static_cast<uint8_t>(20 + 10 * i);
    }));
    truncateFile(file, 0.55);
    const TxPrefs prefs = h::makePrefs("/media/cut.mkv").value();
    TxAnim* anim = txOpenAnim(&prefs, 0);
    ASSERT_NE(nullptr, anim) << logText();
    EXPECT_GT(anim->frameCount, 2u);
    // The bounds are loose because the number of whole frames in 55 percent of the file depends on
    // how well each one compressed. They only demand that some frames survive and some are lost.
    EXPECT_LT(anim->frameCount, 10u);
    // Every frame counted either decodes to the right picture or fails with its cause logged;
    // the frame after the last is refused.
    for (uint32_t f = 0; f <= anim->frameCount; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        h::clearLogs();
        OpImage* image = txGetAnimImage(anim, 1, f, 4);
        if (image) {
            EXPECT_LT(f, anim->frameCount);
            EXPECT_EQ(20 + 10 * f, hostPixel(image, 3, 3).y);
            h::deleteImage(image);
        } else {
            // Reached for a counted frame that cannot be decoded and for the index just past the
            // end. Either way the record must give the service, the path and the frame number.
            EXPECT_TRUE(loggedAll({"txGetAnimImage", "/media/cut.mkv", "frame " + std::to_string(f)})) << logText();
        }
    }
    // Asked for once more after the failures above, to show that a failed read does not spoil the
    // handle for earlier frames.
    OpImage* first = txGetAnimImage(anim, 1, 0, 4);
    EXPECT_NE(nullptr, first) << "the frames before the cut stay readable";
    h::deleteImage(first);
    txCloseAnim(anim, 0);
}

TEST_F(BadInputTest, ScalingRefusesImagesThatAreNotTheHostsAsItWroteThem)
{
    // Each case spoils the source or the destination; txOpScale returns -1, names the misuse,
    // and leaves the destination as it was (the scaler never runs on a record it cannot trust).
    struct Case {
        const char* what;
        // The pointers are passed by reference so that a case can replace an image with null as
        // well as alter its fields.
        void (*spoil)(OpImage*& source, OpImage*& destination);
        // Puts back the value the image was made with: width 4, or a stride of 8 bytes for four
        // 16-bit samples. Null where no field was changed.
        void (*restore)(OpImage* source, OpImage* destination);
        const char* misuse;
    };
    const Case cases[] = {
        {"destination type overwritten", [](OpImage*&, OpImage*& d) { d->type = 5; },
         [](OpImage*, OpImage* d) { d->type = OP_TYPE_PIXEL32; }, "had its type field overwritten"},
        {"source width overwritten", [](OpImage*& s, OpImage*&) { s->width = 2; },
         [](OpImage* s, OpImage*) { s->width = 4; }, "had its width field overwritten"},
        {"source stride overwritten", [](OpImage*& s, OpImage*&) { s->modulo = 2; },
         [](OpImage* s, OpImage*) { s->modulo = 8; }, "had its modulo field overwritten"},
        {"null destination", [](OpImage*&, OpImage*& d) { d = nullptr; }, nullptr, "null image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpImage* source = makeGreyImage(4, 4, OP_TYPE_GREY16, [](int x, int) { return 1000u * x; });
        OpImage* destination = makePixelImage(2, 2, [](int, int) { return 0x11223344u; });
        // The null case overwrites `destination`, so this copy of the pointer is what the pixel
        // check and the final delete use.
        OpImage* const kept = destination;
        c.spoil(source, destination);
        EXPECT_EQ(-1, txOpScale(source, destination, 0));
        // A copy of the list, so exactly one misuse is counted per call; the list is cleared
        // below, or the next case would find two.
        const auto found = h::misuses();
        ASSERT_EQ(1u, found.size());
        EXPECT_EQ(0u, found[0].find("txOpScale: ")) << found[0];
        EXPECT_NE(std::string::npos, found[0].find(c.misuse)) << found[0];
        h::clearMisuses();
        if (c.restore) {
            // The fields are put back before the pixels are read and the images deleted, so both
            // work on records as they were made.
            c.restore(source, destination);
        }
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                EXPECT_EQ(0x11223344u, pixelAt(kept, x, y)) << x << "," << y;
            }
        }
        h::deleteImage(source);
        h::deleteImage(kept);
    }
}

}  // namespace
}  // namespace orvane::test
