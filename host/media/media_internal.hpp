// Private to host/media: stored images, the memory pool's look-ups, and the clip readers
// behind txOpenAnim.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/oplib.h"

namespace orvane::host::media {

// A private, untracked copy of an image: packed rows of width * pixelBytes(type) bytes.
struct StoredImage {
    int width = 0;
    int height = 0;
    int32_t type = 0;
    int16_t aspect = 1000;
    std::vector<uint8_t> pixels;
};
StoredImage storeImage(const OpImage* image);
// A new tracked image (newImage) holding a copy of the stored one, its aspect included; null
// when it cannot be allocated.
OpImage* imageFromStored(const StoredImage& stored);

using StoredClip = std::vector<StoredImage>;
std::shared_ptr<const StoredImage> memoryStill(std::string_view poolPath);
std::shared_ptr<const StoredClip> memoryClip(std::string_view poolPath);

// An opened clip: frames on request as new tracked type 1 images of the clip's own size.
class ClipReader {
public:
    virtual ~ClipReader() = default;
    virtual uint32_t frameCount() const = 0;
    // Null (with a message) when the frame cannot be produced or lies past the end.
    virtual OpImage* frame(uint32_t index, std::string* error) = 0;
};
std::unique_ptr<ClipReader> openMemoryClip(std::shared_ptr<const StoredClip> clip);

}  // namespace orvane::host::media

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace orvane::host::media {

// A picture in one of FFmpeg's pixel formats, as planes.
struct PlaneView {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    const uint8_t* data[4] = {};
    int linesize[4] = {};
    int width = 0;
    int height = 0;
    // Full-range samples (0..255) rather than video range; RGB and grey pictures are full range.
    bool fullRange = false;
};

// Resamples a picture into a host image of types 1, 3 or 8, converting its pixels: colour
// becomes video-range Y/Cb/Cr with alpha (opaque when the picture has none), grey keeps its
// full range. False with a message on failure; the image's pixels are then unspecified.
bool scaleInto(const PlaneView& source, OpImage* destination, std::string* error);
// The same with a host image as the source (what txOpScale does).
bool scaleImage(const OpImage* source, OpImage* destination, std::string* error);

}  // namespace orvane::host::media

namespace orvane::host::media {

// A still image file decoded with FFmpeg: 16-bit grey as type 8, 8-bit grey as type 3, anything
// else as type 1. Null with a message (naming the file and FFmpeg's error) on failure.
OpImage* decodeStillFile(const std::filesystem::path& file, std::string* error);
// A clip file opened with FFmpeg; null with a message on failure.
std::unique_ptr<ClipReader> openFileClip(const std::filesystem::path& file, std::string* error);

}  // namespace orvane::host::media
