/*
 * Passes rendered fields from several producers to one writer, in position order and with limited
 * look-ahead. claim hands out ranges, deliver stores each field in its slot, and take empties the
 * slots and so lets claim go further. All state is under one mutex, and all waits share one
 * condition variable with different conditions, which is why changes are announced with
 * notify_all.
 */
#include "orvane/field_window.hpp"

#include <algorithm>
#include <utility>

#include "orvanehost/control.hpp"

namespace orvane::cli {

FieldWindow::FieldWindow(uint32_t duration, uint32_t rangeSize, uint32_t windowRanges)
    : duration_(duration), rangeSize_(std::max<uint32_t>(rangeSize, 1)),
      windowRanges_(std::max<uint32_t>(windowRanges, 1)), fields_(duration, nullptr),
      delivered_(duration, false)
{
}

FieldWindow::~FieldWindow()
{
    for (OpImage* field : fields_) {
        host::deleteImage(field);
    }
}

std::optional<FieldRange> FieldWindow::claim()
{
    std::unique_lock lock(mutex_);
    // Rounds up, so 5 fields in ranges of 2 give [0,2), [2,4) and [4,5). With a window of 2,
    // ranges 0 to 2 can go out at once, and range 3 once position 1 is taken.
    const uint64_t ranges = (uint64_t{duration_} + rangeSize_ - 1) / rangeSize_;
    // Range r may go out once the writer has reached range r - windowRanges_.
    changed_.wait(lock, [&] {
        return stopped_ || nextRange_ >= ranges || nextRange_ < taken_ / rangeSize_ + windowRanges_ + 1;
    });
    if (stopped_ || nextRange_ >= ranges) {
        return std::nullopt;
    }
    const uint64_t first = uint64_t{nextRange_} * rangeSize_;
    ++nextRange_;
    return FieldRange{static_cast<uint32_t>(first),
                      static_cast<uint32_t>(std::min<uint64_t>(first + rangeSize_, duration_))};
}

bool FieldWindow::deliver(uint32_t position, OpImage* field)
{
    {
        std::lock_guard lock(mutex_);
        if (position < duration_ && !delivered_[position]) {
            // Stays set after the field is taken, so a late duplicate is still refused.
            delivered_[position] = true;
            if (!stopped_) {
                fields_[position] = field;
                // The slot owns the field now; clearing the pointer keeps the release below from
                // touching it.
                field = nullptr;
            }
        } else {
            position = duration_;  // refused
        }
    }
    changed_.notify_all();
    // Released outside the lock: the host's image bookkeeping has a lock of its own.
    host::deleteImage(field);
    return position < duration_;
}

void FieldWindow::markOpened()
{
    {
        std::lock_guard lock(mutex_);
        ++opened_;
    }
    changed_.notify_all();
}

OpImage* FieldWindow::take(uint32_t position, std::chrono::milliseconds wait)
{
    OpImage* field = nullptr;
    {
        std::unique_lock lock(mutex_);
        // The position must be below the duration, as the slot is indexed unchecked.
        changed_.wait_for(lock, wait, [&] { return stopped_ || fields_[position] != nullptr; });
        if (stopped_ || fields_[position] == nullptr) {
            return nullptr;
        }
        field = std::exchange(fields_[position], nullptr);
        taken_ = position + 1;
    }
    changed_.notify_all();  // the window may have moved on
    return field;
}

uint32_t FieldWindow::firstUndelivered() const
{
    std::lock_guard lock(mutex_);
    // Positions before taken_ were delivered, so the scan can start there.
    uint32_t position = taken_;
    while (position < duration_ && delivered_[position]) {
        ++position;
    }
    return position;
}

bool FieldWindow::waitOpened(uint32_t count, std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // A failed instance also counts as opened, so the stop flag decides the result even when the
    // count is reached.
    return changed_.wait_for(lock, wait, [&] { return stopped_ || opened_ >= count; }) && !stopped_;
}

void FieldWindow::fail(const CliError& error)
{
    {
        std::lock_guard lock(mutex_);
        // Stored under the same lock as the stop flag, so whoever sees this stop also finds the
        // error.
        if (!failure_) {
            failure_ = error;
        }
        stopped_ = true;
    }
    changed_.notify_all();
}

void FieldWindow::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool FieldWindow::stopped() const
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::optional<CliError> FieldWindow::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

}  // namespace orvane::cli
