// The fields of one transition rendered by several operator instances at once and taken by the
// writer in order. The transition is cut into ranges of contiguous positions; each instance
// claims the next range, renders its positions in order and delivers each field here; the
// writer takes the fields position by position. Only a window of ranges is handed out ahead of
// the writer, so the fields held at once stay bounded whatever the transition's length.
//
// A failure of any side (an instance, the writer) stops every side: a claim or a take returns
// nothing from then on, and the first failure's error is kept to be reported once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "host/oplib.h"
#include "orvane/exit_codes.hpp"

namespace orvane::cli {

struct FieldRange {
    uint32_t first = 0;
    uint32_t end = 0;  // one past the last position
};

// The fields of a range: both fields of a frame (one instance then asks for each picture of a
// frame once). The window's ranges, and so the fields and pictures the render holds, do not
// grow with the transition's length; ranges of up to 8 fields measured no faster and held up
// to a third more memory at 500 fields.
inline constexpr uint32_t kFieldRangeSize = 2;

class FieldWindow {
public:
    // `rangeSize` fields per range (the last range may be shorter), at most `windowRanges`
    // ranges handed out beyond the one the writer takes from.
    FieldWindow(uint32_t duration, uint32_t rangeSize, uint32_t windowRanges);
    // Releases every field delivered and not taken.
    ~FieldWindow();
    FieldWindow(const FieldWindow&) = delete;
    FieldWindow& operator=(const FieldWindow&) = delete;

    // ---- The instances' side (any thread)
    // The next range to render, in order; waits while the window is full. Nothing once every
    // range is handed out or after a stop.
    std::optional<FieldRange> claim();
    // Takes over the field of `position` (a position of a claimed range, delivered once).
    // After a stop the field is released at once. False for a position delivered already or
    // outside the transition (the field is released).
    bool deliver(uint32_t position, OpImage* field);
    // An instance has opened (or failed to: it stops the window first).
    void markOpened();

    // ---- The writer's side (one thread)
    // The field of `position`, the caller's from now on, once it is delivered; null when it
    // is not there within `wait`, or after a stop. Positions are taken in order from 0.
    OpImage* take(uint32_t position, std::chrono::milliseconds wait);
    // The first position not delivered yet: every one before it has been.
    uint32_t firstUndelivered() const;
    // Waits up to `wait` until `count` instances have opened; true when they have.
    bool waitOpened(uint32_t count, std::chrono::milliseconds wait);

    // ---- Either side
    // Stops every side; the first failure given is the one kept.
    void fail(const CliError& error);
    void stop();
    bool stopped() const;
    std::optional<CliError> failure() const;

private:
    const uint32_t duration_;
    const uint32_t rangeSize_;
    const uint32_t windowRanges_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<OpImage*> fields_;  // by position: delivered and not yet taken
    std::vector<bool> delivered_;
    uint32_t nextRange_ = 0;   // the next range to hand out
    uint32_t taken_ = 0;       // positions taken by the writer
    uint32_t opened_ = 0;
    bool stopped_ = false;
    std::optional<CliError> failure_;
};

}  // namespace orvane::cli
