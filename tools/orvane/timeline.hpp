// Where each input's material sits on the output's timeline. The output is the outgoing clip's
// frames before the transition (--frames-around), the transition, then the incoming clip's frames
// after it; a span says which source time of its clip plays at the span's first output frame.
// The picture (field sources) and the sound (the audio mix) both follow it, so they stay in step.
#pragma once

namespace orvane::cli {

struct ClipSpan {
    // Seconds into the clip (its first decoded frame is 0) shown at the span's first output frame.
    double startSeconds = 0.0;
};

struct Timeline {
    ClipSpan from;  // the outgoing clip: from output frame 0 to the transition's last frame
    ClipSpan to;    // the incoming clip: from the transition's first frame to the output's end
};

}  // namespace orvane::cli
