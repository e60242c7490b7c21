/*
 * Draws two moving test clips one field at a time, straight into 4-byte pixels. A BuiltinSource
 * turns a position into a field index and parity, and drawBuiltinField picks the clip; the drawing
 * then takes its colours from a shared palette and its geometry from ClipA or ClipB. Nothing
 * carries over from one field to the next, so fields can be drawn in any order. Each picture has a
 * plain per-pixel form and a run-filling form, and a change to one must be made in the other for
 * their bytes to agree.
 */
#include "orvane/clips.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "orvane/pixels.hpp"

namespace orvane::cli {

namespace {

// The number of entries is also the number of stripes in a cycle: the stripe loop's length and the
// band arithmetic both take it from size().
constexpr std::array<Rgb, 6> kWarm{{{230, 40, 30}, {250, 140, 20}, {245, 220, 40},
                                    {200, 30, 120}, {255, 110, 80}, {170, 60, 20}}};
constexpr Rgb kCoolA{20, 70, 200};
constexpr Rgb kCoolB{30, 190, 150};

// The colours converted once per matrix, so that drawing only copies ready values.
struct Palette {
    std::array<Ycc, kWarm.size()> warm{};
    Ycc white{};
    // The pair ending in 2 is darker and colours the lower half of clip B.
    Ycc coolA{}, coolB{}, coolA2{}, coolB2{};
    Ycc magenta{};
    explicit Palette(ColourMatrix m)
    {
        for (size_t i = 0; i < kWarm.size(); ++i) {
            warm[i] = rgbToYcc(kWarm[i], m);
        }
        white = rgbToYcc({250, 250, 250}, m);
        coolA = rgbToYcc(kCoolA, m);
        coolB = rgbToYcc(kCoolB, m);
        coolA2 = rgbToYcc({10, 30, 110}, m);
        coolB2 = rgbToYcc({15, 100, 80}, m);
        magenta = rgbToYcc({220, 30, 220}, m);
    }
};

// The clips' colours in the matrix of a format of this frame height.
const Palette& palette(int frameHeight)
{
    // Built on first use and constant afterwards, so the parallel row loops can share them without
    // locking.
    static const Palette bt601(ColourMatrix::Bt601);
    static const Palette bt709(ColourMatrix::Bt709);
    return matrixOfFrameHeight(frameHeight) == ColourMatrix::Bt709 ? bt709 : bt601;
}

// Distance a point travels along a loop of `length` pixels at `speed` pixels per field.
int travel(uint32_t fieldIndex, int speed, int length)
{
    // The product is taken in 64 bits because a large field index times the speed could overflow
    // 32. The result lies in [0, length): field 500 at speed 4 on a loop of 640 gives 2000 % 640 =
    // 80.
    return static_cast<int>((static_cast<uint64_t>(fieldIndex) * static_cast<uint64_t>(speed)) %
                            static_cast<uint64_t>(std::max(length, 1)));
}

// Where clip A's stripes and disc are in field f of a frame width x frameHeight.
struct ClipA {
    // Members are initialised in the order they are declared, and shift needs period just as cx
    // needs radius, so that order must stay. At 720 x 576 the period is 60, the radius 96, and cx
    // runs from -96 to 815 in steps of 7, which lets the disc slide in at the left edge and out at
    // the right before it wraps.
    ClipA(uint32_t f, int width, int frameHeight)
        : period(std::max(8, width / 12)),
          shift(travel(f, std::max(1, width / 160), period * static_cast<int>(kWarm.size()))),
          radius(std::max(4, frameHeight / 6)),
          cx(travel(f, std::max(1, width / 100), width + 2 * radius) - radius),
          cy(frameHeight / 2)
    {
    }
    int period, shift, radius, cx, cy;
};

// Where clip B's cells and bar are in field f of a frame width x frameHeight.
struct ClipB {
    // Here too the declaration order matters: scroll uses cell and barX uses barWidth. The scroll
    // loop is two cells long, one full light and dark cycle, so its wrap does not show. At 720 x
    // 576 the bar is 45 wide and moves left from 720, just outside the frame, to no further than
    // -44.
    ClipB(uint32_t f, int width, int frameHeight)
        : cell(std::max(8, frameHeight / 9)),
          scroll(travel(f, std::max(1, frameHeight / 120), 2 * cell)),
          barWidth(std::max(4, width / 16)),
          barX(width - travel(f, std::max(1, width / 120), width + barWidth))
    {
    }
    int cell, scroll, barWidth, barX;
};

// The plain per-pixel forms, which say what the clips are; the drawing below fills the same
// bytes run by run.
void drawAPlain(uint32_t f, int parity, int frameHeight, OpImage* image)
{
    const Palette& pal = palette(frameHeight);
    const int width = image->width;
    const ClipA at(f, width, frameHeight);
    const int period = at.period, shift = at.shift, radius = at.radius, cx = at.cx, cy = at.cy;
    // Rows are independent: drawn in parallel.
#pragma omp parallel for schedule(static)
    for (int r = 0; r < image->height; ++r) {
        const int y = 2 * r + parity;
        uint8_t* row = host::rowPointer(image, r);
        for (int x = 0; x < width; ++x) {
            const int dx = x - cx;
            const int dy = y - cy;
            Ycc v;
            if (dx * dx + dy * dy <= radius * radius) {
                v = pal.white;
            } else {
                // shift is less than period * 6, so adding that whole cycle keeps the dividend
                // positive without changing the band. With period 60 and shift 4, the pixel at 0,
                // 0 gives 356 / 60 = 5, the last colour.
                const int band = ((x + y + period * static_cast<int>(kWarm.size()) - shift) / period) %
                                 static_cast<int>(kWarm.size());
                v = pal.warm[static_cast<size_t>(band)];
            }
            storePixel(row + 4 * x, v);
        }
    }
}

void drawBPlain(uint32_t f, int parity, int frameHeight, OpImage* image)
{
    const Palette& pal = palette(frameHeight);
    const int width = image->width;
    const ClipB at(f, width, frameHeight);
    const int cell = at.cell, scroll = at.scroll, barWidth = at.barWidth, barX = at.barX;
#pragma omp parallel for schedule(static)
    for (int r = 0; r < image->height; ++r) {
        const int y = 2 * r + parity;
        uint8_t* row = host::rowPointer(image, r);
        const bool lowerHalf = y >= frameHeight / 2;
        for (int x = 0; x < width; ++x) {
            Ycc v;
            if (x >= barX && x < barX + barWidth) {
                v = pal.magenta;
            } else {
                // Adding two cells keeps the dividend positive, as scroll is below 2 * cell, and
                // leaves odd and even unchanged.
                const bool odd = (((y - scroll + 2 * cell) / cell) + (x / cell)) % 2 != 0;
                v = odd ? (lowerHalf ? pal.coolB2 : pal.coolB) : (lowerHalf ? pal.coolA2 : pal.coolA);
            }
            storePixel(row + 4 * x, v);
        }
    }
}

// Pixels [x0, x1) of a row (clipped to [0, width)) set to v.
void fillRun(uint8_t* row, int x0, int x1, int width, Ycc v)
{
    // Callers pass runs that overhang the row, such as a disc partly outside the frame; clipping
    // here keeps the writes within it, and a run wholly outside draws nothing.
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width);
    if (x0 >= x1) {
        return;
    }
    uint8_t pixel[4];
    storePixel(pixel, v);
    uint32_t word;
    std::memcpy(&word, pixel, sizeof word);
    // Four pixels a store while four are left.
    uint8_t four[16];
    for (int i = 0; i < 4; ++i) {
        std::memcpy(four + 4 * i, &word, sizeof word);
    }
    uint8_t* p = row + 4 * static_cast<ptrdiff_t>(x0);
    uint8_t* const end = row + 4 * static_cast<ptrdiff_t>(x1);
    // A run of 10 pixels takes two 16-byte stores here and two single pixels below.
    for (; end - p >= 16; p += 16) {
        std::memcpy(p, four, sizeof four);
    }
    for (; p < end; p += 4) {
        std::memcpy(p, &word, sizeof word);
    }
}

// The largest h >= 0 with h * h <= n (n >= 0).
int squareRootFloor(int n)
{
    // The floating-point root is only a first guess; the loops settle it in integers, so 15 gives
    // 3 and 16 gives 4. An answer off by one would make the disc's edge differ from the plain
    // form.
    int h = static_cast<int>(std::sqrt(static_cast<double>(n)));
    while (h > 0 && h * h > n) {
        --h;
    }
    while ((h + 1) * (h + 1) <= n) {
        ++h;
    }
    return h;
}

// Finds where each stripe ends instead of testing every pixel, then lays the disc over the
// stripes, so the disc must be filled last.
void drawA(uint32_t f, int parity, int frameHeight, OpImage* image)
{
    const Palette& pal = palette(frameHeight);
    const int width = image->width;
    const int bands = static_cast<int>(kWarm.size());
    const ClipA at(f, width, frameHeight);
    const int period = at.period, shift = at.shift, radius = at.radius, cx = at.cx, cy = at.cy;
#pragma omp parallel for schedule(static)
    for (int r = 0; r < image->height; ++r) {
        const int y = 2 * r + parity;
        uint8_t* row = host::rowPointer(image, r);
        // The stripes: band ((x + k) / period) mod 6 along the row, k >= 0.
        const int k = y + period * bands - shift;
        for (int x = 0; x < width;) {
            // The first column of the next band. With period 60 and k 356, x = 0 gives 60 - 56 =
            // 4: columns 0 to 3 take band 5, and from column 4 on 360 / 60 wraps to band 0.
            const int next = x + period - (x + k) % period;
            fillRun(row, x, next, width, pal.warm[static_cast<size_t>(((x + k) / period) % bands)]);
            x = next;
        }
        // The disc: the columns with dx * dx <= radius * radius - dy * dy.
        const int dy = y - cy;
        // Negative when the row misses the disc. At dy = 0 and radius 96 it is 9216, so half is 96
        // and the run covers 193 columns, both ends included; at dy = 96 it is 0 and one column
        // remains.
        const int room = radius * radius - dy * dy;
        if (room >= 0) {
            const int half = squareRootFloor(room);
            fillRun(row, cx - half, cx + half + 1, width, pal.white);
        }
    }
}

void drawB(uint32_t f, int parity, int frameHeight, OpImage* image)
{
    const Palette& pal = palette(frameHeight);
    const int width = image->width;
    const ClipB at(f, width, frameHeight);
    const int cell = at.cell, scroll = at.scroll, barWidth = at.barWidth, barX = at.barX;
#pragma omp parallel for schedule(static)
    for (int r = 0; r < image->height; ++r) {
        const int y = 2 * r + parity;
        uint8_t* row = host::rowPointer(image, r);
        const bool lowerHalf = y >= frameHeight / 2;
        const int rowCell = (y - scroll + 2 * cell) / cell;
        // x moves a whole cell at a time, so the colour holds for the entire run. The last cell
        // may overhang the row and is clipped by fillRun.
        for (int x = 0; x < width; x += cell) {
            const bool odd = (rowCell + x / cell) % 2 != 0;
            fillRun(row, x, x + cell, width, odd ? (lowerHalf ? pal.coolB2 : pal.coolB) : (lowerHalf ? pal.coolA2 : pal.coolA));
        }
        // Filled after the cells so that it covers them, matching the plain form, which tests for
        // the bar first.
        fillRun(row, barX, barX + barWidth, width, pal.magenta);
    }
}

class BuiltinSource final : public host::FieldSource {
public:
    BuiltinSource(BuiltinClip clip, uint32_t offset, bool tff) : clip_(clip), offset_(offset), tff_(tff) {}

    OpImage* field(uint32_t position) override
    {
        OpImage* image = host::newImage(host::fieldWidth(), host::fieldHeight(), OP_TYPE_PIXEL32);
        if (image == nullptr) {
            return nullptr;
        }
        // Picture and parity both come from the shifted index, so an odd offset moves the two
        // together. The frame height passed on is twice the field's, which also selects the colour
        // matrix.
        const uint32_t index = position + offset_;
        drawBuiltinField(clip_, index, frameParityOf(index, tff_), 2 * image->height, image);
        return image;
    }

private:
    BuiltinClip clip_;
    uint32_t offset_;
    bool tff_;
};

}  // namespace

void drawBuiltinField(BuiltinClip clip, uint32_t fieldIndex, int frameParity, int frameHeight,
                      OpImage* image)
{
    if (clip == BuiltinClip::A) {
        drawA(fieldIndex, frameParity, frameHeight, image);
    } else {
        drawB(fieldIndex, frameParity, frameHeight, image);
    }
}

// Takes the same arguments as drawBuiltinField, so the two can be compared byte for byte on any
// field.
void drawBuiltinFieldPlain(BuiltinClip clip, uint32_t fieldIndex, int frameParity, int frameHeight,
                           OpImage* image)
{
    if (clip == BuiltinClip::A) {
        drawAPlain(fieldIndex, frameParity, frameHeight, image);
    } else {
        drawBPlain(fieldIndex, frameParity, frameHeight, image);
    }
}

std::shared_ptr<host::FieldSource> makeBuiltinSource(BuiltinClip clip, uint32_t offset,
                                                     bool topFieldFirst)
{
    return std::make_shared<BuiltinSource>(clip, offset, topFieldFirst);
}

}  // namespace orvane::cli
