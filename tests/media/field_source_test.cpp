// Field sources from media files: field order, scaling to the format, stills, the clip's end.
#include <gtest/gtest.h>

#include <cstring>

#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "media_files.hpp"
#include "support/operator_harness.hpp"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
namespace h = orvane::host;

// A format whose frame is exactly the test clip's, so rows arrive unscaled.
const h::VideoFormat kSmall{"small", 16, 8, 25, 1, true, 1000};

// Luma of row y of frame k in the test clip: every row and every frame differs.
uint8_t rowLuma(int frame, int row)
{
    // Holds for rows 0 to 7 and frames 0 to 2. Frame 0 covers 16 to 72, frame 1 covers 76 to 132
    // and frame 2 covers 136 to 192, so no value occurs twice and one sample tells both row and
    // frame.
    return static_cast<uint8_t>(16 + 8 * row + 60 * frame);
}

// Each test gets a fresh three-frame clip whose rows are flat lines of known luma, so a sample
// taken from a field reveals which source row and frame it came from. Field sources are made from
// file paths here, so no pool root is set.
class FieldSourceTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        ClipRecipe recipe;
        recipe.width = 16;
        recipe.height = 8;
        recipe.frames = 3;
        ASSERT_TRUE(writeClip(clip, recipe, [](AVFrame* f, int k) {
            for (int y = 0; y < f->height; ++y) {
                std::memset(f->data[0] + y * f->linesize[0], rowLuma(k, y), static_cast<size_t>(f->width));
                // Both chroma planes are filled for the full frame width and height, which
                // requires the recipe's default format to have unsubsampled chroma.
                std::memset(f->data[1] + y * f->linesize[1], 128, static_cast<size_t>(f->width));
                std::memset(f->data[2] + y * f->linesize[2], 128, static_cast<size_t>(f->width));
            }
        }));
    }
    TempFolder folder;
    // Its initialiser reads `folder`, so it must stay declared after it.
    fs::path clip = folder / "rows.mkv";
};

TEST_F(FieldSourceTest, FieldsFollowTheFieldOrder)
{
    for (bool topFirst : {true, false}) {
        SCOPED_TRACE(topFirst ? "top field first" : "bottom field first");
        std::string error;
        auto source = h::makeClipFieldSource(clip, kSmall, topFirst, &error);
        ASSERT_NE(nullptr, source) << error;
        EXPECT_EQ(3u, source->frameCount());
        EXPECT_FALSE(source->isStill());
        // Three frames give fields 0 to 5. Asking for 5 before 4 also makes the source go back
        // within a frame.
        for (uint32_t position : {0u, 1u, 2u, 3u, 5u, 4u}) {
            SCOPED_TRACE("field " + std::to_string(position));
            OpImage* field = source->field(position);
            ASSERT_NE(nullptr, field) << logText();
            EXPECT_EQ(16, field->width);
            EXPECT_EQ(4, field->height);
            const int frame = static_cast<int>(position / 2);
            const bool second = position % 2 == 1;
            // Odd rows belong to the second field when the top field comes first, and to the first
            // field otherwise. With top first, position 3 is the second field of frame 1, so its
            // row 2 is source row 2 * 2 + 1 = 5, with luma 16 + 40 + 60 = 116.
            const int firstRow = (second == topFirst) ? 1 : 0;
            for (int y = 0; y < 4; ++y) {
                const HostPixel left = hostPixel(field, 0, y);
                const HostPixel right = hostPixel(field, 15, y);
                EXPECT_EQ(rowLuma(frame, 2 * y + firstRow), left.y) << "row " << y;
                EXPECT_EQ(left.y, right.y) << "row " << y;
                EXPECT_EQ(255, left.alpha);
            }
            h::deleteImage(field);
        }
        // Position 6 would be the first field of a fourth frame. A clip ends there with null and a
        // log record; it neither repeats its last frame nor starts again.
        EXPECT_EQ(nullptr, source->field(6));
        EXPECT_TRUE(loggedAll({"field 6", "past the last frame"})) << logText();
    }
}

TEST_F(FieldSourceTest, ClipIsScaledToTheFormatsFrame)
{
    const h::VideoFormat* pal = h::findVideoFormat("pal");
    ASSERT_NE(nullptr, pal);
    auto source = h::makeClipFieldSource(clip, *pal, pal->topFieldFirst);
    ASSERT_NE(nullptr, source);
    OpImage* field = source->field(2);
    ASSERT_NE(nullptr, field) << logText();
    EXPECT_EQ(pal->width, field->width);
    EXPECT_EQ(pal->frameHeight / 2, field->height);
    EXPECT_EQ(pal->aspect, field->aspect);
    // Field 2 is the first field of frame 1; its top and bottom rows come from the top and
    // bottom of that frame.
    EXPECT_NEAR(rowLuma(1, 0), hostPixel(field, pal->width / 2, 0).y, 2);
    // Source rows 0 and 7 of frame 1 have luma 76 and 132. Only the outermost rows are compared,
    // since those between are blends of neighbouring source rows; the tolerance covers the
    // scaler's rounding.
    EXPECT_NEAR(rowLuma(1, 7), hostPixel(field, pal->width / 2, field->height - 1).y, 2);
    h::deleteImage(field);
}

TEST_F(FieldSourceTest, StillIsHeldForEveryPosition)
{
    const fs::path still = folder / "still.png";
    ASSERT_TRUE(writePng(still, 16, 8, AV_PIX_FMT_GRAY8, [](AVFrame* f) {
        for (int y = 0; y < 8; ++y) {
            // Rows run from 0 to 210 in steps of 30, so even and odd rows always differ.
            std::memset(f->data[0] + y * f->linesize[0], 30 * y, 16);
        }
    }));
    auto source = h::makeClipFieldSource(still, kSmall, true);
    ASSERT_NE(nullptr, source) << logText();
    EXPECT_TRUE(source->isStill());
    EXPECT_EQ(1u, source->frameCount());
    OpImage* early = source->field(0);
    // For a still only the parity of the position matters: 1000 gives the same field as 0, and
    // 1001 gives the other one, however far past the single frame they lie.
    OpImage* late = source->field(1000);
    OpImage* lateSecond = source->field(1001);
    ASSERT_NE(nullptr, early);
    ASSERT_NE(nullptr, late);
    ASSERT_NE(nullptr, lateSecond);
    EXPECT_TRUE(sameImage(early, late));
    EXPECT_LT(hostPixel(late, 0, 0).y, hostPixel(lateSecond, 0, 0).y) << "second field = odd rows";
    for (OpImage* image : {early, late, lateSecond}) {
        h::deleteImage(image);
    }
}

TEST_F(FieldSourceTest, UnreadableFilesAndBadFormatsAreRefused)
{
    std::string error;
    EXPECT_EQ(nullptr, h::makeClipFieldSource(folder / "missing.mkv", kSmall, true, &error));
    EXPECT_NE(std::string::npos, error.find("missing.mkv")) << error;
    writeBytes(folder / "notes.txt", "plain words, not a picture\n");
    EXPECT_EQ(nullptr, h::makeClipFieldSource(folder / "notes.txt", kSmall, true, &error));
    EXPECT_NE(std::string::npos, error.find("notes.txt")) << error;
    h::VideoFormat odd = kSmall;
    // A frame of 7 rows cannot be split into two fields of equal height. The clip itself is good,
    // so the refusal must come from the format, and the error names its size.
    odd.frameHeight = 7;
    EXPECT_EQ(nullptr, h::makeClipFieldSource(clip, odd, true, &error));
    EXPECT_NE(std::string::npos, error.find("16x7")) << error;
}

}  // namespace
}  // namespace orvane::test
