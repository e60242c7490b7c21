// Field sources backed by media files: frames decoded with FFmpeg, scaled to the video
// format's frame, and split into the format's two fields.
#include <cstring>
#include <mutex>

#include "orvanehost/control.hpp"
#include "media/media_internal.hpp"
#include "orvanehost/pool.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::host {
namespace {

// Serves single fields of a media file by decoding a frame, scaling it to the format's full frame
// and copying out every second row. The factory checks the format before it opens the file, and
// the field arithmetic relies on that check. One scaled frame is kept between calls, so the two
// fields of a frame cost one decode when asked for in succession. A mutex guards the clip and that
// kept frame together.
class FileFieldSource final : public ClipFieldSource {
public:
    FileFieldSource(std::unique_ptr<media::FileClip> clip, const VideoFormat& format,
                    bool topFieldFirst)
        : clip_(std::move(clip)), format_(format), topFieldFirst_(topFieldFirst),
          frame_(static_cast<size_t>(format.width) * static_cast<size_t>(format.frameHeight) * 4)
    {
    }

    uint32_t frameCount() const override { return clip_->isStill() ? 1 : clip_->frameCount(); }
    bool isStill() const override { return clip_->isStill(); }

    OpImage* field(uint32_t position) override
    {
        // Held until the rows are copied, not just while loading, since another caller could
        // otherwise replace the kept frame halfway through the copy.
        std::lock_guard lock(mutex_);
        // Positions count fields, so position 7 is the second field of frame 3. A still stays on
        // frame 0, but its parity still alternates with the position.
        const uint32_t frame = clip_->isStill() ? 0 : position / 2;
        const bool second = (position & 1u) != 0;
        std::string error;
        if (!loadFrame(frame, &error)) {
            hostLog(4, "field source: field " + std::to_string(position) + ": " + error);
            return nullptr;
        }
        const int fieldHeight = format_.frameHeight / 2;
        OpImage* image = newImage(format_.width, fieldHeight, OP_TYPE_PIXEL32, "clip field");
        if (!image) {
            hostLog(4, "field source: no image for field " + std::to_string(position));
            return nullptr;
        }
        // The first field of a top-field-first frame holds rows 0, 2, 4...; of a
        // bottom-field-first frame rows 1, 3, 5...
        const int parity = (second == topFieldFirst_) ? 1 : 0;
        const size_t rowBytes = static_cast<size_t>(format_.width) * 4;
        // The frame height is even, so the last row read, 2 x (fieldHeight - 1) + 1, is at most
        // the frame's last row.
        for (int y = 0; y < fieldHeight; ++y) {
            std::memcpy(rowPointer(image, y),
                        frame_.data() + rowBytes * static_cast<size_t>(2 * y + parity), rowBytes);
        }
        image->aspect = format_.aspect;
        return image;
    }

private:
    bool loadFrame(uint32_t index, std::string* error)
    {
        if (loaded_ && loadedIndex_ == index) {
            return true;
        }
        // Cleared before decoding because scaling overwrites the kept frame. After a failure the
        // old index must not match, or a partly written picture could be served as that frame.
        loaded_ = false;
        const AVFrame* decoded = clip_->frame(index, error);
        if (!decoded) {
            return false;
        }
        media::PixelTarget target;
        target.data = frame_.data();
        target.stride = static_cast<ptrdiff_t>(format_.width) * 4;
        target.width = format_.width;
        target.height = format_.frameHeight;
        target.type = OP_TYPE_PIXEL32;
        // Set explicitly because scaleInto would otherwise use formatColour(), which follows the
        // host's current field geometry instead of this source's own format.
        target.colour = media::colourOfFrameHeight(format_.frameHeight);
        if (!media::scaleInto(media::viewOf(decoded), target, error)) {
            return false;
        }
        loaded_ = true;
        loadedIndex_ = index;
        return true;
    }

    std::mutex mutex_;
    std::unique_ptr<media::FileClip> clip_;
    VideoFormat format_;
    bool topFieldFirst_;
    std::vector<uint8_t> frame_;  // the current frame at the format's size, packed type 1
    // A separate flag is needed because index 0 is a real frame and cannot stand for "nothing
    // loaded".
    bool loaded_ = false;
    uint32_t loadedIndex_ = 0;
};

}  // namespace

std::shared_ptr<ClipFieldSource> makeClipFieldSource(const std::filesystem::path& file,
                                                     const VideoFormat& format,
                                                     bool topFieldFirst, std::string* error)
{
    // An odd height would leave the two fields with unequal row counts, and below 2 rows a field
    // would be empty.
    if (format.width < 1 || format.frameHeight < 2 || format.frameHeight % 2 != 0 ||
        format.width > 32767 || format.frameHeight > 32767) {
        if (error) {
            *error = "video format " + format.name + ": bad frame size " +
                     std::to_string(format.width) + "x" + std::to_string(format.frameHeight);
        }
        return nullptr;
    }
    // Exactly the file named: opened once, and read as one file whatever it holds.
    auto clip = media::FileClip::open(file, error);
    if (!clip) {
        return nullptr;
    }
    return std::make_shared<FileFieldSource>(std::move(clip), format, topFieldFirst);
}

}  // namespace orvane::host
