// The contact sheet's choice of frames and its text drawing.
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
