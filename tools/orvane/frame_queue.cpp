/*
 * Passes frames from add() to one worker thread through a bounded queue, in order. add() wakes
 * run() through work_; run() calls take_ without the lock, keeps the frame's memory in spare_ and
 * signals room through space_. mutex_ guards the queue, the spares, the last call, the failure and
 * the ending flag.
 */
#include "orvane/frame_queue.hpp"

#include <algorithm>

namespace orvane::cli {

// A `most` of 0 counts as 1, so framesWithin() is never given a maximum of zero.
FrameQueue::FrameQueue(size_t most, uint64_t budgetBytes, Take take)
    : most_(std::max<size_t>(most, 1)), budgetBytes_(budgetBytes), take_(std::move(take))
{
}

FrameQueue::~FrameQueue()
{
    stop(true);
}

bool FrameQueue::add(uint32_t tag, const Frame& frame, Frame* taken)
{
    std::unique_lock lock(mutex_);
    if (ending_ || failure_) {
        return false;
    }
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
    const size_t limit = framesWithin(budgetBytes_, frame.pixels.size(), most_);
    // Ending or a failure also ends this wait; otherwise a producer blocked on a full queue could
    // hang once frames are no longer taken.
    space_.wait(lock, [&] { return queue_.size() < limit || failure_ || ending_; });
    if (failure_ || ending_) {
        return false;
    }
    Frame copy;
    if (!spare_.empty()) {
        copy = std::move(spare_.back());
        spare_.pop_back();
    }
    // The pixels are copied without the lock, so the thread can go on taking frames meanwhile.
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
    queue_.emplace_back(tag, std::move(copy));
    work_.notify_one();
    return true;
}

void FrameQueue::endAfterQueue(std::function<void()> last)
{
    {
        std::lock_guard lock(mutex_);
        if (ending_) {
            return;
        }
        ending_ = true;
        last_ = std::move(last);
        // If nothing was ever added there is no thread yet, so one starts just to make the last
        // call.
        if (!thread_.joinable() && last_) {
            thread_ = std::thread([this] { run(); });
        }
    }
    work_.notify_all();
    space_.notify_all();
}

void FrameQueue::stop(bool drop)
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        if (drop) {
            queue_.clear();
            last_ = nullptr;
        }
    }
    work_.notify_all();
    space_.notify_all();
    // Joined after the lock is released: run() needs mutex_ to see ending_ and return, so joining
    // under it would deadlock.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::exception_ptr FrameQueue::failure()
{
    std::lock_guard lock(mutex_);
    return failure_;
}

void FrameQueue::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return ending_ || !queue_.empty(); });
        // The wait ends with an empty queue only when ending_ is set, so frames still queued are
        // taken first.
        if (queue_.empty()) {
            std::function<void()> last = std::move(last_);
            last_ = nullptr;
            if (last && !failure_) {
                lock.unlock();
                std::exception_ptr failure;
                try {
                    last();
                } catch (...) {
                    failure = std::current_exception();
                }
                lock.lock();
                failure_ = failure;
            }
            return;
        }
        std::pair<uint32_t, Frame> item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            take_(item.first, item.second);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        // A failure does not end the thread: it drops the queue and waits for ending_.
        if (failure) {
            failure_ = failure;
            queue_.clear();
        } else if (spare_.size() < framesWithin(budgetBytes_, item.second.pixels.size(), most_)) {
            spare_.push_back(std::move(item.second));
        }
        space_.notify_all();
    }
}

}  // namespace orvane::cli
