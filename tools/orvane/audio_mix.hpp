// The output's sound: the outgoing clip's before the transition, an equal-power crossfade of
// the two across it (outgoing gain cos(t pi/2), incoming gain sin(t pi/2), t going from 0 to 1
// over the transition's time, sample by sample), the incoming clip's after it. A clip without
// sound contributes silence. It lasts exactly as long as the output's frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/audio_input.hpp"
#include "orvane/timeline.hpp"

namespace orvane::cli {

struct RenderPlan;

// Where the mix's parts sit: the output's frames and their rate, and the source times of the
// two clips (timeline.hpp). The outgoing clip covers output frames [0, around + frames), the
// incoming one [around, around + frames + around).
struct AudioLayout {
    Timeline timeline;
    uint32_t frames = 0;  // of the transition
    uint32_t around = 0;  // before and after it
    int rateNum = 25;     // frames per second, as a fraction
    int rateDen = 1;

    // The first sample of output frame k (k frames at the rate, to the nearest sample).
    int64_t sampleOfFrame(uint64_t k) const;
    int64_t totalSamples() const { return sampleOfFrame(2 * static_cast<uint64_t>(around) + frames); }
    int64_t transitionStart() const { return sampleOfFrame(around); }
    int64_t transitionEnd() const { return sampleOfFrame(static_cast<uint64_t>(around) + frames); }
};

class AudioMix {
public:
    // Either input may be null (silence on its side).
    AudioMix(const AudioLayout& layout, std::unique_ptr<AudioInput> from, std::unique_ptr<AudioInput> to);

    const AudioLayout& layout() const { return layout_; }
    // Whether each clip has sound (else it is silence on its side).
    bool fromSounds() const { return from_ != nullptr; }
    bool toSounds() const { return to_ != nullptr; }
    int64_t totalSamples() const { return total_; }
    // Samples handed out so far.
    int64_t position() const { return position_; }
    // The next `count` sample frames, interleaved stereo; silence past the end. Throws what
    // the inputs throw.
    void read(float* interleaved, size_t count);

    // The gains at output sample n: outgoing, incoming.
    static void gains(int64_t n, int64_t start, int64_t end, float& out, float& in);

private:
    AudioLayout layout_;
    std::unique_ptr<AudioInput> from_;
    std::unique_ptr<AudioInput> to_;
    int64_t start_;
    int64_t end_;
    int64_t total_;
    int64_t position_ = 0;
    std::vector<float> fromBuffer_;
    std::vector<float> toBuffer_;
};

// The mix for a render, or null when the output gets no sound: --no-audio, an output kind
// without sound (a PNG folder, null), or neither clip with an audio stream (built-in clips and
// stills have none). Opens the clips' audio (openAudioInput); throws CliError(kExitInput)
// naming the file.
std::unique_ptr<AudioMix> openAudioMix(const RenderPlan& plan, const Timeline& timeline);

}  // namespace orvane::cli
