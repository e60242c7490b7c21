// Clip frames handed out as tracked host images, decoded and converted ahead on worker threads:
// a reader of its own (openFileClip), whose requests take the images as they are, or one decode
// shared by every reader of the file (openSharedClip), whose requests take images over the
// frames' pixels.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ffutil/ffmpeg.hpp"
#include "orvanehost/control.hpp"
#include "core/core_internal.hpp"
#include "media/media_internal.hpp"
#include "platform/read_file.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::host::media {
namespace fs = std::filesystem;

namespace {

// A decoded frame converted into target (a type 1 picture of the clip's size).
bool convertDecoded(const AVFrame* decoded, uint32_t index, const PixelTarget& target, std::string* error)
{
    if (decoded->width != target.width || decoded->height != target.height) {
        return fail(error, "frame " + std::to_string(index) + " is " + std::to_string(decoded->width) +
                               "x" + std::to_string(decoded->height) + ", the clip " +
                               std::to_string(target.width) + "x" + std::to_string(target.height));
    }
    return scaleInto(viewOf(decoded), target, error);
}

// The frame at index converted into target.
bool convertFrame(FileClip& clip, uint32_t index, const PixelTarget& target, std::string* error)
{
    const AVFrame* decoded = clip.frame(index, error);
    return decoded && convertDecoded(decoded, index, target, error);
}

// Turns on one decoder for several workers, taken in the order they were handed out (the
// order of the frames the workers took). The owner's mutex guards the counts.
class DecoderTurns {
public:
    // The next turn to hand out; the owner's mutex held.
    uint64_t handOut() { return handedOut_++; }
    // Waits for `turn` under `lock`, a lock of the owner's mutex. Every turn handed out is
    // taken, so this waits only for the workers holding the turns before.
    void await(std::unique_lock<std::mutex>& lock, uint64_t turn)
    {
        passed_.wait(lock, [&] { return current_ == turn; });
    }
    // Passes the turn on when it goes out of scope, however the turn ends (an exception
    // included): a turn kept would keep the other workers waiting for ever.
    class Passing {
    public:
        Passing(DecoderTurns& turns, std::mutex& mutex) : turns_(turns), mutex_(mutex) {}
        Passing(const Passing&) = delete;
        Passing& operator=(const Passing&) = delete;
        ~Passing()
        {
            {
                std::lock_guard lock(mutex_);
                ++turns_.current_;
            }
            turns_.passed_.notify_all();
        }

    private:
        DecoderTurns& turns_;
        std::mutex& mutex_;
    };

private:
    std::condition_variable passed_;
    uint64_t handedOut_ = 0;
    uint64_t current_ = 0;  // the turn being taken
};

// Frames handed out as new tracked images. From the open on, a worker thread decodes and
// converts the frames the plan says will be asked for (by default every frame in order) into
// host images of their own, at most kDepth ahead, so that a request mostly finds its frame ready
// and takes that image as it is. Where several workers share the work (kWorkers), frames are
// decoded one at a time and in the plan's order, and each is converted by the worker that
// decoded it while another decodes the next. A request off the plan is decoded on the calling thread, as
// without the worker: the frames decoded ahead are dropped, and reading ahead goes on after the
// request's place in the plan (or waits, when the plan never asks for it). The clip itself is
// used by one thread at a time (clipMutex_); the frames are the same bytes whichever thread
// made them.
class FileClipReader final : public ClipReader {
public:
    FileClipReader(std::unique_ptr<FileClip> clip, bool readAhead, const ClipPlan& plan)
        : clip_(std::move(clip)), count_(clip_->frameCount()), width_(clip_->width()),
          height_(clip_->height()), aspect_(clip_->aspect()), format_(clip_->pixelFormat()), readAhead_(readAhead)
    {
        if (plan) {
            plan_ = plan(count_);
        }
        if (readAhead_) {
            std::lock_guard lock(mutex_);
            startWorker();
        }
    }
    ~FileClipReader() override
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();  // a frame being decoded is finished, then dropped
        }
        for (Ready& r : ready_) {
            deleteImage(r.image);
        }
    }

    uint32_t frameCount() const override { return count_; }
    std::optional<StoredPictures> storedPictures() const override
    {
        return StoredPictures{width_, height_, format_};
    }

    OpImage* frame(uint32_t index, std::string* error) override
    {
        std::lock_guard request(requestMutex_);
        return frameLocked(index, error);
    }

    void planRequests(std::vector<uint32_t> frames) override
    {
        std::vector<OpImage*> dropped;
        {
            std::lock_guard lock(mutex_);
            // What was decoded for the old plan stays when the new one asks for the same frames
            // at the same places (a clip opened before its transition, read in order).
            auto same = [&](size_t pos, uint32_t frame) {
                return pos < frames.size() && frames[pos] == frame;
            };
            bool keep = true;
            for (const Busy& b : busy_) {
                keep = keep && same(b.pos, b.frame);
            }
            for (const Ready& r : ready_) {
                keep = keep && same(r.pos, r.frame);
            }
            plan_ = std::move(frames);
            paused_ = false;
            if (!keep) {
                dropReadyLocked(dropped);
                cursor_ = consumed_;
            }
        }
        wake_.notify_all();
        for (OpImage* image : dropped) {
            deleteImage(image);
        }
    }

    ReadAheadStats readAheadStats() const override
    {
        std::lock_guard lock(mutex_);
        return stats_;
    }

    void waitForReadAhead() override
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return stop_ || workers_.empty() || (busy_.empty() && !hasWorkLocked()); });
    }

private:
    // Frames decoded ahead of the one asked for, at most (ready and being made).
    static constexpr size_t kDepth = 2;
    // Workers per clip. With two, one converts while the other decodes the next frame, at the
    // cost of one more decoded frame held; on a busy machine that measured no faster, and one
    // keeps a 3840x2160 clip within the render's memory budget.
    static constexpr size_t kWorkers = 1;

    struct Ready {
        size_t pos = 0;  // its place in the plan
        uint32_t frame = 0;
        OpImage* image = nullptr;
    };
    struct Busy {
        size_t pos = 0;
        uint32_t frame = 0;
        uint64_t generation = 0;
        uint64_t ticket = 0;  // the order of decoding
    };

    size_t planSizeLocked() const { return plan_ ? plan_->size() : count_; }
    uint32_t planAtLocked(size_t pos) const
    {
        return plan_ ? (*plan_)[pos] : static_cast<uint32_t>(pos);
    }
    // The place of a request for `frame` in the plan: the first at or after the place of the
    // last frame handed out, else the first anywhere (a seek back).
    std::optional<size_t> placeInPlanLocked(uint32_t frame) const
    {
        if (!plan_) {
            return frame < count_ ? std::optional<size_t>(frame) : std::nullopt;
        }
        const auto& plan = *plan_;
        auto from = plan.begin() + static_cast<ptrdiff_t>(std::min(consumed_, plan.size()));
        auto it = std::find(from, plan.end(), frame);
        if (it == plan.end()) {
            it = std::find(plan.begin(), from, frame);
            if (it == from) {
                return std::nullopt;
            }
        }
        return static_cast<size_t>(it - plan.begin());
    }

    // Skips the planned frames that cannot be read ahead (past the end, or failed ahead), then
    // says whether the worker has a frame to decode. Caller holds mutex_.
    bool hasWorkLocked()
    {
        if (stop_ || paused_ || claimed_ || ready_.size() + busy_.size() >= kDepth) {
            return false;
        }
        const size_t size = planSizeLocked();
        while (cursor_ < size) {
            const uint32_t f = planAtLocked(cursor_);
            if (f < count_ && failed_.count(f) == 0) {
                return true;
            }
            ++cursor_;
        }
        return false;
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

    // A new image of the frame, decoded and converted here; null with a message.
    OpImage* decodeImage(uint32_t index, std::string* error)
    {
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
        std::vector<OpImage*> dropped;
        auto release = [&] {
            for (OpImage* image : dropped) {
                deleteImage(image);
            }
            dropped.clear();
        };
        std::unique_lock lock(mutex_);
        for (;;) {
            auto it = std::find_if(ready_.begin(), ready_.end(), [&](const Ready& r) { return r.frame == index; });
            // The same frame at an earlier place, still being made (the workers finish out of
            // turn): that one is waited for, so that the later one serves the next request.
            const bool earlierBusy = it != ready_.end() && std::any_of(busy_.begin(), busy_.end(), [&](const Busy& b) {
                return b.frame == index && b.generation == generation_ && b.pos < it->pos;
            });
            if (it != ready_.end() && !earlierBusy) {
                // Frames before it will not be asked for in order any more.
                for (auto drop = ready_.begin(); drop != it; ++drop) {
                    dropped.push_back(drop->image);
                    ++stats_.dropped;
                }
                const Ready taken = *it;
                ready_.erase(ready_.begin(), it + 1);
                ++stats_.hits;
                consumed_ = taken.pos + 1;
                lock.unlock();
                wake_.notify_all();
                release();
                return taken.image;
            }
            if (std::any_of(busy_.begin(), busy_.end(), [&](const Busy& b) {
                    return b.frame == index && b.generation == generation_;
                })) {
                done_.wait(lock);
                continue;
            }
            // The worker's next frame: it is about to take it (the request waits rather than
            // decode the same frame beside it).
            if (!workers_.empty() && hasWorkLocked() && planAtLocked(cursor_) == index) {
                lock.unlock();
                wake_.notify_all();
                lock.lock();
                done_.wait(lock, [&] {
                    return !hasWorkLocked() || planAtLocked(cursor_) != index ||
                           std::any_of(busy_.begin(), busy_.end(), [&](const Busy& b) { return b.frame == index; });
                });
                continue;
            }
            break;
        }
        // Off the plan's course: what was decoded ahead goes, and the worker is held back while
        // this frame is decoded here (so that the clip keeps decoding forward).
        dropReadyLocked(dropped);
        const std::optional<size_t> place = placeInPlanLocked(index);
        if (place) {
            consumed_ = cursor_ = *place + 1;
            paused_ = false;
        } else {
            paused_ = true;  // nothing planned to read ahead until a request is on the plan again
        }
        claimed_ = readAhead_;
        lock.unlock();
        release();

        OpImage* image = decodeImage(index, error);

        lock.lock();
        claimed_ = false;
        lock.unlock();
        wake_.notify_all();
        return image;
    }

    // Forgets every frame decoded ahead (their images into `dropped`, for the caller to release
    // outside the lock); one being decoded is dropped when it is done. Caller holds mutex_.
    void dropReadyLocked(std::vector<OpImage*>& dropped)
    {
        for (Ready& r : ready_) {
            dropped.push_back(r.image);
            ++stats_.dropped;
        }
        ready_.clear();
        ++generation_;
    }

    // Caller holds mutex_.
    void startWorker()
    {
        if (!workers_.empty() || stop_ || workerFailed_) {
            return;
        }
        try {
            workers_.reserve(kWorkers);
            for (size_t i = 0; i < kWorkers; ++i) {
                workers_.emplace_back([this] { run(); });
            }
        } catch (const std::exception&) {
            // Fewer threads than wanted: those started do the work; none, every frame is
            // decoded on request.
            if (workers_.empty()) {
                workerFailed_ = true;
                readAhead_ = false;
            }
        }
    }

    // The frame decoded (a reference of its own, so that the clip can decode on), or null with a
    // message. Waits for the frames taken before to be decoded first. Caller holds nothing.
    AVFrame* decodeInTurn(const Busy& job, std::string* error)
    {
        std::unique_lock lock(mutex_);
        turns_.await(lock, job.ticket);
        const bool wanted = !stop_ && job.generation == generation_;
        lock.unlock();
        const DecoderTurns::Passing pass(turns_, mutex_);
        AVFrame* copy = nullptr;
        if (wanted) {
            std::lock_guard clipLock(clipMutex_);
            if (const AVFrame* decoded = clip_->frame(job.frame, error)) {
                copy = av_frame_clone(decoded);
                if (!copy) {
                    fail(error, "frame " + std::to_string(job.frame) + ": out of memory");
                }
            }
        }
        return copy;
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            idle_.notify_all();
            wake_.wait(lock, [&] { return stop_ || hasWorkLocked(); });
            if (stop_) {
                return;
            }
            const size_t pos = cursor_++;
            const Busy job{pos, planAtLocked(pos), generation_, turns_.handOut()};
            busy_.push_back(job);
            done_.notify_all();  // a request waiting for a worker to take its frame
            lock.unlock();

            std::string ignored;
            OpImage* image = nullptr;
            try {
                const ffutil::FramePtr decoded(decodeInTurn(job, &ignored));
                if (decoded) {
                    image = newFrameImage(job.frame, &ignored);
                    if (image && convertDecoded(decoded.get(), job.frame, targetOf(image), &ignored)) {
                        image->aspect = aspect_;
                    } else if (image) {
                        deleteImage(image);
                        image = nullptr;
                    }
                }
            } catch (const std::exception&) {
                // No memory for a message or a buffer: the frame is decoded on request.
                if (image) {
                    deleteImage(image);
                    image = nullptr;
                }
            }

            lock.lock();
            busy_.erase(std::find_if(busy_.begin(), busy_.end(),
                                     [&](const Busy& b) { return b.ticket == job.ticket; }));
            OpImage* unused = nullptr;
            if (job.generation != generation_ || stop_ || pos < consumed_) {
                unused = image;
                if (image) {
                    ++stats_.decodedAhead;
                    ++stats_.dropped;
                }
            } else if (!image) {
                // The request decodes it again and reports why; it is not read ahead again.
                try {
                    failed_.insert(job.frame);
                } catch (const std::exception&) {
                    paused_ = true;
                }
            } else {
                try {
                    // In the plan's order (the two workers may finish out of turn).
                    auto at = std::find_if(ready_.begin(), ready_.end(), [&](const Ready& r) { return r.pos > pos; });
                    ready_.insert(at, Ready{pos, job.frame, image});
                    ++stats_.decodedAhead;
                } catch (const std::exception&) {
                    unused = image;
                }
            }
            done_.notify_all();
            wake_.notify_all();
            if (unused) {
                lock.unlock();
                deleteImage(unused);
                lock.lock();
            }
        }
    }

    std::mutex requestMutex_;  // one request at a time
    std::mutex clipMutex_;     // the clip's decoder, one user at a time
    std::unique_ptr<FileClip> clip_;
    const uint32_t count_;
    const int width_;
    const int height_;
    const int16_t aspect_;
    const AVPixelFormat format_;

    mutable std::mutex mutex_;  // everything below
    std::condition_variable wake_;  // the worker: work or stop
    std::condition_variable done_;  // requests: a frame is done
    std::condition_variable idle_;  // waitForReadAhead
    bool readAhead_;
    bool stop_ = false;
    bool workerFailed_ = false;
    bool paused_ = false;   // the last request was off the plan
    bool claimed_ = false;  // a request decodes on its own thread
    std::vector<std::thread> workers_;
    DecoderTurns turns_;  // the workers' turns on the decoder
    std::optional<std::vector<uint32_t>> plan_;  // none: every frame in order
    size_t cursor_ = 0;    // the plan's next place the worker decodes
    size_t consumed_ = 0;  // the place after the frame handed out last
    std::deque<Ready> ready_;        // decoded ahead, in plan order
    std::vector<Busy> busy_;         // what the workers make now
    std::set<uint32_t> failed_;      // frames that failed ahead
    uint64_t generation_ = 0;        // counts the drops of what was read ahead
    ReadAheadStats stats_;
};


// One decode of a clip file for every handle opened on it (openSharedClip): kWorkers threads,
// each with a decoder of its own, decode and convert the frames the handles' plans say come
// next into host images that stay here while some handle may still ask for them. A request
// takes a new image over the same pixels (shareImage), so no frame is copied: the images of a
// clip's frames are only ever read (the operator scales them into images of its own), and the
// pixels go back to the host with the last image over them.
//
// What each handle will ask for next is the window of kWindow frames of its plan after the
// place of its last request. Workers decode, in this order: the frames requests wait for, then
// the frames of those windows that no handle was handed yet, nearest first, while fewer than
// kMaxAhead frames decoded ahead wait to be taken. A frame handed out stays while it lies in a
// handle's window (another handle reading the same frames, or the same one asking again), at
// most kMaxRetained of them, the longest taken going first; a frame decoded ahead that no window
// holds any more is dropped when room is needed. Every frame is the same bytes whichever
// worker made it. Failures are kept with their message and reach every handle that asks.
class SharedClip {
public:
    // Workers, each with its own decoder of one thread: frames of an intra-only clip (PNG, FFV1)
    // decode side by side. Each holds its decoder's frame buffer, the converter's planes and the
    // frame it converts (three frames of the clip): one per four cores, at most four, and no
    // more than one beyond the handles open (startWorkersLocked).
    // A clip with frames between key frames has one decoder, of its own threads (several would
    // each decode the frames before theirs again), which two workers take in turn, in the order
    // they took their frames: one converts the frame it decoded while the other decodes the next
    // (decodeInTurn).
    size_t workerCount() const
    {
        const unsigned cores = std::thread::hardware_concurrency();
        return intraOnly_ ? std::clamp<size_t>(cores / 4, 1, 4) : (cores >= 4 ? 2 : 1);
    }
    // Frames of a handle's plan after its last request that count as coming next.
    static constexpr size_t kWindow = 2;
    // Frames decoded ahead and not yet taken, at most (frames waited for are decoded anyway).
    static constexpr size_t kMaxAhead = 2;
    // Frames kept after they were handed out, at most.
    static constexpr size_t kMaxRetained = 1;
    // Threads converting the first frame asked for.
    static constexpr int kFirstFrameThreads = 4;

    struct Handle {
        std::optional<std::vector<uint32_t>> plan;  // none: every frame in order
        size_t consumed = 0;   // the plan's place after the frame handed out last
        bool offPlan = false;  // the last request was not on the plan: no window
        uint64_t hits = 0;
    };

    SharedClip(std::unique_ptr<FileClip> clip, MediaFile medium)
        : medium_(std::move(medium)), count_(clip->frameCount()), width_(clip->width()),
          height_(clip->height()), aspect_(clip->aspect()), format_(clip->pixelFormat()),
          intraOnly_(clip->intraOnly()),
          layout_(clip->layout()), takenOnce_(count_, false)
    {
        first_ = std::move(clip);
    }
    ~SharedClip()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
        for (auto& [index, entry] : frames_) {
            deleteImage(entry.image);
        }
    }
    SharedClip(const SharedClip&) = delete;
    SharedClip& operator=(const SharedClip&) = delete;

    uint32_t frameCount() const { return count_; }
    StoredPictures storedPictures() const { return {width_, height_, format_}; }

    void attach(Handle* handle)
    {
        {
            std::lock_guard lock(mutex_);
            handles_.push_back(handle);
            startWorkersLocked();
        }
        wake_.notify_all();
    }
    void detach(Handle* handle)
    {
        std::vector<OpImage*> released;
        {
            std::lock_guard lock(mutex_);
            handles_.erase(std::find(handles_.begin(), handles_.end(), handle));
            releaseUnwantedLocked(released);
        }
        wake_.notify_all();
        for (OpImage* image : released) {
            deleteImage(image);
        }
    }
    void setPlan(Handle& handle, std::vector<uint32_t> plan)
    {
        std::vector<OpImage*> released;
        {
            std::lock_guard lock(mutex_);
            handle.plan = std::move(plan);
            handle.consumed = 0;
            handle.offPlan = false;
            releaseUnwantedLocked(released);
        }
        wake_.notify_all();
        for (OpImage* image : released) {
            deleteImage(image);
        }
    }
    ReadAheadStats stats(const Handle& handle) const
    {
        uint64_t decoderFrames = 0;
        {
            std::lock_guard clipLock(firstMutex_);
            decoderFrames = first_->framesDecoded();
        }
        std::lock_guard lock(mutex_);
        ReadAheadStats s = stats_;
        s.hits = handle.hits;
        s.decoderFrames = decoderFrames;
        return s;
    }
    void waitIdle()
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return stop_ || workers_.empty() || (busy_ == 0 && !pickLocked(false)); });
    }

    OpImage* frame(Handle& handle, uint32_t index, std::string* error)
    {
        if (index >= count_) {
            fail(error, medium_.name + ": frame " + std::to_string(index) + " is past the last frame (" +
                            std::to_string(count_) + " frames)");
            return nullptr;
        }
        std::vector<OpImage*> released;
        auto release = [&] {
            for (OpImage* image : released) {
                deleteImage(image);
            }
            released.clear();
        };
        std::unique_lock lock(mutex_);
        const bool planned = placeLocked(handle, index);
        for (;;) {
            auto it = frames_.find(index);
            if (it == frames_.end()) {
                Entry wanted;
                wanted.state = State::Wanted;
                // The frame the handle's plan had next: what reading ahead would have decoded.
                wanted.ahead = planned;
                frames_.emplace(index, std::move(wanted));
                if (workers_.empty()) {
                    decodeHereLocked(lock, index);
                } else {
                    wake_.notify_all();
                }
                continue;
            }
            Entry& entry = it->second;
            if (entry.state == State::Ready) {
                OpImage* image = core::shareImage(entry.image, "txGetAnimImage");
                if (!image) {
                    fail(error, "frame " + std::to_string(index) + ": no image of " + std::to_string(width_) +
                                    "x" + std::to_string(height_));
                    return nullptr;
                }
                if (entry.ahead) {
                    ++handle.hits;
                }
                if (!entry.taken) {
                    entry.taken = true;
                    takenOnce_[index] = true;
                }
                entry.takenAt = ++tick_;
                releaseUnwantedLocked(released);
                lock.unlock();
                wake_.notify_all();
                release();
                return image;
            }
            if (entry.state == State::Failed) {
                fail(error, entry.error);
                return nullptr;
            }
            ++entry.waiters;
            done_.wait(lock);
            // The entry stays while it is waited for (releaseUnwantedLocked keeps it).
            --frames_.at(index).waiters;
        }
    }

private:
    enum class State { Wanted, Busy, Ready, Failed };
    struct Entry {
        State state = State::Wanted;
        OpImage* image = nullptr;  // Ready: the frame, owned here
        std::string error;         // Failed: why
        bool ahead = false;        // decoded for a plan rather than for a request off it
        bool taken = false;        // handed out at least once
        uint64_t takenAt = 0;
        size_t waiters = 0;
    };

    // The handle's plan at pos, and its length.
    size_t planSize(const Handle& h) const { return h.plan ? h.plan->size() : count_; }
    uint32_t planAt(const Handle& h, size_t pos) const
    {
        return h.plan ? (*h.plan)[pos] : static_cast<uint32_t>(pos);
    }

    // Moves the handle's place past its request for `frame`: the first such entry at or after
    // its place, else the first anywhere; false (and no window) when the plan never asks for it.
    bool placeLocked(Handle& h, uint32_t frame)
    {
        std::optional<size_t> place;
        if (!h.plan) {
            place = frame;
        } else {
            const auto& plan = *h.plan;
            auto from = plan.begin() + static_cast<ptrdiff_t>(std::min(h.consumed, plan.size()));
            auto it = std::find(from, plan.end(), frame);
            if (it == plan.end()) {
                it = std::find(plan.begin(), from, frame);
                if (it == from) {
                    it = plan.end();
                }
            }
            if (it != plan.end()) {
                place = static_cast<size_t>(it - plan.begin());
            }
        }
        const bool wasNext = !h.offPlan && place && *place >= h.consumed && *place < h.consumed + kWindow;
        h.offPlan = !place;
        if (place) {
            h.consumed = *place + 1;
        }
        return wasNext;
    }

    // Whether some handle's window holds `frame`.
    bool inWindowLocked(uint32_t frame) const
    {
        for (const Handle* h : handles_) {
            if (h->offPlan) {
                continue;
            }
            const size_t end = std::min(planSize(*h), h->consumed + kWindow);
            for (size_t pos = h->consumed; pos < end; ++pos) {
                if (planAt(*h, pos) == frame) {
                    return true;
                }
            }
        }
        return false;
    }

    // Releases (into `released`) the frames handed out that no window holds and those beyond
    // kMaxRetained, the longest taken first. Frames waited for stay.
    void releaseUnwantedLocked(std::vector<OpImage*>& released)
    {
        std::vector<std::pair<uint64_t, uint32_t>> retained;  // taken at, frame
        for (auto it = frames_.begin(); it != frames_.end();) {
            Entry& e = it->second;
            if (e.state == State::Ready && e.taken && e.waiters == 0) {
                if (!inWindowLocked(it->first)) {
                    released.push_back(e.image);
                    it = frames_.erase(it);
                    continue;
                }
                retained.emplace_back(e.takenAt, it->first);
            }
            ++it;
        }
        if (retained.size() > kMaxRetained) {
            std::sort(retained.begin(), retained.end());
            for (size_t i = 0; i + kMaxRetained < retained.size(); ++i) {
                auto it = frames_.find(retained[i].second);
                released.push_back(it->second.image);
                frames_.erase(it);
            }
        }
    }

    // The next frame to decode, or nullopt: frames waited for first, then frames the windows
    // hold that are neither here nor handed out before. With `evict`, a frame decoded ahead that
    // no window holds makes room (its image into evicted_) when the frames ahead are at their
    // most.
    std::optional<uint32_t> pickLocked(bool evict)
    {
        if (stop_) {
            return std::nullopt;
        }
        for (auto& [index, entry] : frames_) {
            if (entry.state == State::Wanted) {
                return index;
            }
        }
        size_t ahead = busy_;
        for (const auto& [index, entry] : frames_) {
            ahead += entry.state == State::Ready && !entry.taken ? 1 : 0;
        }
        std::optional<uint32_t> best;
        for (size_t d = 0; d < kWindow && !best; ++d) {
            for (const Handle* h : handles_) {
                const size_t pos = h->consumed + d;
                if (h->offPlan || pos >= planSize(*h)) {
                    continue;
                }
                const uint32_t f = planAt(*h, pos);
                if (f < count_ && !takenOnce_[f] && frames_.count(f) == 0 && (!best || f < *best)) {
                    best = f;
                }
            }
        }
        if (!best || ahead < kMaxAhead) {
            return best;
        }
        if (evict) {
            for (auto it = frames_.begin(); it != frames_.end(); ++it) {
                if (it->second.state == State::Ready && !it->second.taken && it->second.waiters == 0 &&
                    !inWindowLocked(it->first)) {
                    evicted_.push_back(it->second.image);
                    frames_.erase(it);
                    ++stats_.dropped;
                    return best;
                }
            }
        }
        return std::nullopt;
    }

    // A new image of the decoded frame `index`, converted on `threads` threads; null with a
    // message.
    OpImage* imageOf(const AVFrame* decoded, uint32_t index, std::string* error, int threads)
    {
        OpImage* image = newImage(width_, height_, OP_TYPE_PIXEL32, "txGetAnimImage");
        if (!image) {
            fail(error, "frame " + std::to_string(index) + ": no image of " + std::to_string(width_) + "x" +
                            std::to_string(height_));
            return nullptr;
        }
        PixelTarget target = targetOf(image);
        target.threads = threads;
        if (!convertDecoded(decoded, index, target, error)) {
            deleteImage(image);
            return nullptr;
        }
        image->aspect = aspect_;
        return image;
    }

    // Decodes and converts frame `index` with `clip` into a new image, or null with a message.
    OpImage* decode(FileClip& clip, uint32_t index, std::string* error, int threads)
    {
        const AVFrame* decoded = clip.frame(index, error);
        OpImage* image = decoded ? imageOf(decoded, index, error, threads) : nullptr;
        clip.releaseFrame();  // its buffer goes back to the decoder for the next frame
        return image;
    }

    // Decodes frame `index` with the one decoder when turn `ticket` comes (turns are handed out
    // with the frames, under mutex_), then converts it as decode() does, beside the next turn's
    // decode.
    OpImage* decodeInTurn(FileClip& clip, uint32_t index, std::string* error, uint64_t ticket, int threads)
    {
        ffutil::FramePtr decoded;
        {
            std::unique_lock lock(mutex_);
            turns_.await(lock, ticket);
            lock.unlock();
            const DecoderTurns::Passing pass(turns_, mutex_);
            std::lock_guard clipLock(firstMutex_);
            if (const AVFrame* frame = clip.frame(index, error)) {
                decoded.reset(av_frame_clone(frame));  // a new reference: the decoder goes on
                if (!decoded) {
                    fail(error, "frame " + std::to_string(index) + ": out of memory");
                }
            }
            clip.releaseFrame();
        }
        return decoded ? imageOf(decoded.get(), index, error, threads) : nullptr;
    }

    // One worker more than there are handles, up to workerCount(): one handle is kept busy by two
    // (one decodes while the other converts), more by as many as the machine gives. Caller holds
    // mutex_.
    void startWorkersLocked()
    {
        const size_t wanted = std::min(workerCount(), handles_.size() + 1);
        try {
            while (!stop_ && workers_.size() < wanted) {
                const size_t i = workers_.size();
                workers_.emplace_back([this, i] { run(i); });
            }
        } catch (const std::exception&) {
            // Fewer threads than wanted: those started do the work; with none, requests
            // decode on their own thread.
        }
    }

    // Stores what decoding `index` gave. Caller holds mutex_.
    void finishLocked(uint32_t index, OpImage* image, std::string error)
    {
        Entry& entry = frames_.at(index);
        ++stats_.decoded;
        if (entry.ahead) {
            ++stats_.decodedAhead;
        }
        if (image) {
            entry.state = State::Ready;
            entry.image = image;
        } else {
            entry.state = State::Failed;
            entry.error = std::move(error);
        }
        done_.notify_all();
    }

    // Without workers: the request decodes on its own thread, with the first decoder.
    void decodeHereLocked(std::unique_lock<std::mutex>& lock, uint32_t index)
    {
        frames_.at(index).state = State::Busy;
        ++busy_;
        lock.unlock();
        std::string why;
        OpImage* image = nullptr;
        {
            std::lock_guard clipLock(firstMutex_);
            image = decode(*first_, index, &why, 1);
        }
        lock.lock();
        --busy_;
        finishLocked(index, image, std::move(why));
    }

    void run(size_t worker)
    {
        // The first worker decodes with the clip as opened; the others open their own.
        std::unique_ptr<FileClip> own;
        FileClip* clip = nullptr;
        if (worker == 0 || !intraOnly_) {
            clip = first_.get();
        } else {
            // Opened again from what the first open found: no probing decode, no count.
            own = layout_ ? FileClip::openAgain(medium_, *layout_, true, nullptr)
                          : FileClip::openSingleThreaded(medium_, nullptr);
            clip = own.get();
        }
        std::unique_lock lock(mutex_);
        if (!clip) {
            return;  // the others do the work
        }
        for (;;) {
            idle_.notify_all();
            std::optional<uint32_t> job;
            wake_.wait(lock, [&] { return stop_ || (job = pickLocked(true)).has_value(); });
            std::vector<OpImage*> evicted = std::move(evicted_);
            evicted_.clear();
            if (stop_) {
                lock.unlock();
                for (OpImage* image : evicted) {
                    deleteImage(image);
                }
                return;
            }
            auto [it, added] = frames_.try_emplace(*job);
            if (added) {
                it->second.ahead = true;
            }
            // The first frame a request waits for: the render starts with it, and the cores
            // have no other frame to convert yet.
            const int threads =
                it->second.state == State::Wanted && stats_.decoded == 0
                    ? std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kFirstFrameThreads)
                    : 1;
            it->second.state = State::Busy;
            ++busy_;
            const uint64_t ticket = turns_.handOut();
            lock.unlock();
            for (OpImage* image : evicted) {
                deleteImage(image);
            }
            std::string why;
            OpImage* image = nullptr;
            try {
                if (!intraOnly_) {
                    image = decodeInTurn(*clip, *job, &why, ticket, threads);
                } else {
                    std::unique_lock clipLock(firstMutex_, std::defer_lock);
                    if (worker == 0) {
                        clipLock.lock();  // shared with requests when the other workers failed to start
                    }
                    image = decode(*clip, *job, &why, threads);
                }
            } catch (const std::exception&) {
                why = "frame " + std::to_string(*job) + ": out of memory";
            }
            lock.lock();
            --busy_;
            finishLocked(*job, image, std::move(why));
            std::vector<OpImage*> released;
            releaseUnwantedLocked(released);
            if (!released.empty()) {
                lock.unlock();
                for (OpImage* r : released) {
                    deleteImage(r);
                }
                lock.lock();
            }
        }
    }

    const MediaFile medium_;
    const uint32_t count_;
    const int width_;
    const int height_;
    const int16_t aspect_;
    const AVPixelFormat format_;
    const bool intraOnly_;
    mutable std::mutex firstMutex_;  // the first decoder, one user at a time
    std::unique_ptr<FileClip> first_;
    const std::shared_ptr<const FileClip::Layout> layout_;  // the first's, for the workers' own

    mutable std::mutex mutex_;  // everything below
    DecoderTurns turns_;            // decodeInTurn: the workers' turns on the one decoder
    std::condition_variable wake_;  // workers: work or stop
    std::condition_variable done_;  // requests: a frame is done
    std::condition_variable idle_;  // waitIdle
    bool stop_ = false;
    std::vector<std::thread> workers_;
    std::vector<Handle*> handles_;
    std::map<uint32_t, Entry> frames_;
    std::vector<bool> takenOnce_;  // frames handed out before: decoded again only on request
    std::vector<OpImage*> evicted_;
    size_t busy_ = 0;
    uint64_t tick_ = 0;
    ReadAheadStats stats_;
};

// A handle's reader over the clip's one decode: its own plan and place.
class SharedClipReader final : public ClipReader {
public:
    SharedClipReader(std::shared_ptr<SharedClip> clip, const ClipPlan& plan) : clip_(std::move(clip))
    {
        if (plan) {
            handle_.plan = plan(clip_->frameCount());
        }
        clip_->attach(&handle_);
    }
    ~SharedClipReader() override { clip_->detach(&handle_); }

    uint32_t frameCount() const override { return clip_->frameCount(); }
    std::optional<StoredPictures> storedPictures() const override { return clip_->storedPictures(); }
    OpImage* frame(uint32_t index, std::string* error) override { return clip_->frame(handle_, index, error); }
    void planRequests(std::vector<uint32_t> frames) override { clip_->setPlan(handle_, std::move(frames)); }
    ReadAheadStats readAheadStats() const override { return clip_->stats(handle_); }
    void waitForReadAhead() override { clip_->waitIdle(); }

private:
    std::shared_ptr<SharedClip> clip_;
    SharedClip::Handle handle_;
};

struct SharedClips {
    std::mutex mutex;
    std::condition_variable opened;  // an open of a file in `opening` ended
    std::map<std::string, std::weak_ptr<SharedClip>> open;
    // Files being opened now: another open of one of them waits for it and shares it. Opens of
    // other files go on side by side.
    std::set<std::string> opening;
};

SharedClips& sharedClips()
{
    static SharedClips* clips = new SharedClips;  // never destroyed: readers may outlive statics
    return *clips;
}

// The clip's frames must have a size to be handed out (see openFileClip).
bool sizeKnown(FileClip& clip, const MediaFile& file, std::string* error)
{
    if (clip.width() < 1 || clip.height() < 1) {
        if (!clip.frame(0, error)) {
            return false;
        }
        if (clip.width() < 1 || clip.height() < 1) {
            return fail(error, file.name + ": the picture has no size");
        }
    }
    return true;
}

}  // namespace
std::unique_ptr<ClipReader> openFileClip(const MediaFile& file, std::string* error, bool readAhead,
                                         const ClipPlan& plan)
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
    return std::make_unique<FileClipReader>(std::move(clip), readAhead, plan);
}

std::unique_ptr<ClipReader> openSharedClip(const MediaFile& file, std::string* error, const ClipPlan& plan)
{
    SharedClips& clips = sharedClips();
    std::unique_lock lock(clips.mutex);
    // The same file: the same name on disk, of the same size, opened while the other is open.
    const std::string key = file.name + '\n' + std::to_string(file.file ? file.file->size() : -1);
    std::shared_ptr<SharedClip> shared;
    clips.opened.wait(lock, [&] { return clips.opening.count(key) == 0; });
    for (auto it = clips.open.begin(); it != clips.open.end();) {
        it = it->second.expired() ? clips.open.erase(it) : std::next(it);
    }
    if (auto it = clips.open.find(key); it != clips.open.end()) {
        shared = it->second.lock();
    }
    if (!shared) {
        clips.opening.insert(key);
        lock.unlock();
        // Whatever the open gives, or if it throws, the file is no longer being opened.
        struct Opened {
            SharedClips& clips;
            const std::string& key;
            ~Opened()
            {
                {
                    std::lock_guard relock(clips.mutex);
                    clips.opening.erase(key);
                }
                clips.opened.notify_all();
            }
        };
        Opened ended{clips, key};
        auto clip = FileClip::openSingleThreaded(file, error);
        if (clip && !clip->intraOnly()) {
            // Its one worker decodes with the decoder's threads.
            const auto layout = clip->layout();
            clip = layout ? FileClip::openAgain(file, *layout, false, error) : FileClip::open(file, error);
        }
        if (!clip || !sizeKnown(*clip, file, error)) {
            return nullptr;  // a waiting open of the file tries again and reports for itself
        }
        shared = std::make_shared<SharedClip>(std::move(clip), file);
        std::lock_guard relock(clips.mutex);
        clips.open[key] = shared;
    }
    return std::make_unique<SharedClipReader>(std::move(shared), plan);
}

std::unique_ptr<ClipReader> openFileClip(const fs::path& file, std::string* error, bool readAhead,
                                         const ClipPlan& plan)
{
    auto medium = openMediaFile(file, error);
    return medium ? openFileClip(*medium, error, readAhead, plan) : nullptr;
}

}  // namespace orvane::host::media
