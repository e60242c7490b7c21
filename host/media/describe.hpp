// Private to the host: what a pool medium is, as one line for the terminal chooser's preview
// and as the fields of MediumInfo.
#pragma once

#include <string>
#include <string_view>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "orvanehost/pool.hpp"

namespace orvane::host::media {

// "clip  1920x1080  yuv420p  h264  2.00 s  50 frames" or "still image  64x36  gray16be  png";
// when the medium cannot be read, what went wrong ("cannot open: ..."). The file is opened and
// read as every medium is (MediaInput): beneath the pool root, alone, FFmpeg's log through the
// host's log.
std::string describeMedium(std::string_view poolPath, bool clip);

// The pixel fields of `info` (pixelFormat, grey, rgb, alpha, bitsPerComponent) for a picture
// stored in `format`.
void describePixels(MediumInfo& info, AVPixelFormat format);

}  // namespace orvane::host::media
