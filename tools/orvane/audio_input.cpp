// Reading a clip's sound. The file is opened through FFmpeg's file protocol alone (the name is
// given as "file:<name>", so no other protocol can be picked by the name's spelling), its format
// probed and refused unless it is a self-contained container, and the demuxer is given no way to
// open a second file. Decoded frames go through libswresample into 48 kHz stereo float.
#include "orvane/audio_input.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "ffutil/ffmpeg.hpp"
#include "orvanehost/pool.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/media_source.hpp"
#include "orvane/paths.hpp"

namespace orvane::cli {

namespace {

using ffutil::errorText;

// The containers a clip may come in (the host reads its pictures from the same ones). Any
// other format is taken to hold no sound, except those below, which are refused outright.
constexpr const char* kContainers = "mov,matroska,nut,mpegts,avi,mxf";
// Formats whose entries name other files or network resources.
constexpr const char* kReferences = "concat,hls,applehttp,dash,imf,image2,webm_dash_manifest,"
                                    "ffmetadata,mpl2,tee,rtsp,sdp,rtp,hds,smoothstreaming";

// A demuxer asking for another file (an external reference of a QuickTime file, say): refused.
int refuseSecondFile(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

struct IoCloser {
    void operator()(AVIOContext* io) const { avio_closep(&io); }
};
struct ResamplerFreer {
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};

bool isPoolPath(const std::string& text)
{
    return text.rfind("/imagepool/", 0) == 0 || text.rfind("/animpool/", 0) == 0;
}

class FileAudio final : public AudioInput {
public:
    explicit FileAudio(std::string name) : name_(std::move(name)) {}
    ~FileAudio() override { av_channel_layout_uninit(&layout_); }

    // Opens the file; false when it has no audio stream.
    bool open(const std::string& file, double startSeconds)
    {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        AVIOContext* io = nullptr;
        int err = avio_open2(&io, ("file:" + file).c_str(), AVIO_FLAG_READ, nullptr, &options);
        av_dict_free(&options);
        io_.reset(io);
        if (err < 0) {
            fail("cannot open it to read its sound: " + errorText(err));
        }
        const AVInputFormat* demuxer = nullptr;
        err = av_probe_input_buffer2(io_.get(), &demuxer, name_.c_str(), nullptr, 0, 0);
        if (err < 0 || demuxer == nullptr) {
            fail("cannot open it to read its sound: " + errorText(err));
        }
        if (av_match_list(demuxer->name, kReferences, ',') > 0) {
            fail(std::string("it is a playlist or reference file (FFmpeg's ") + demuxer->name +
                 " demuxer) whose entries name other files; only self-contained media are read");
        }
        if (av_match_list(demuxer->name, kContainers, ',') <= 0) {
            return false;  // a picture format: no sound
        }
        AVFormatContext* context = avformat_alloc_context();
        if (context == nullptr) {
            fail("out of memory");
        }
        context->pb = io_.get();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        context->io_open = refuseSecondFile;
        context->format_whitelist = av_strdup(kContainers);
        context->protocol_whitelist = av_strdup("none");
        if (context->format_whitelist == nullptr || context->protocol_whitelist == nullptr) {
            avformat_free_context(context);
            fail("out of memory");
        }
        err = avformat_open_input(&context, name_.c_str(), demuxer, nullptr);
        if (err < 0) {  // the context was freed
            fail("cannot open it to read its sound: " + errorText(err));
        }
        format_.reset(context);
        err = avformat_find_stream_info(format_.get(), nullptr);
        if (err < 0) {
            fail("cannot read its streams: " + errorText(err));
        }
        const int index = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) {
            return false;
        }
        stream_ = format_->streams[index];
        // Time 0 is the clip's first picture (its video stream's start), else its sound's start.
        const int video = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0 && format_->streams[video]->start_time != AV_NOPTS_VALUE) {
            const AVStream* v = format_->streams[video];
            zero_ = av_rescale_q(v->start_time, v->time_base, AVRational{1, kAudioRate});
        } else if (stream_->start_time != AV_NOPTS_VALUE) {
            zero_ = av_rescale_q(stream_->start_time, stream_->time_base, AVRational{1, kAudioRate});
        }
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (static_cast<int>(i) != index) {
                format_->streams[i]->discard = AVDISCARD_ALL;
            }
        }
        const AVCodecParameters* par = stream_->codecpar;
        const char* codecName = avcodec_get_name(par->codec_id);
        codecName_ = codecName != nullptr ? codecName : "unknown";
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (codec == nullptr) {
            fail("cannot decode its audio stream: this build of FFmpeg has no " + codecName_ + " decoder");
        }
        decoder_.reset(avcodec_alloc_context3(codec));
        if (decoder_ == nullptr) {
            fail("out of memory");
        }
        if ((err = avcodec_parameters_to_context(decoder_.get(), par)) < 0 ||
            (err = avcodec_open2(decoder_.get(), codec, nullptr)) < 0) {
            failDecoding(err);
        }
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (frame_ == nullptr || packet_ == nullptr) {
            fail("out of memory");
        }
        startAt(startSeconds);
        // The first frame now: a stream that cannot be decoded is refused before the render.
        while (pending_.empty() && !ended_) {
            refill();
        }
        return true;
    }

    void read(float* out, size_t count) override
    {
        while (count > 0) {
            if (silence_ > 0) {
                const size_t n = static_cast<size_t>(std::min<int64_t>(silence_, static_cast<int64_t>(count)));
                std::fill(out, out + n * kAudioChannels, 0.0f);
                silence_ -= static_cast<int64_t>(n);
                out += n * kAudioChannels;
                count -= n;
                continue;
            }
            const size_t available = pending_.size() / kAudioChannels - taken_;
            if (available == 0) {
                if (ended_) {
                    std::fill(out, out + count * kAudioChannels, 0.0f);
                    return;
                }
                refill();
                continue;
            }
            if (skip_ > 0) {
                const size_t n = static_cast<size_t>(std::min<int64_t>(skip_, static_cast<int64_t>(available)));
                taken_ += n;
                skip_ -= static_cast<int64_t>(n);
                continue;
            }
            const size_t n = std::min(available, count);
            std::memcpy(out, pending_.data() + taken_ * kAudioChannels, n * kAudioChannels * sizeof(float));
            taken_ += n;
            out += n * kAudioChannels;
            count -= n;
        }
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw CliError(kExitInput, name_ + ": " + what);
    }
    [[noreturn]] void failDecoding(int err) const
    {
        fail("cannot decode its audio stream (" + codecName_ + "): " + errorText(err));
    }

    // Where reading starts: samples of the clip's sound are counted from its first picture.
    void startAt(double startSeconds)
    {
        // Bounded before the conversion (a day is far beyond any clip), which then truncates.
        const double seconds = std::clamp(startSeconds, 0.0, 86400.0);
        start_ = static_cast<int64_t>(seconds * kAudioRate + 0.5);
        // Up to a minute in, the sound is decoded from the head and the samples before the start
        // skipped: sample-exact whatever the precision of the container's timestamps (Matroska's
        // are milliseconds). Further in, seek to a few seconds before the start; the first
        // packet's timestamp then places the sound, as precisely as the container stores it.
        if (start_ > kSeekBeyond) {
            const int64_t at = av_rescale_q(zero_ + start_ - kSeekBefore, AVRational{1, kAudioRate}, stream_->time_base);
            if (avformat_seek_file(format_.get(), stream_->index, INT64_MIN, at, at, 0) >= 0) {
                avcodec_flush_buffers(decoder_.get());
            }
        }
    }

    // Decodes until some samples are pending or the stream has ended.
    void refill()
    {
        pending_.clear();
        taken_ = 0;
        while (pending_.empty() && !ended_) {
            int err = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (err >= 0) {
                convert(frame_.get());
                av_frame_unref(frame_.get());
                continue;
            }
            if (err == AVERROR_EOF) {
                flushResampler();
                ended_ = true;
                break;
            }
            if (err != AVERROR(EAGAIN)) {
                failDecoding(err);
            }
            err = av_read_frame(format_.get(), packet_.get());
            if (err == AVERROR_EOF) {
                err = avcodec_send_packet(decoder_.get(), nullptr);
            } else if (err < 0) {
                fail("cannot read its sound: " + errorText(err));
            } else {
                if (packet_->stream_index == stream_->index) {
                    err = avcodec_send_packet(decoder_.get(), packet_.get());
                }
                av_packet_unref(packet_.get());
            }
            if (err < 0 && err != AVERROR_EOF) {
                failDecoding(err);
            }
        }
    }

    // Resamples one decoded frame into pending_. The first one also places the sound: silence
    // before it when it starts after the start point, its samples before the start skipped.
    void convert(const AVFrame* frame)
    {
        AVChannelLayout layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
            av_channel_layout_default(&layout, std::max(1, frame->ch_layout.nb_channels));
        } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
            fail("out of memory");
        }
        if (resampler_ == nullptr) {
            SwrContext* swr = nullptr;
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            const int err = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, kAudioRate, &layout,
                                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                                nullptr);
            resampler_.reset(swr);
            if (err < 0 || swr_init(resampler_.get()) < 0) {
                av_channel_layout_uninit(&layout);
                fail("cannot resample its sound (" + std::to_string(frame->sample_rate) + " Hz) to 48000 Hz stereo");
            }
            layout_ = layout;
            inFormat_ = frame->format;
            inRate_ = frame->sample_rate;
            const int64_t pts = frame->best_effort_timestamp;
            const int64_t first = pts == AV_NOPTS_VALUE
                                      ? 0
                                      : av_rescale_q(pts, stream_->time_base, AVRational{1, kAudioRate}) - zero_;
            if (first > start_) {
                silence_ = first - start_;
            } else {
                skip_ = start_ - first;
            }
        } else {
            const bool same = frame->format == inFormat_ && frame->sample_rate == inRate_ &&
                              av_channel_layout_compare(&layout, &layout_) == 0;
            av_channel_layout_uninit(&layout);
            if (!same) {
                fail("its audio stream (" + codecName_ + ") changes its sample rate, format or channels midway, which is not supported");
            }
        }
        const int room = swr_get_out_samples(resampler_.get(), frame->nb_samples);
        if (room < 0) {
            fail("cannot resample its sound");
        }
        const size_t at = pending_.size();
        pending_.resize(at + static_cast<size_t>(room) * kAudioChannels);
        auto* out = reinterpret_cast<uint8_t*>(pending_.data() + at);
        const int got = swr_convert(resampler_.get(), &out, room,
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (got < 0) {
            fail("cannot resample its sound: " + errorText(got));
        }
        pending_.resize(at + static_cast<size_t>(got) * kAudioChannels);
    }

    // What the resampler still holds at the end of the stream.
    void flushResampler()
    {
        if (resampler_ == nullptr) {
            return;
        }
        const int room = swr_get_out_samples(resampler_.get(), 0);
        if (room <= 0) {
            return;
        }
        const size_t at = pending_.size();
        pending_.resize(at + static_cast<size_t>(room) * kAudioChannels);
        auto* out = reinterpret_cast<uint8_t*>(pending_.data() + at);
        const int got = swr_convert(resampler_.get(), &out, room, nullptr, 0);
        pending_.resize(at + static_cast<size_t>(std::max(got, 0)) * kAudioChannels);
    }

    std::string name_;
    std::string codecName_;
    // The I/O context outlives the demuxer that reads through it.
    std::unique_ptr<AVIOContext, IoCloser> io_;
    ffutil::InputPtr format_;
    AVStream* stream_ = nullptr;
    ffutil::CodecPtr decoder_;
    ffutil::FramePtr frame_;
    ffutil::PacketPtr packet_;
    std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
    AVChannelLayout layout_{};  // of the decoded frames, as the resampler was set up for
    int inFormat_ = -1;
    int inRate_ = 0;

    static constexpr int64_t kSeekBeyond = 60 * kAudioRate;
    static constexpr int64_t kSeekBefore = 5 * kAudioRate;

    int64_t zero_ = 0;   // the clip's first picture, in 48 kHz samples of the stream's clock
    int64_t start_ = 0;  // the first sample handed out, counted from zero_
    int64_t silence_ = 0;  // silence to hand out before the decoded sound
    int64_t skip_ = 0;     // decoded samples to drop before the start
    std::vector<float> pending_;  // resampled, interleaved
    size_t taken_ = 0;            // sample frames of pending_ handed out or skipped
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<AudioInput> openAudioInput(const std::string& file, double startSeconds)
{
    if (file.empty() || isStillImageName(file)) {
        return nullptr;
    }
    std::string path = file;
    if (isPoolPath(file)) {
        std::string error;
        const auto resolved = host::resolvePoolFile(file, &error);
        if (!resolved) {
            throw CliError(kExitInput, file + ": " + error);
        }
        path = utf8Of(*resolved);
    }
    auto audio = std::make_unique<FileAudio>(file);
    if (!audio->open(path, startSeconds)) {
        return nullptr;
    }
    return audio;
}

}  // namespace orvane::cli
