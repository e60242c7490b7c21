// The video file writer behind .mp4, .mov and .mkv: one stream encoded with libavcodec and
// muxed with libavformat into a temporary file, renamed at commit. What differs between the
// three (muxer, encoder, pixel format, options) comes with the VideoEncoding.
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include "ffutil/atomic_file.hpp"
#include "ffutil/ffmpeg.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

namespace {

using ffutil::errorText;

// One video stream written through libavformat into a temporary file.
class VideoFileWriter final : public FrameWriter {
public:
    VideoFileWriter(const std::string& path, const VideoEncoding& encoding,
                    const host::VideoFormat& format, int width, int height)
        : path_(path), file_(path, temporaryNameFor(path)), tff_(format.topFieldFirst)
    {
        ensureParentFolder(path);
        const char* muxer = encoding.muxer;
        const char* codecName = encoding.encoder;
        const AVPixelFormat pixFmt = encoding.pixelFormat;
        const std::string temp = file_.temporary().string();
        AVFormatContext* output = nullptr;
        int err = avformat_alloc_output_context2(&output, nullptr, muxer, temp.c_str());
        fmt_.reset(output);
        if (err < 0 || fmt_ == nullptr) {
            fail(path, "no " + std::string(muxer) + " muxer: " + errorText(err));
        }
        const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
        if (codec == nullptr) {
            fail(path, std::string("encoder ") + codecName + " is not available");
        }
        stream_ = avformat_new_stream(fmt_.get(), nullptr);
        ctx_.reset(avcodec_alloc_context3(codec));
        if (stream_ == nullptr || ctx_ == nullptr) {
            fail(path, "out of memory");
        }
        ctx_->width = width;
        ctx_->height = height;
        ctx_->pix_fmt = pixFmt;
        ctx_->time_base = AVRational{format.rateDen, format.rateNum};
        ctx_->framerate = AVRational{format.rateNum, format.rateDen};
        ctx_->field_order = tff_ ? AV_FIELD_TT : AV_FIELD_BB;
        ctx_->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        ctx_->color_range = AVCOL_RANGE_MPEG;
        ctx_->colorspace = AVCOL_SPC_SMPTE170M;
        ctx_->color_primaries = AVCOL_PRI_SMPTE170M;
        ctx_->color_trc = AVCOL_TRC_BT709;
        if (format.aspect > 0) {
            av_reduce(&ctx_->sample_aspect_ratio.num, &ctx_->sample_aspect_ratio.den, 1000,
                      format.aspect, 1 << 16);
        }
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) {
            ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        AVDictionary* opts = nullptr;
        for (const auto& [key, value] : encoding.options) {
            av_dict_set(&opts, key.c_str(), value.c_str(), 0);
        }
        err = avcodec_open2(ctx_.get(), codec, &opts);
        av_dict_free(&opts);
        if (err < 0) {
            fail(path, std::string("cannot open encoder ") + codecName + ": " + errorText(err));
        }
        avcodec_parameters_from_context(stream_->codecpar, ctx_.get());
        stream_->time_base = ctx_->time_base;
        stream_->avg_frame_rate = ctx_->framerate;
        stream_->sample_aspect_ratio = ctx_->sample_aspect_ratio;
        if (!(fmt_->oformat->flags & AVFMT_NOFILE)) {
            err = avio_open(&fmt_->pb, temp.c_str(), AVIO_FLAG_WRITE);
            if (err < 0) {
                fail(path, errorText(err));
            }
        }
        err = avformat_write_header(fmt_.get(), nullptr);
        if (err < 0) {
            fail(path, "cannot write header: " + errorText(err));
        }
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) {
            fail(path, "out of memory");
        }
        frame_->format = pixFmt;
        frame_->width = width;
        frame_->height = height;
        if (av_frame_get_buffer(frame_.get(), 0) < 0) {
            fail(path, "out of memory");
        }
    }

    ~VideoFileWriter() override
    {
        if (!committed_) {
            discard();
        }
    }

    void write(const Frame& frame) override
    {
        if (av_frame_make_writable(frame_.get()) < 0) {
            fail(path_, "out of memory");
        }
        convertFrame(frame, frame_.get(), tff_);
        frame_->pts = pts_++;
        send(frame_.get());
    }

    // Flushes the frames the encoder holds back (x264's frame threads keep several) and writes
    // the trailer. A failure is kept: a later commit() throws it again instead of renaming.
    void finish() override
    {
        if (finishFailure_) {
            throw *finishFailure_;
        }
        if (finished_) {
            return;
        }
        try {
            send(nullptr);
            const int err = av_write_trailer(fmt_.get());
            if (err < 0) {
                fail(path_, "cannot finish: " + errorText(err));
            }
        } catch (const CliError& e) {
            finishFailure_ = e;
            throw;
        }
        close();
        finished_ = true;
    }

    void commit() override
    {
        finish();
        moveIntoPlace(file_);
        committed_ = true;
    }

    void discard() override
    {
        close();
        file_.discard();
    }

private:
    void send(AVFrame* frame)
    {
        int err = avcodec_send_frame(ctx_.get(), frame);
        if (err < 0) {
            fail(path_, "encoding failed: " + errorText(err));
        }
        while ((err = avcodec_receive_packet(ctx_.get(), packet_.get())) >= 0) {
            av_packet_rescale_ts(packet_.get(), ctx_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            const int w = av_interleaved_write_frame(fmt_.get(), packet_.get());
            if (w < 0) {
                fail(path_, errorText(w));
            }
        }
        if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
            fail(path_, "encoding failed: " + errorText(err));
        }
    }

    // The encoder, then the muxer and its file.
    void close()
    {
        ctx_.reset();
        fmt_.reset();
    }

    std::string path_;
    // Declared before the encoder and the muxer, so that a constructor that fails closes them
    // before the temporary file is removed.
    ffutil::PendingFile file_;
    bool tff_;
    ffutil::OutputPtr fmt_;
    ffutil::CodecPtr ctx_;
    AVStream* stream_ = nullptr;
    ffutil::FramePtr frame_;
    ffutil::PacketPtr packet_;
    int64_t pts_ = 0;
    bool finished_ = false;
    std::optional<CliError> finishFailure_;
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<FrameWriter> openVideoFileWriter(const std::string& path, const VideoEncoding& encoding,
                                                 const host::VideoFormat& format, int width, int height)
{
    return std::make_unique<VideoFileWriter>(path, encoding, format, width, height);
}

}  // namespace orvane::cli::output
