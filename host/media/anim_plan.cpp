// The command timing published per thread, and the frames a transition's renders ask a clip for.
#include "media/anim_plan.hpp"

#include <algorithm>

namespace orvane::host::media {
namespace {

// A plain pointer: no destructor runs at thread exit (usable on every target).
thread_local const CommandTiming* currentTiming = nullptr;

// The positions looked at, at most: enough for any plan of kMaxPlannedFrames entries.
constexpr uint64_t kMaxPositions = uint64_t{kMaxPlannedFrames} * 4;

}  // namespace

ScopedCommandTiming::ScopedCommandTiming(const CommandTiming& timing) : previous_(currentTiming)
{
    currentTiming = &timing;
}

ScopedCommandTiming::~ScopedCommandTiming()
{
    currentTiming = previous_;
}

const CommandTiming* currentCommandTiming()
{
    return currentTiming;
}

std::vector<uint32_t> plannedFrames(const CommandTiming& timing, uint32_t frameCount)
{
    std::vector<uint32_t> frames;
    if (timing.spread && timing.duration == 0) {
        return frames;
    }
    // The frame held before the first render is the frame count: no frame matches it.
    uint32_t held = frameCount;
    const uint64_t end = std::min<uint64_t>(timing.duration, uint64_t{timing.position} + kMaxPositions);
    for (uint64_t p = timing.position; p < end && frames.size() < kMaxPlannedFrames; ++p) {
        if ((p & 1u) != 0) {
            continue;  // the second field of a frame uses the frame the first one fetched
        }
        const auto position = static_cast<uint32_t>(p);
        uint32_t frame;
        if (!timing.spread) {
            frame = position >> 1;
            if (frame >= frameCount) {
                break;  // every later frame lies past the end as well
            }
        } else {
            // 32-bit unsigned: the product wraps modulo 2^32, the quotient rounds down.
            frame = static_cast<uint32_t>(frameCount * position) / timing.duration;
        }
        if (frame == held || frame >= frameCount) {
            continue;  // nothing fetched, or a fetch that fails and leaves the held frame
        }
        uint64_t times = 1;
        const uint64_t f = frame;
        const uint64_t h = held;
        if (timing.spread && f > h + 1 && f - h - 1 < h) {
            times += f - h - 1;  // the frame is fetched again once per frame skipped
        }
        times = std::min<uint64_t>(times, kMaxPlannedFrames - frames.size());
        frames.insert(frames.end(), static_cast<size_t>(times), frame);
        held = frame;
    }
    return frames;
}

}  // namespace orvane::host::media
