// Private to the host: one line about a pool medium, for the terminal chooser's preview.
#pragma once

#include <string>
#include <string_view>

namespace orvane::host::media {

// "clip  1920x1080  yuv420p  h264  2.00 s  50 frames" or "still image  64x36  gray16be  png";
// when the medium cannot be read, what went wrong ("cannot open: ..."). The file is opened and
// read as every medium is (MediaInput): beneath the pool root, alone, FFmpeg's log through the
// host's log.
std::string describeMedium(std::string_view poolPath, bool clip);

}  // namespace orvane::host::media
