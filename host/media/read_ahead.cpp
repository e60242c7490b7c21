// Clip frames handed out as tracked host images, decoded and converted ahead on a worker
// thread while they are asked for in order.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvanehost/control.hpp"
#include "media/media_internal.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::host::media {
namespace fs = std::filesystem;

namespace {

// The frame at index converted into target (a type 1 picture of the clip's size).
bool convertFrame(FileClip& clip, uint32_t index, const PixelTarget& target, std::string* error)
{
    const AVFrame* decoded = clip.frame(index, error);
    if (!decoded) {
        return false;
    }
    if (decoded->width != target.width || decoded->height != target.height) {
        return fail(error, "frame " + std::to_string(index) + " is " + std::to_string(decoded->width) +
                               "x" + std::to_string(decoded->height) + ", the clip " +
                               std::to_string(target.width) + "x" + std::to_string(target.height));
    }
    return scaleInto(viewOf(decoded), target, error);
}

// Frames handed out as new tracked images. While frames are asked for in order, a worker thread
// decodes and converts the next ones ahead into private buffers, so that a request mostly finds
// its frame ready and only copies it. Any other request is decoded on the calling thread, as
// without the worker, and the frames decoded ahead are dropped. The clip itself is used by one
// thread at a time (clipMutex_); the frames are the same bytes whichever thread made them.
class FileClipReader final : public ClipReader {
public:
    FileClipReader(std::unique_ptr<FileClip> clip, bool readAhead)
        : clip_(std::move(clip)), count_(clip_->frameCount()), width_(clip_->width()),
          height_(clip_->height()), aspect_(clip_->aspect()), readAhead_(readAhead)
    {
    }
    ~FileClipReader() override
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) {
            worker_.join();  // a frame being decoded is finished, then dropped
        }
    }

    uint32_t frameCount() const override { return count_; }

    OpImage* frame(uint32_t index, std::string* error) override
    {
        std::lock_guard request(requestMutex_);
        return frameLocked(index, error);
    }

    ReadAheadStats readAheadStats() const override
    {
        std::lock_guard lock(mutex_);
        return stats_;
    }

    void waitForReadAhead() override
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] {
            return stop_ || !worker_.joinable() || (!busy_ && !(next_ < end_ && ready_.size() < kDepth));
        });
    }

private:
    // Frames decoded ahead of the one asked for, at most.
    static constexpr size_t kDepth = 2;

    struct Ahead {
        uint32_t index = 0;
        std::vector<uint8_t> pixels;  // packed rows of width_ type 1 pixels
    };

    size_t frameBytes() const
    {
        return static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4;
    }
    PixelTarget targetFor(std::vector<uint8_t>& pixels) const
    {
        PixelTarget target;
        target.data = pixels.data();
        target.stride = static_cast<ptrdiff_t>(width_) * 4;
        target.width = width_;
        target.height = height_;
        target.type = OP_TYPE_PIXEL32;
        return target;
    }

    OpImage* newFrameImage(uint32_t index, std::string* error)
    {
        OpImage* image = newImage(width_, height_, OP_TYPE_PIXEL32, "txGetAnimImage");
        if (!image) {
            fail(error, "frame " + std::to_string(index) + ": no image of " + std::to_string(width_) +
                            "x" + std::to_string(height_));
        }
        return image;
    }

    OpImage* frameLocked(uint32_t index, std::string* error)
    {
        if (index >= count_) {
            // The clip words the message (and the index past the end is never decoded).
            std::lock_guard clipLock(clipMutex_);
            (void)clip_->frame(index, error);
            return nullptr;
        }
        const bool sequential = last_ ? index == *last_ + 1 : index == 0;
        const std::optional<uint32_t> previous = last_;
        last_ = index;
        std::unique_lock lock(mutex_);
        // The frame handed out last, asked for again: copied from its buffer.
        if (previous && *previous == index && current_.index == index && !current_.pixels.empty()) {
            lock.unlock();
            return imageFrom(current_, error);
        }
        for (;;) {
            auto it = std::find_if(ready_.begin(), ready_.end(), [&](const Ahead& a) { return a.index == index; });
            if (it != ready_.end()) {
                // Frames before it will not be asked for in order any more.
                for (auto drop = ready_.begin(); drop != it; ++drop) {
                    spare_.push_back(std::move(drop->pixels));
                    ++stats_.dropped;
                }
                Ahead taken = std::move(*it);
                ready_.erase(ready_.begin(), it + 1);
                ++stats_.hits;
                keepAhead(index);
                spare_.push_back(std::move(current_.pixels));
                current_ = std::move(taken);
                lock.unlock();
                wake_.notify_all();
                return imageFrom(current_, error);
            }
            if (busy_ && *busy_ == index) {
                done_.wait(lock);
                continue;
            }
            break;
        }
        const bool claimed = readAhead_ && next_ == index && next_ < end_;
        if (claimed) {
            // Asked for before the worker came to it: decoded here, the worker held back until
            // it is done (so that the clip keeps decoding forward).
            next_ = end_ = index + 1;
        } else {
            dropAhead();
        }
        lock.unlock();

        OpImage* image = newFrameImage(index, error);
        if (!image) {
            return nullptr;
        }
        bool ok;
        {
            std::lock_guard clipLock(clipMutex_);
            ok = convertFrame(*clip_, index, targetOf(image), error);
        }
        if (!ok) {
            deleteImage(image);
            return nullptr;
        }
        image->aspect = aspect_;
        if (readAhead_ && (sequential || claimed)) {
            lock.lock();
            next_ = index + 1;
            keepAhead(index);
            startWorker();
            lock.unlock();
            wake_.notify_all();
        }
        return image;
    }

    OpImage* imageFrom(const Ahead& ahead, std::string* error)
    {
        OpImage* image = newFrameImage(ahead.index, error);
        if (!image) {
            return nullptr;
        }
        const size_t row = static_cast<size_t>(width_) * 4;
        for (int y = 0; y < height_; ++y) {
            std::memcpy(rowPointer(image, y), ahead.pixels.data() + row * static_cast<size_t>(y), row);
        }
        image->aspect = aspect_;
        return image;
    }

    // The worker's window after frame `index` was handed out: up to kDepth frames past it.
    // Caller holds mutex_.
    void keepAhead(uint32_t index)
    {
        end_ = static_cast<uint32_t>(
            std::min<uint64_t>({count_, uint64_t{index} + 1 + kDepth, uint64_t{stopAt_}}));
    }

    // Forgets every frame decoded ahead; one being decoded is dropped when it is done.
    // Caller holds mutex_.
    void dropAhead()
    {
        for (Ahead& a : ready_) {
            spare_.push_back(std::move(a.pixels));
            ++stats_.dropped;
        }
        ready_.clear();
        ++generation_;
        next_ = end_ = 0;
        stopAt_ = std::numeric_limits<uint32_t>::max();
    }

    // Caller holds mutex_.
    void startWorker()
    {
        if (worker_.joinable() || stop_ || workerFailed_) {
            return;
        }
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::exception&) {
            workerFailed_ = true;  // no thread: every frame is decoded on request
            readAhead_ = false;
            dropAhead();
        }
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            idle_.notify_all();
            wake_.wait(lock, [&] { return stop_ || (next_ < end_ && ready_.size() < kDepth); });
            if (stop_) {
                return;
            }
            const uint32_t index = next_++;
            const uint64_t generation = generation_;
            std::vector<uint8_t> pixels;
            if (!spare_.empty()) {
                pixels = std::move(spare_.back());
                spare_.pop_back();
            }
            busy_ = index;
            lock.unlock();

            bool ok = false;
            try {
                pixels.resize(frameBytes());
                std::string ignored;
                std::lock_guard clipLock(clipMutex_);
                ok = convertFrame(*clip_, index, targetFor(pixels), &ignored);
            } catch (const std::exception&) {
                ok = false;  // no memory for the buffer: the frame is decoded on request
            }

            lock.lock();
            busy_.reset();
            if (generation != generation_ || stop_) {
                spare_.push_back(std::move(pixels));
                ++stats_.dropped;
            } else if (!ok) {
                // The request decodes it again and reports why; nothing at or past it is read
                // ahead until access starts somewhere else.
                spare_.push_back(std::move(pixels));
                stopAt_ = end_ = index;
            } else {
                ready_.push_back(Ahead{index, std::move(pixels)});
                ++stats_.decodedAhead;
            }
            while (spare_.size() > kDepth + 1) {
                spare_.pop_back();
            }
            done_.notify_all();
        }
    }

    std::mutex requestMutex_;  // one request at a time
    std::mutex clipMutex_;     // the clip's decoder, one user at a time
    std::unique_ptr<FileClip> clip_;
    const uint32_t count_;
    const int width_;
    const int height_;
    const int16_t aspect_;
    std::optional<uint32_t> last_;  // the frame asked for last (request side)

    mutable std::mutex mutex_;  // everything below
    std::condition_variable wake_;  // the worker: work or stop
    std::condition_variable done_;  // requests: a frame is done
    std::condition_variable idle_;  // waitForReadAhead
    bool readAhead_;
    bool stop_ = false;
    bool workerFailed_ = false;
    std::thread worker_;
    std::deque<Ahead> ready_;             // decoded ahead, in order
    std::vector<std::vector<uint8_t>> spare_;  // buffers for reuse
    Ahead current_;                       // the frame handed out last
    std::optional<uint32_t> busy_;        // what the worker decodes now
    uint32_t next_ = 0;  // the next frame the worker takes, while next_ < end_
    uint32_t end_ = 0;
    uint32_t stopAt_ = std::numeric_limits<uint32_t>::max();  // a frame that failed ahead
    uint64_t generation_ = 0;  // counts dropAhead calls
    ReadAheadStats stats_;
};

}  // namespace
std::unique_ptr<ClipReader> openFileClip(const MediaFile& file, std::string* error, bool readAhead)
{
    auto clip = FileClip::open(file, error);
    if (!clip) {
        return nullptr;
    }
    // Frames are handed out at the clip's size. When the stream layout does not give it (its
    // reader could not decode a damaged first frame), the first frame is decoded now: it gives
    // the size, or the reason why the clip cannot be read.
    if (clip->width() < 1 || clip->height() < 1) {
        if (!clip->frame(0, error)) {
            return nullptr;
        }
        if (clip->width() < 1 || clip->height() < 1) {
            fail(error, file.name + ": the picture has no size");
            return nullptr;
        }
    }
    return std::make_unique<FileClipReader>(std::move(clip), readAhead);
}

std::unique_ptr<ClipReader> openFileClip(const fs::path& file, std::string* error, bool readAhead)
{
    auto medium = openMediaFile(file, error);
    return medium ? openFileClip(*medium, error, readAhead) : nullptr;
}

}  // namespace orvane::host::media
