// The sound of a video file: one audio stream beside the video in the same muxer, encoded on the
// writer's thread as the frames are written, so that the muxer interleaves the two as they come.
// AAC (FFmpeg's own encoder) in .mp4, 24-bit PCM in .mov and .mkv.
#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "ffutil/ffmpeg.hpp"
#include "orvane/audio_mix.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/output_internal.hpp"

namespace orvane::cli {

// Names the sound encoder of an output kind, checks that it exists, and feeds a mix through it
// into the muxer the video also uses. The stream is set up completely in its constructor. After
// that writeUntilFrame() follows the video in whole encoder frames and finish() encodes the
// remainder, both through encode(), which converts a block, and send(), which moves packets to the
// muxer. The mix's read position is the shared clock: it decides how much is due and stamps each
// block. finish() comes last, because it ends the encoder's input.
const char* audioEncoderOf(OutputKind kind)
{
    switch (kind) {
    case OutputKind::Mp4: return "aac";
    case OutputKind::Mov:
    case OutputKind::Mkv: return "pcm_s24le";
    case OutputKind::PngFolder:
    case OutputKind::Null: break;
    }
    return nullptr;
}

void checkAudioSupported(const std::string& path, OutputKind kind)
{
    const char* encoder = audioEncoderOf(kind);
    // A kind without sound has a null encoder name and passes without a lookup.
    if (encoder != nullptr && output::findEncoder(encoder) == nullptr) {
        throw CliError(kExitUsage, "--out " + path + ": its sound needs FFmpeg's " + encoder +
                                       " encoder, which this build of FFmpeg does not have; choose another kind "
                                       "of output or leave the sound out with --no-audio");
    }
}

namespace output {

namespace {

using ffutil::errorText;

// swr_free wants the pointer's address and nulls it; here that is the by-value parameter.
struct ResamplerFreer {
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};

// The muxer is borrowed and owns stream_, so it must outlive the calls made here. The mix,
// encoder, converter, frame and packet belong to this object.
class MixedAudioStream final : public AudioStream {
public:
    MixedAudioStream(AVFormatContext* muxer, const char* encoder, std::unique_ptr<AudioMix> mix, const std::string& path)
        : muxer_(muxer), mix_(std::move(mix)), path_(path)
    {
        const AVCodec* codec = findEncoder(encoder);
        if (codec == nullptr) {
            fail(path_, std::string("encoder ") + encoder + " is not available");
        }
        stream_ = avformat_new_stream(muxer_, nullptr);
        ctx_.reset(avcodec_alloc_context3(codec));
        if (stream_ == nullptr || ctx_ == nullptr) {
            fail(path_, "out of memory");
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        ctx_->sample_rate = kAudioRate;
        ctx_->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        if (av_channel_layout_copy(&ctx_->ch_layout, &stereo) < 0) {
            fail(path_, "out of memory");
        }
        // One tick per sample, so the mix position serves directly as a timestamp.
        ctx_->time_base = AVRational{1, kAudioRate};
        if (codec->id == AV_CODEC_ID_AAC) {
            ctx_->bit_rate = 192000;
        }
        // Set before avcodec_open2, so that the encoder puts its headers in the extradata, which
        // the stream's parameters then copy.
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) {
            ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        int err = avcodec_open2(ctx_.get(), codec, nullptr);
        if (err < 0) {
            fail(path_, std::string("cannot open encoder ") + encoder + ": " + errorText(err));
        }
        // The parameters carry the encoder's priming (AAC's initial padding): the muxer marks those
        // samples to be skipped (an edit list in MP4), so that the sound starts with the picture.
        avcodec_parameters_from_context(stream_->codecpar, ctx_.get());
        stream_->time_base = ctx_->time_base;
        // An encoder that takes any frame size (PCM) gets the size AAC takes.
        frameSize_ = ctx_->frame_size > 0 ? ctx_->frame_size : 1024;

        SwrContext* swr = nullptr;
        err = swr_alloc_set_opts2(&swr, &stereo, ctx_->sample_fmt, kAudioRate, &stereo, AV_SAMPLE_FMT_FLT,
                                  kAudioRate, 0, nullptr);
        // Owned before the error check, so the throw below frees it too.
        converter_.reset(swr);
        if (err < 0 || swr_init(converter_.get()) < 0) {
            fail(path_, "cannot convert the sound for the encoder " + std::string(encoder));
        }
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (frame_ == nullptr || packet_ == nullptr) {
            fail(path_, "out of memory");
        }
        // Holds one full encoder frame of interleaved samples, the most encode() is asked for.
        mixed_.resize(static_cast<size_t>(frameSize_) * kAudioChannels);
    }

    void writeUntilFrame(uint64_t frames) override
    {
        const int64_t target = std::min(mix_->layout().sampleOfFrame(frames), mix_->totalSamples());
        // Stops short of a partial block, since a short frame is acceptable to AAC only at the
        // end. With 1024-sample frames and a target of 1920, one block is written and 896 samples
        // wait for a later call.
        while (mix_->position() + frameSize_ <= target) {
            encode(frameSize_);
        }
    }

    void finish() override
    {
        while (mix_->position() < mix_->totalSamples()) {
            // The last block may be short: of 2500 samples, with 2048 written, 452 remain.
            encode(static_cast<int>(std::min<int64_t>(frameSize_, mix_->totalSamples() - mix_->position())));
        }
        // A null frame starts the encoder's draining, which releases the packets it still holds.
        send(nullptr);
    }

private:
    void encode(int samples)
    {
        // Taken before read(), which moves the position on.
        const int64_t pts = mix_->position();
        mix_->read(mixed_.data(), static_cast<size_t>(samples));
        // Drops the previous buffer, which the encoder may still reference, and resets the fields
        // set below.
        av_frame_unref(frame_.get());
        frame_->format = ctx_->sample_fmt;
        frame_->nb_samples = samples;
        frame_->sample_rate = kAudioRate;
        if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0 ||
            av_frame_get_buffer(frame_.get(), 0) < 0) {
            fail(path_, "out of memory");
        }
        const auto* in = reinterpret_cast<const uint8_t*>(mixed_.data());
        const int got = swr_convert(converter_.get(), frame_->data, samples, &in, samples);
        // Input and output rates are equal, so the counts must match; a difference would put the
        // sound out of step with its timestamps.
        if (got != samples) {
            fail(path_, "converting the sound failed: " + (got < 0 ? errorText(got) : std::to_string(got) + " samples"));
        }
        frame_->pts = pts;
        send(frame_.get());
    }

    void send(AVFrame* frame)
    {
        int err = avcodec_send_frame(ctx_.get(), frame);
        if (err < 0) {
            fail(path_, "encoding the sound failed: " + errorText(err));
        }
        // One frame may give no packet or several. Emptying the encoder each time leaves it ready
        // for the next frame.
        while ((err = avcodec_receive_packet(ctx_.get(), packet_.get())) >= 0) {
            // The muxer may change the stream's time base when it writes the header, so it is read
            // here for each packet.
            av_packet_rescale_ts(packet_.get(), ctx_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            // Takes over the packet's reference and leaves it blank for reuse.
            const int w = av_interleaved_write_frame(muxer_, packet_.get());
            if (w < 0) {
                fail(path_, errorText(w));
            }
        }
        // EAGAIN means more input is needed and EOF that draining is complete; both end the loop
        // normally.
        if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
            fail(path_, "encoding the sound failed: " + errorText(err));
        }
    }

    AVFormatContext* muxer_;
    std::unique_ptr<AudioMix> mix_;
    std::string path_;
    AVStream* stream_ = nullptr;
    ffutil::CodecPtr ctx_;
    std::unique_ptr<SwrContext, ResamplerFreer> converter_;
    ffutil::FramePtr frame_;
    ffutil::PacketPtr packet_;
    int frameSize_ = 1024;
    std::vector<float> mixed_;
};

}  // namespace

std::unique_ptr<AudioStream> addAudioStream(AVFormatContext* muxer, AudioTrack track, const std::string& path)
{
    if (track.mix == nullptr || track.encoder == nullptr) {
        return nullptr;
    }
    return std::make_unique<MixedAudioStream>(muxer, track.encoder, std::move(track.mix), path);
}

}  // namespace output

}  // namespace orvane::cli
