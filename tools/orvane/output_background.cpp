// Writing beside the render: a writer that hands the frames to another on a thread of its own.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "orvane/exit_codes.hpp"
#include "orvane/frame.hpp"
#include "orvane/output.hpp"

namespace orvane::cli {

namespace {

// Hands the frames to another writer on a thread of its own, so that encoding runs beside the
// render: write() copies the frame into a short queue (it waits while the queue is full: three
// frames, fewer where three would pass kQueueBytes, one at 2160 lines) and returns. The first
// failure of the writer behind is thrown by the next write() or by commit(); frames queued
// after it are dropped. commit() writes what is queued, then commits; finish()
// has the thread finish the writer behind after the queue (flushing an encoder beside the
// caller's next work) and returns; discard() drops the queue and discards.
class BackgroundWriter final : public FrameWriter {
public:
    explicit BackgroundWriter(std::unique_ptr<FrameWriter> inner) : inner_(std::move(inner))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~BackgroundWriter() override
    {
        stop(true);
        // inner_ goes next: without a commit it removes what it wrote.
    }

    void write(const Frame& frame) override { queue(frame, nullptr); }
    // The frame's pixels go into the queue as they are; the frame gets a spare buffer back.
    void writeTaking(Frame& frame) override { queue(frame, &frame); }

    void finish() override
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            finishing_ = true;
            stopping_ = true;
        }
        work_.notify_all();
    }

    void commit() override
    {
        stop(false);
        {
            std::lock_guard lock(mutex_);
            throwFailureLocked();
        }
        inner_->commit();
    }

    void discard() override
    {
        stop(true);
        inner_->discard();
    }

    // Waits for the thread (the queue written, the writer behind finished), then hands on.
    bool addFile(const std::string& path, const std::vector<uint8_t>& bytes) override
    {
        stop(false);
        {
            std::lock_guard lock(mutex_);
            throwFailureLocked();
        }
        return inner_->addFile(path, bytes);
    }

private:
    static constexpr size_t kQueued = 3;
    static constexpr uint64_t kQueueBytes = uint64_t{48} << 20;

    // Queues a copy of `frame`, or (taken) the frame's own pixels.
    void queue(const Frame& frame, Frame* taken)
    {
        std::unique_lock lock(mutex_);
        const size_t limit = framesWithin(kQueueBytes, frame.pixels.size(), kQueued);
        space_.wait(lock, [&] { return queue_.size() < limit || failure_; });
        throwFailureLocked();
        Frame copy;
        if (!spare_.empty()) {
            copy = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        copy.width = frame.width;
        copy.height = frame.height;
        if (taken != nullptr) {
            copy.pixels.resize(taken->pixels.size());  // a spare has the size already
            copy.pixels.swap(taken->pixels);
        } else {
            copy.pixels.assign(frame.pixels.begin(), frame.pixels.end());
        }
        lock.lock();
        queue_.push_back(std::move(copy));
        work_.notify_one();
    }

    // Ends the thread: after writing what is queued, or (drop) at once after the frame being
    // written.
    void stop(bool drop)
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (drop) {
                queue_.clear();
                finishing_ = false;
            }
        }
        work_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The failure of a call to the writer behind, if any.
    template <typename Call>
    static std::optional<CliError> capture(Call call)
    {
        try {
            call();
        } catch (const CliError& e) {
            return e;
        } catch (const std::exception& e) {
            return CliError(kExitOutput, e.what());
        }
        return std::nullopt;
    }

    void throwFailureLocked()
    {
        if (failure_) {
            throw *failure_;
        }
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                if (finishing_ && !failure_) {
                    finishing_ = false;
                    lock.unlock();
                    std::optional<CliError> failure = capture([&] { inner_->finish(); });
                    lock.lock();
                    failure_ = std::move(failure);
                }
                return;
            }
            Frame frame = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            std::optional<CliError> failure = capture([&] { inner_->write(frame); });
            lock.lock();
            if (failure) {
                failure_ = std::move(failure);
                queue_.clear();
            } else if (spare_.size() < framesWithin(kQueueBytes, frame.pixels.size(), kQueued)) {
                spare_.push_back(std::move(frame));
            }
            space_.notify_all();
        }
    }

    std::unique_ptr<FrameWriter> inner_;
    std::mutex mutex_;
    std::condition_variable work_;   // the thread: a frame or the stop
    std::condition_variable space_;  // write(): room in the queue or a failure
    std::deque<Frame> queue_;
    std::vector<Frame> spare_;  // written frames, their memory reused
    std::optional<CliError> failure_;
    bool stopping_ = false;
    bool finishing_ = false;  // the thread finishes the writer behind once the queue is empty
    std::thread thread_;
};

}  // namespace

std::unique_ptr<FrameWriter> writeInBackground(std::unique_ptr<FrameWriter> inner)
{
    return std::make_unique<BackgroundWriter>(std::move(inner));
}

}  // namespace orvane::cli
