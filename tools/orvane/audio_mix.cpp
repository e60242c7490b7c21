/*
 * Turns the two clips' decoded sound into one stereo run as long as the output's frames.
 * openAudioMix opens the inputs and copies the frame counts and rate into an AudioLayout, whose
 * sample marks the AudioMix constructor works out once. Each read then advances position_ and adds
 * both inputs, weighted by gains, into a zeroed buffer. The inputs only move forward, so blocks
 * come out strictly in order and cannot be read again.
 */
#include "orvane/audio_mix.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvane/render_plan.hpp"

namespace orvane::cli {

int64_t AudioLayout::sampleOfFrame(uint64_t k) const
{
    // k * 48000 * den / num, to the nearest sample, in integers (k is at most a few million).
    const int64_t num = std::max(rateNum, 1);
    const int64_t den = std::max(rateDen, 1);
    // Adding num before dividing by 2 * num rounds to the nearest sample. Frame 1 at 30000/1001
    // lies at 1601.6: (96096000 + 30000) / 60000 gives 1602. Working from k each time keeps
    // rounding errors from adding up.
    return (static_cast<int64_t>(k) * kAudioRate * den * 2 + num) / (2 * num);
}

AudioMix::AudioMix(const AudioLayout& layout, std::unique_ptr<AudioInput> from, std::unique_ptr<AudioInput> to)
    : layout_(layout),
      from_(std::move(from)),
      to_(std::move(to)),
      start_(layout.transitionStart()),
      end_(layout.transitionEnd()),
      total_(layout.totalSamples())
{
}

// Halfway through, both gains are about 0.707, so their squares still sum to 1. When start equals
// end the first two branches take every n, so the division never meets zero.
void AudioMix::gains(int64_t n, int64_t start, int64_t end, float& out, float& in)
{
    if (n < start) {
        out = 1.0f;
        in = 0.0f;
    } else if (n >= end) {
        out = 0.0f;
        in = 1.0f;
    } else {
        const double half = 0.5 * std::numbers::pi * static_cast<double>(n - start) / static_cast<double>(end - start);
        out = static_cast<float>(std::cos(half));
        in = static_cast<float>(std::sin(half));
    }
}

void AudioMix::read(float* interleaved, size_t count)
{
    const int64_t first = position_;
    position_ += static_cast<int64_t>(count);
    // Past the end, silence: the inputs are read no further.
    const int64_t last = std::min(position_, total_);  // one past
    std::fill(interleaved, interleaved + count * kAudioChannels, 0.0f);
    // The outgoing clip sounds up to the transition's end, the incoming one from its start; each
    // is read only over its own span, so each input's samples follow on without a gap.
    const int64_t fromEnd = std::min(last, end_);
    if (from_ != nullptr && first < fromEnd) {
        const auto n = static_cast<size_t>(fromEnd - first);
        fromBuffer_.resize(n * kAudioChannels);
        from_->read(fromBuffer_.data(), n);
        for (size_t i = 0; i < n; ++i) {
            float out = 0.0f;
            float in = 0.0f;
            gains(first + static_cast<int64_t>(i), start_, end_, out, in);
            interleaved[2 * i] += out * fromBuffer_[2 * i];
            interleaved[2 * i + 1] += out * fromBuffer_[2 * i + 1];
        }
    }
    const int64_t toBegin = std::max(first, start_);
    if (to_ != nullptr && toBegin < last) {
        const auto n = static_cast<size_t>(last - toBegin);
        // The incoming clip may begin partway into the block: with start_ 48000, a read of 1920 at
        // 47040 gives toBegin 48000, at 960 and n 960.
        const auto at = static_cast<size_t>(toBegin - first);
        toBuffer_.resize(n * kAudioChannels);
        to_->read(toBuffer_.data(), n);
        for (size_t i = 0; i < n; ++i) {
            float out = 0.0f;
            float in = 0.0f;
            gains(toBegin + static_cast<int64_t>(i), start_, end_, out, in);
            interleaved[2 * (at + i)] += in * toBuffer_[2 * i];
            interleaved[2 * (at + i) + 1] += in * toBuffer_[2 * i + 1];
        }
    }
}

std::unique_ptr<AudioMix> openAudioMix(const RenderPlan& plan, const Timeline& timeline)
{
    // Decided before either file is opened, so a clip's audio cannot fail a render that carries no
    // sound.
    if (plan.noAudio || audioEncoderOf(plan.kind) == nullptr) {
        return nullptr;
    }
    std::unique_ptr<AudioInput> from = openAudioInput(plan.from, timeline.from.startSeconds);
    std::unique_ptr<AudioInput> to = openAudioInput(plan.to, timeline.to.startSeconds);
    if (from == nullptr && to == nullptr) {
        return nullptr;
    }
    AudioLayout layout;
    layout.timeline = timeline;
    layout.frames = plan.frames;
    layout.around = plan.around;
    layout.rateNum = plan.format.rateNum;
    layout.rateDen = plan.format.rateDen;
    return std::make_unique<AudioMix>(layout, std::move(from), std::move(to));
}

}  // namespace orvane::cli
