// The contact sheet's choice of frames, its text drawing, and its thumbnails made on a thread of
// their own.
#include <gtest/gtest.h>

#include <numeric>

#include "orvane/contact_sheet.hpp"

namespace orvane::test {
namespace {

TEST(ContactSheetTest, ShowsTheFirstAndLastFrameOfTheTransitionAndNoneAround)
{
    struct Case {
        uint32_t firstFrame, frames;
        std::vector<uint32_t> shown;
    };
    const std::vector<Case> cases{
        {0, 25, {0, 3, 6, 10, 13, 17, 20, 24}},
        {5, 3, {5, 6, 7}},
        {2, 1, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("first " + std::to_string(c.firstFrame) + ", frames " + std::to_string(c.frames));
        const cli::ContactSheet sheet(c.firstFrame, c.frames, 2 * c.frames, 720, 576, 938);
        std::vector<uint32_t> shown;
        for (uint32_t f = 0; f < c.firstFrame + c.frames + 5; ++f) {
            if (sheet.wants(f)) {
                shown.push_back(f);
            }
        }
        EXPECT_EQ(shown, c.shown);
    }
}

// Frame `index` of a small moving pattern: each frame differs from the others in every region a
// thumbnail covers.
void paintFrame(cli::Frame& frame, uint32_t index)
{
    for (int y = 0; y < frame.height; ++y) {
        uint8_t* row = frame.row(y);
        for (int x = 0; x < frame.width; ++x) {
            row[4 * x + 0] = 255;
            row[4 * x + 1] = static_cast<uint8_t>(128 + 7 * index - x);
            row[4 * x + 2] = static_cast<uint8_t>(64 + 3 * y + 11 * index);
            row[4 * x + 3] = static_cast<uint8_t>(16 + 2 * x + y + 23 * index);
        }
    }
}

TEST(ContactSheetTest, ThumbnailsMadeBesideTheRenderGiveTheSheetMadeInline)
{
    const uint32_t first = 3;
    const uint32_t frames = 25;
    const int width = 200;
    const int height = 112;
    // The caller's one frame, painted over for every output frame as the render does; a
    // thumbnailer that kept it instead of a copy would show later frames.
    cli::Frame frame(width, height);
    cli::ContactSheet inlineSheet(first, frames, 2 * frames, width, height, 1000);
    for (uint32_t f = 0; f < first + frames + 3; ++f) {
        paintFrame(frame, f);
        inlineSheet.add(f, frame);
    }
    int inlineW = 0;
    int inlineH = 0;
    const std::vector<uint8_t> expected = inlineSheet.render(inlineW, inlineH);
    int emptyW = 0;
    int emptyH = 0;
    const std::vector<uint8_t> empty = cli::ContactSheet(first, frames, 2 * frames, width, height, 1000).render(emptyW, emptyH);
    ASSERT_NE(expected, empty);

    // A queue of one copy makes add() wait for the thread; four rarely does.
    for (const size_t queued : {size_t{1}, size_t{4}}) {
        SCOPED_TRACE("queue of " + std::to_string(queued));
        cli::ContactSheet sheet(first, frames, 2 * frames, width, height, 1000);
        {
            cli::SheetThumbnailer thumbnails(sheet, queued);
            for (uint32_t f = 0; f < first + frames + 3; ++f) {
                paintFrame(frame, f);
                thumbnails.add(f, frame);
            }
            thumbnails.finish();
        }
        int w = 0;
        int h = 0;
        const std::vector<uint8_t> got = sheet.render(w, h);
        EXPECT_EQ(w, inlineW);
        EXPECT_EQ(h, inlineH);
        EXPECT_TRUE(got == expected) << "the sheets differ";
    }
}

TEST(ContactSheetTest, TextIsClippedAtThePictureEdges)
{
    const int w = 20;
    const int h = 10;
    std::vector<uint8_t> rgb(3 * w * h, 0);
    auto red = [&](int x, int y) { return rgb[3 * (static_cast<size_t>(y) * w + x)]; };
    // "8" is .XXX. / X...X / X...X / .XXX. / X...X / X...X / .XXX. in a 6-pixel cell. Drawn
    // from (-3, -4), picture row 0 is glyph row 4 (X...X) of both glyphs: picture columns 1
    // and 3 (glyph columns 4 and 0), with 0 and 2 dark.
    cli::drawText(rgb, w, h, -3, -4, "88", 1, 255, 0, 0);
    EXPECT_EQ(red(0, 0), 0);
    EXPECT_EQ(red(1, 0), 255);
    EXPECT_EQ(red(2, 0), 0);
    EXPECT_EQ(red(3, 0), 255);
    // At scale 2 from (16, 6) only the top-left of glyph row 0 (.XXX.) is inside: columns 18
    // and 19 of rows 6 and 7; the rest falls off the right and bottom edges.
    cli::drawText(rgb, w, h, 16, 6, "8", 2, 255, 0, 0);
    EXPECT_EQ(red(16, 6), 0);
    EXPECT_EQ(red(18, 6), 255);
    EXPECT_EQ(red(19, 7), 255);
    EXPECT_EQ(red(19, 8), 0);
    const int lit = std::accumulate(rgb.begin(), rgb.end(), 0, [](int n, uint8_t v) { return n + (v == 255 ? 1 : 0); });
    EXPECT_GT(lit, 4);
}

}  // namespace
}  // namespace orvane::test
