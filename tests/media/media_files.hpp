// Test media made on the spot with FFmpeg's encoders: small clips and pictures with known
// pixels, written into a temporary folder that the test removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "orvanehost/pool.hpp"
#include "support/host_fixture.hpp"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace orvane::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ClipRecipe {
    const char* container = "matroska";  // a muxer name: "mp4", "matroska", "nut", ...
    AVCodecID codec = AV_CODEC_ID_FFV1;
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV444P;
    int width = 64;
    int height = 36;
    int frames = 10;
    AVRational sampleAspect{1, 1};
    int gopSize = 0;   // 0: the encoder's default
    int bFrames = 0;
    // Give every packet its duration (one frame). Without durations an MP4 ends its edit list
    // at the start of the last frame, which readers then drop.
    bool packetDurations = true;
    // The colour tags the clip's stream carries (unspecified: none).
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// Fills frame (already allocated in the clip's pixel format) with picture number index.
using DrawFrame = std::function<void(AVFrame* frame, int index)>;

// Writes a clip; false (with a gtest failure naming the step) when FFmpeg refuses.
bool writeClip(const std::filesystem::path& file, const ClipRecipe& recipe, const DrawFrame& draw);
// Writes one picture with an image encoder (PNG, TIFF, MJPEG...) in pixelFormat.
bool writePicture(const std::filesystem::path& file, AVCodecID codec, int width, int height,
                  AVPixelFormat pixelFormat, const std::function<void(AVFrame* frame)>& draw);
// The same with the PNG encoder (gray8, gray16be, rgba, rgb24...).
bool writePng(const std::filesystem::path& file, int width, int height, AVPixelFormat pixelFormat,
              const std::function<void(AVFrame* frame)>& draw);
// Writes bytes as they are.
void writeBytes(const std::filesystem::path& file, const std::string& bytes);
// A file's bytes as they are; empty when it cannot be read.
std::string readBytes(const std::filesystem::path& file);

// Fills the planes of a planar YUV(A) frame: luma, chroma and alpha from functions of (x, y).
void fillPlanar(AVFrame* f, const std::function<uint8_t(int, int)>& luma, uint8_t chroma,
                const std::function<uint8_t(int, int)>& alpha = nullptr);

// Clips whose frames are stored out of presentation order (B-frames) with several key frames
// (every 8 frames): frame i is a flat grey of luma 30 + 4 i, so a wrong frame shows.
struct ReorderedClip {
    const char* name;
    const char* container;
    AVCodecID codec;
};
inline constexpr ReorderedClip kReordered[] = {
    {"mpeg2.mp4", "mp4", AV_CODEC_ID_MPEG2VIDEO},
    {"mpeg4.mkv", "matroska", AV_CODEC_ID_MPEG4},
    {"mpeg2.ts", "mpegts", AV_CODEC_ID_MPEG2VIDEO},
};
inline constexpr int kReorderedFrames = 40;
bool writeReordered(const std::filesystem::path& file, const ReorderedClip& clip);

// The pixel (x, y) of a type 1 image as its four bytes.
struct HostPixel {
    uint8_t alpha, cr, cb, y;
};
HostPixel hostPixel(const OpImage* image, int x, int y);
uint16_t grey16At(const OpImage* image, int x, int y);

// Fixture for media tests: the host fixture, whose resetHost before and after each test gives
// it a fresh media pool (default root, no mounts, no memory media).
class MediaTest : public HostTest {};

// Whether some captured host log record contains every one of the texts.
bool loggedAll(std::initializer_list<std::string> texts);
// Every captured log message, one per line (for failure messages).
std::string logText();

}  // namespace orvane::test
