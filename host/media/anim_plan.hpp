// Which frames of a clip the operator's command on this thread will ask for: the embedder's
// session publishes its timing (OperatorSession's open), txOpenAnim turns it into the list of
// requests a reader decodes ahead. A plan is a prediction only: a request that does not follow
// it is served all the same, decoded on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::host::media {

// The timing of the command running on this thread.
struct CommandTiming {
    bool spread = false;     // the animation spreads over the transition (else one frame per frame)
    uint32_t duration = 0;   // the transition's length in fields
    uint32_t position = 0;   // the first position the command's instance renders
};

// Publishes `timing` for the calling thread while it lives; nested scopes restore the outer one.
class ScopedCommandTiming {
public:
    explicit ScopedCommandTiming(const CommandTiming& timing);
    ~ScopedCommandTiming();
    ScopedCommandTiming(const ScopedCommandTiming&) = delete;
    ScopedCommandTiming& operator=(const ScopedCommandTiming&) = delete;

private:
    const CommandTiming* previous_;
};

// The timing the calling thread's command published, or null.
const CommandTiming* currentCommandTiming();

// The frames, in order and with repeats, that renders of positions timing.position up to
// timing.duration - 1 ask a clip of frameCount frames for: the first field of each frame asks
// for its frame when it differs from the one held, spread timing asks again for a frame once
// per frame it skips (while fewer than those held before), and frames past the end are left
// out. At most kMaxPlannedFrames entries.
std::vector<uint32_t> plannedFrames(const CommandTiming& timing, uint32_t frameCount);
constexpr std::size_t kMaxPlannedFrames = std::size_t{1} << 18;

}  // namespace orvane::host::media
