/*
 * Shrinks selected frames of a transition to labelled RGB tiles and lays them out in one grid,
 * with the mask and animation tiles below. The constructor fixes the output frames to keep and the
 * tile size; add, setMask and setAnimation then append tiles, and render reads them without
 * changing them. SheetThumbnailer puts a queue in front of ContactSheet::add, whose tiles are then
 * made on the queue's thread. The tile lists have no lock, so finish has to return before render
 * reads them.
 */
#include "orvane/contact_sheet.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "orvanehost/control.hpp"
#include "orvane/pixels.hpp"

namespace orvane::cli {

namespace {

constexpr int kColumns = 4;
constexpr uint64_t kQueueBytes = uint64_t{32} << 20;  // frames waiting for their thumbnail
constexpr int kShown = 8;
constexpr int kThumbWidth = 320;
constexpr int kMargin = 10;
constexpr int kFontScale = 2;
// Text is 7 * 2 = 14 pixels high; the other 6 are split by render's offset into 3 above and 3
// below.
constexpr int kLabelHeight = 7 * kFontScale + 6;

struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;  // 5 bits each, bit 4 leftmost
};

// Rows run from top to bottom: in 'F' the first, 0x1F, is a full bar and the second, 0x10, only
// the left column. A new label character needs an entry here, or drawText leaves its cell blank.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'/', {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}}, {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
};

const Glyph* glyphFor(char c)
{
    for (const Glyph& g : kFont) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

// Grey level 0..255 of one sample of a mask image of type 8, 3 or 1 (its luma).
int maskSample(const OpImage* image, int x, int y)
{
    const uint8_t* row = host::rowPointer(image, y);
    switch (image->type) {
    case OP_TYPE_GREY16: {
        uint16_t v = 0;
        // Copied bytewise, so the row needs no uint16_t alignment. The sample is in the machine's
        // byte order, and its high byte is the grey level: 0x8000 gives 128.
        std::copy(row + 2 * x, row + 2 * x + 2, reinterpret_cast<uint8_t*>(&v));
        return v >> 8;
    }
    case OP_TYPE_GREY8:
        return row[x];
    case OP_TYPE_PIXEL32:
        return lumaToGrey(loadPixel(row + 4 * x).y);
    default:
        return 0;
    }
}

}  // namespace

void drawText(std::vector<uint8_t>& rgb, int width, int height, int x, int y, const std::string& text,
              int scale, uint8_t r, uint8_t g, uint8_t b)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph* glyph = glyphFor(text[i]);
        if (glyph == nullptr) {
            continue;
        }
        // The pitch is five columns plus a blank one, 12 pixels at scale 2. It comes from the
        // index, so a character without a glyph still takes up its cell; this is how the spaces in
        // labels work.
        const int left = x + static_cast<int>(i) * 6 * scale;
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                if (((glyph->rows[static_cast<size_t>(row)] >> (4 - col)) & 1) == 0) {
                    continue;
                }
                for (int dy = 0; dy < scale; ++dy) {
                    for (int dx = 0; dx < scale; ++dx) {
                        const int px = left + col * scale + dx;
                        const int py = y + row * scale + dy;
                        // Clips pixel by pixel, so text may start or run outside the image.
                        // Without the width test, a pixel past the right edge would land in the
                        // next row.
                        if (px < 0 || py < 0 || px >= width || py >= height) {
                            continue;
                        }
                        uint8_t* p = rgb.data() + 3 * (static_cast<size_t>(py) * width + px);
                        p[0] = r;
                        p[1] = g;
                        p[2] = b;
                    }
                }
            }
        }
    }
}

ContactSheet::ContactSheet(uint32_t firstFrame, uint32_t transitionFrames, uint32_t durationFields,
                           int frameWidth, int frameHeight, int16_t pixelAspect)
    : firstFrame_(firstFrame), durationFields_(durationFields),
      matrix_(matrixOfFrameHeight(frameHeight)), thumbWidth_(kThumbWidth)
{
    const int aspect = pixelAspect > 0 ? pixelAspect : 1000;
    // Dividing by the aspect makes values above 1000 narrow the picture and so raise the tile. For
    // 1920x1080, aspect 1000 gives 1080 * 320 / 1920 = 180 rows, while 500 gives a display width
    // of 3840 and 90 rows. The minimum of 1 keeps the next division from having a zero divisor.
    const int64_t displayWidth = std::max<int64_t>(1, static_cast<int64_t>(frameWidth) * 1000 / aspect);
    thumbHeight_ = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(frameHeight) * kThumbWidth / displayWidth, 1, 4 * kThumbWidth));
    // Forced to at least 1 even for an empty transition; the loop condition is what then leaves
    // picks_ empty.
    const uint32_t count = std::min<uint32_t>(kShown, std::max<uint32_t>(transitionFrames, 1));
    for (uint32_t i = 0; i < count && transitionFrames > 0; ++i) {
        // Spreads the picks evenly and includes both the first and the last frame. With 25 frames
        // and 8 picks the steps are 0, 3, 6, 10, 13, 17, 20 and 24. As count never exceeds the
        // number of frames, no step repeats; the 64-bit product avoids overflow.
        const uint32_t step = count > 1 ? static_cast<uint32_t>((static_cast<uint64_t>(i) * (transitionFrames - 1)) / (count - 1)) : 0;
        picks_.push_back(firstFrame + step);
    }
}

bool ContactSheet::wants(uint32_t outputFrame) const
{
    return std::find(picks_.begin(), picks_.end(), outputFrame) != picks_.end();
}

ContactSheet::Tile ContactSheet::thumbnail(const Frame& frame, const std::string& label) const
{
    Tile tile;
    tile.width = thumbWidth_;
    tile.height = thumbHeight_;
    tile.label = label;
    tile.rgb.assign(static_cast<size_t>(3) * tile.width * tile.height, 0);
    // Box filter: each thumbnail pixel averages the frame pixels it covers (both fields).
    for (int ty = 0; ty < tile.height; ++ty) {
        const int y0 = static_cast<int>(static_cast<int64_t>(ty) * frame.height / tile.height);
        // The box ends where the next one starts: 1080 rows into 180 gives tile row 1 the frame
        // rows 6 to 11. If the frame is smaller than the tile, the box could be empty, so it is
        // widened to one row; with the same rule for columns, n is at least 1 in the division
        // below.
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<int64_t>(ty + 1) * frame.height / tile.height));
        for (int tx = 0; tx < tile.width; ++tx) {
            const int x0 = static_cast<int>(static_cast<int64_t>(tx) * frame.width / tile.width);
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<int64_t>(tx + 1) * frame.width / tile.width));
            int sum[3] = {0, 0, 0};
            int n = 0;
            for (int y = y0; y < y1; ++y) {
                const uint8_t* row = frame.row(y);
                for (int x = x0; x < x1; ++x) {
                    const Rgb c = yccToRgb(loadPixel(row + 4 * x), matrix_);
                    sum[0] += c.r;
                    sum[1] += c.g;
                    sum[2] += c.b;
                    ++n;
                }
            }
            uint8_t* p = tile.rgb.data() + 3 * (static_cast<size_t>(ty) * tile.width + tx);
            for (int k = 0; k < 3; ++k) {
                p[k] = static_cast<uint8_t>(sum[k] / n);
            }
        }
    }
    return tile;
}

void ContactSheet::add(uint32_t outputFrame, const Frame& frame)
{
    // Unpicked frames are ignored, so a caller may pass each output frame. Tiles stay in call
    // order, and a picked frame added twice gets two tiles.
    if (!wants(outputFrame)) {
        return;
    }
    // A frame holds two fields, so the label gives the position of its first one: frame 13 of a
    // transition starting at 10 and lasting 50 fields reads "F13  6/50".
    const uint32_t position = 2 * (outputFrame - firstFrame_);
    frames_.push_back(thumbnail(frame, "F" + std::to_string(outputFrame) + "  " + std::to_string(position) +
                                           "/" + std::to_string(durationFields_)));
}

void ContactSheet::setMask(const OpImage* mask)
{
    if (mask == nullptr || mask->width <= 0 || mask->height <= 0) {
        return;
    }
    Tile tile;
    tile.width = thumbWidth_;
    tile.height = thumbHeight_;
    tile.label = "MASK";
    tile.rgb.resize(static_cast<size_t>(3) * tile.width * tile.height);
    for (int ty = 0; ty < tile.height; ++ty) {
        // Takes the nearest sample instead of averaging. Rounding down keeps the index inside the
        // mask: with 540 mask rows and 180 tile rows, the last tile row reads row 537.
        const int y = static_cast<int>(static_cast<int64_t>(ty) * mask->height / tile.height);
        for (int tx = 0; tx < tile.width; ++tx) {
            const int x = static_cast<int>(static_cast<int64_t>(tx) * mask->width / tile.width);
            // A mask of an unsupported type still gets a tile, but a black one, as maskSample
            // returns 0 for it.
            const auto v = static_cast<uint8_t>(maskSample(mask, x, y));
            uint8_t* p = tile.rgb.data() + 3 * (static_cast<size_t>(ty) * tile.width + tx);
            p[0] = p[1] = p[2] = v;
        }
    }
    extras_.push_back(std::move(tile));
}

void ContactSheet::setAnimation(const OpImage* frame, uint32_t index)
{
    // Other types must be turned away here, because the loop reads four bytes per pixel.
    if (frame == nullptr || frame->type != OP_TYPE_PIXEL32 || frame->width <= 0 || frame->height <= 0) {
        return;
    }
    Tile tile;
    tile.width = thumbWidth_;
    tile.height = thumbHeight_;
    tile.label = "ANIM " + std::to_string(index);
    tile.rgb.resize(static_cast<size_t>(3) * tile.width * tile.height);
    for (int ty = 0; ty < tile.height; ++ty) {
        const int y = static_cast<int>(static_cast<int64_t>(ty) * frame->height / tile.height);
        const uint8_t* row = host::rowPointer(frame, y);
        for (int tx = 0; tx < tile.width; ++tx) {
            const int x = static_cast<int>(static_cast<int64_t>(tx) * frame->width / tile.width);
            const Ycc v = loadPixel(row + 4 * x);
            const Rgb c = yccToRgb(v, matrix_);
            // Alpha shown over a grey checkerboard.
            const int checker = (((tx / 8) + (ty / 8)) % 2 != 0) ? 90 : 150;
            uint8_t* p = tile.rgb.data() + 3 * (static_cast<size_t>(ty) * tile.width + tx);
            // Blends straight, not premultiplied, colour: red 255 at alpha 128 over a 90 square
            // gives (32640 + 11430) / 255 = 172.
            p[0] = static_cast<uint8_t>((c.r * v.a + checker * (255 - v.a)) / 255);
            p[1] = static_cast<uint8_t>((c.g * v.a + checker * (255 - v.a)) / 255);
            p[2] = static_cast<uint8_t>((c.b * v.a + checker * (255 - v.a)) / 255);
        }
    }
    extras_.push_back(std::move(tile));
}

SheetThumbnailer::SheetThumbnailer(ContactSheet& sheet, size_t queued)
    : sheet_(sheet),
      // Copies of 2160-line frames are 33 MB each: the queue holds at most kQueueBytes of them.
      queue_(queued, kQueueBytes,
             [this](uint32_t outputFrame, const Frame& frame) { sheet_.add(outputFrame, frame); })
{
}

void SheetThumbnailer::add(uint32_t outputFrame, const Frame& frame)
{
    // Filtering first spares unwanted frames the copy and the wait. This needs no lock against the
    // queue's thread, since wants reads only picks_, which stays unchanged after construction.
    if (sheet_.wants(outputFrame)) {
        queue_.add(outputFrame, frame);  // refused after a failure, which finish() reports
    }
}

void SheetThumbnailer::finish()
{
    // Stopping comes before the failure check, so that an exception from the last queued thumbnail
    // is seen too.
    queue_.stop(false);
    if (std::exception_ptr failure = queue_.failure()) {
        std::rethrow_exception(failure);
    }
}

std::vector<uint8_t> ContactSheet::render(int& width, int& height) const
{
    const int cellW = thumbWidth_ + kMargin;
    const int cellH = thumbHeight_ + kLabelHeight + kMargin;
    // Rounds up to whole rows: 8 frames take 2 rows, 9 take 3.
    const int frameRows = (static_cast<int>(frames_.size()) + kColumns - 1) / kColumns;
    const int extraRows = (static_cast<int>(extras_.size()) + kColumns - 1) / kColumns;
    width = kMargin + kColumns * cellW;
    height = kMargin + (frameRows + extraRows) * cellH;
    // With no tiles at all, the sheet still has the height of one row.
    height = std::max(height, kMargin + cellH);
    std::vector<uint8_t> rgb(static_cast<size_t>(3) * width * height, 32);
    // Cells count from left to right, then down. Each cell includes its right and bottom margin,
    // so only the sheet's left and top margins are added here.
    auto place = [&](const Tile& tile, int cell) {
        const int left = kMargin + (cell % kColumns) * cellW;
        const int top = kMargin + (cell / kColumns) * cellH;
        for (int y = 0; y < tile.height; ++y) {
            std::copy_n(tile.rgb.data() + static_cast<size_t>(3) * tile.width * y, 3 * tile.width,
                        rgb.data() + 3 * (static_cast<size_t>(top + y) * width + left));
        }
        drawText(rgb, width, height, left, top + tile.height + 3, tile.label, kFontScale, 230, 230, 230);
    };
    for (size_t i = 0; i < frames_.size(); ++i) {
        place(frames_[i], static_cast<int>(i));
    }
    for (size_t i = 0; i < extras_.size(); ++i) {
        // The extras start on a fresh row even if the last frame row is partly empty: with 5
        // frames they begin at cell 8.
        place(extras_[i], frameRows * kColumns + static_cast<int>(i));
    }
    return rgb;
}

}  // namespace orvane::cli
