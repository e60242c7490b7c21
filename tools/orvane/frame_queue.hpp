// A thread that takes frames from a short queue in their order: what the encoder beside the
// render and the contact sheet's thumbnails share.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/frame.hpp"

namespace orvane::cli {

// add() copies a frame (or takes its pixels) into the queue and returns; it waits while the queue
// holds `most` frames, or fewer where they would pass `budgetBytes`. The thread, started by the
// first add(), hands each frame with its tag to `take`. The first exception `take` (or the last
// call, see endAfterQueue) throws ends the taking: the queue is dropped, later frames are
// refused, and failure() holds it. Frames taken keep their memory for later copies.
class FrameQueue {
public:
    using Take = std::function<void(uint32_t tag, const Frame& frame)>;

    FrameQueue(size_t most, uint64_t budgetBytes, Take take);
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;
    ~FrameQueue();  // stop(true)

    // Queues a copy of `frame`, or (taken non-null) the frame's own pixels, the frame getting a
    // spare buffer back. False, nothing queued, after a failure or once the queue is ending.
    bool add(uint32_t tag, const Frame& frame, Frame* taken = nullptr);

    // Has the thread call `last` once the queue is written (unless a failure came first), and
    // returns at once; later frames are refused.
    void endAfterQueue(std::function<void()> last);

    // Ends the thread and waits for it: after the queue is written (and the last call made), or
    // (drop) at once after the frame being taken, dropping the queue and the last call.
    void stop(bool drop);

    std::exception_ptr failure();

private:
    void run();

    size_t most_;
    uint64_t budgetBytes_;
    Take take_;
    std::mutex mutex_;
    std::condition_variable work_;   // the thread: a frame or the end
    std::condition_variable space_;  // add(): room in the queue or a failure
    std::deque<std::pair<uint32_t, Frame>> queue_;
    std::vector<Frame> spare_;  // frames taken, their memory reused
    std::function<void()> last_;
    std::exception_ptr failure_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace orvane::cli
