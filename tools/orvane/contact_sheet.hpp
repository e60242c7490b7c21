// The contact sheet: a PNG grid of frames taken across the transition, each labelled with its
// frame number and field position, plus the wipe mask and one animation frame, so a user sees
// the transition without playing the video.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/oplib.h"
#include "orvane/frame.hpp"
#include "orvane/frame_queue.hpp"

namespace orvane::cli {

class ContactSheet {
public:
    // transitionFrames frames of the transition start at output frame firstFrame; pixelAspect in
    // thousandths (1000 square).
    ContactSheet(uint32_t firstFrame, uint32_t transitionFrames, uint32_t durationFields,
                 int frameWidth, int frameHeight, int16_t pixelAspect);

    // True for the output frames the sheet shows.
    bool wants(uint32_t outputFrame) const;
    void add(uint32_t outputFrame, const Frame& frame);
    // The mask (type 8, 3 or 1) and one animation frame (type 1, alpha shown over a checkerboard),
    // either may be null; the images stay the caller's.
    void setMask(const OpImage* mask);
    void setAnimation(const OpImage* frame, uint32_t index);

    // The sheet as RGB pixels, and its size.
    std::vector<uint8_t> render(int& width, int& height) const;

private:
    struct Tile {
        std::vector<uint8_t> rgb;  // thumbW x thumbH x 3
        int width = 0;
        int height = 0;
        std::string label;
    };
    Tile thumbnail(const Frame& frame, const std::string& label) const;

    uint32_t firstFrame_;
    uint32_t durationFields_;
    ColourMatrix matrix_;  // of the frames and the animation frame (the format's)
    int thumbWidth_;
    int thumbHeight_;
    std::vector<uint32_t> picks_;  // output frames to show
    std::vector<Tile> frames_;
    std::vector<Tile> extras_;
};

// Makes a sheet's thumbnails on a thread of its own, so that the render only copies the frames
// the sheet shows: add() copies a wanted frame into a short queue (waiting while `queued` copies
// are there, or fewer where they would pass 32 MB: one at 2160 lines) and returns; the thread
// hands them to the sheet in their order. finish() waits for the queue and rethrows what the
// thread threw; only after it may the sheet be used again.
// Destroyed unfinished, it drops the queue and waits for the thumbnail being made. The thread
// starts with the first wanted frame, so a render whose sheet shows none starts none.
class SheetThumbnailer {
public:
    explicit SheetThumbnailer(ContactSheet& sheet, size_t queued = 2);

    void add(uint32_t outputFrame, const Frame& frame);
    void finish();

private:
    ContactSheet& sheet_;
    FrameQueue queue_;  // last, so that its thread ends before the sheet goes
};

// Draws text in the built-in 5x7 font (digits, '/', '%', ' ', and A F I K M N S) into RGB pixels
// at (x, y) with a pixel scale; characters outside the font are drawn as blanks.
void drawText(std::vector<uint8_t>& rgb, int width, int height, int x, int y, const std::string& text,
              int scale, uint8_t r, uint8_t g, uint8_t b);

}  // namespace orvane::cli
