// The video file writer behind .mp4, .mov and .mkv: one video stream (and the sound beside it,
// output_audio.cpp) encoded with libavcodec and muxed with libavformat into a temporary file
// (created exclusively, written through its descriptor), renamed at commit. What differs
// between the three (muxer, encoder, pixel format, options) comes with the VideoEncoding.
#include <cerrno>
#include <memory>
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
#include "orvane/paths.hpp"

namespace orvane::cli::output {

namespace {

// What the I/O context's write callback is handed (const from libavformat 61 on).
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const uint8_t*;
#else
using WriteBuffer = uint8_t*;
#endif

using ffutil::errorText;

// The muxer writes into the temporary file we created, through its descriptor: FFmpeg opens
// nothing by name, so nothing planted under the name can take the write elsewhere.
int writeToFile(void* opaque, WriteBuffer buffer, int size)
{
    auto* file = static_cast<ffutil::PendingFile*>(opaque);
    const std::error_code ec = file->write({buffer, static_cast<size_t>(size)});
    return ec ? AVERROR(ec.value() != 0 ? ec.value() : EIO) : size;
}

int64_t seekInFile(void* opaque, int64_t offset, int whence)
{
    auto* file = static_cast<ffutil::PendingFile*>(opaque);
    if (whence & AVSEEK_SIZE) {
        const int64_t size = ffutil::file::size(file->descriptor());
        return size >= 0 ? size : AVERROR(errno);
    }
    const int64_t at = ffutil::file::seek(file->descriptor(), offset, whence & ~AVSEEK_FORCE);
    return at >= 0 ? at : AVERROR(errno);
}

// The I/O context over the temporary file, and its buffer.
struct IoFreer {
    void operator()(AVIOContext* io) const
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using IoPtr = std::unique_ptr<AVIOContext, IoFreer>;
// The muxer's context, whose I/O context belongs to the writer (IoPtr) and is left to it.
struct MuxerFreer {
    void operator()(AVFormatContext* context) const
    {
        context->pb = nullptr;
        avformat_free_context(context);
    }
};
using MuxerPtr = std::unique_ptr<AVFormatContext, MuxerFreer>;

// The colour a format's pictures are in, as the stream's tags: BT.709 in HD and larger, BT.601
// with the 625-line primaries at standard definition (its transfer curve is BT.709's); always
// limited range.
struct ColourTags {
    AVColorSpace matrix;
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
};

ColourTags colourTagsOf(const host::VideoFormat& format)
{
    if (matrixOfFrameHeight(format.frameHeight) == ColourMatrix::Bt709) {
        return {AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709};
    }
    return {AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M};
}

// The format's pixel aspect (in thousandths) as a sample aspect ratio: the standard rationals
// where the thousandths are theirs (PAL 4:3 16:15, PAL 16:9 64:45, square 1:1), else reduced.
AVRational sampleAspectOf(int16_t aspect)
{
    for (const AVRational standard : {AVRational{1, 1}, AVRational{16, 15}, AVRational{64, 45}}) {
        // aspect = 1000 x den / num, rounded to nearest.
        if ((1000 * standard.den + standard.num / 2) / standard.num == aspect) {
            return standard;
        }
    }
    AVRational reduced{1, 1};
    av_reduce(&reduced.num, &reduced.den, 1000, aspect, 1 << 16);
    return reduced;
}

// The temporary file for path, created exclusively and open; throws naming path.
ffutil::PendingFile temporaryFileFor(const std::string& path)
{
    ensureParentFolder(path);
    std::error_code ec;
    std::optional<ffutil::PendingFile> file = createTemporaryFile(pathOf(path), ec);
    if (!file) {
        fail(path, "cannot create a temporary file beside it: " + ec.message());
    }
    return std::move(*file);
}

// One video stream (and the sound beside it, if any) written through libavformat into a
// temporary file.
class VideoFileWriter final : public FrameWriter {
public:
    VideoFileWriter(const std::string& path, const VideoEncoding& encoding,
                    const host::VideoFormat& format, int width, int height, AudioTrack audio)
        : path_(path), file_(temporaryFileFor(path)), tff_(format.topFieldFirst)
    {
        const char* muxer = encoding.muxer;
        const char* codecName = encoding.encoder;
        const AVPixelFormat pixFmt = encoding.pixelFormat;
        // FFmpeg takes file names in UTF-8 on every system.
        const std::string temp = utf8Of(file_.temporary());
        AVFormatContext* output = nullptr;
        int err = avformat_alloc_output_context2(&output, nullptr, muxer, temp.c_str());
        fmt_.reset(output);
        if (err < 0 || fmt_ == nullptr) {
            fail(path, "no " + std::string(muxer) + " muxer: " + errorText(err));
        }
        const AVCodec* codec = findEncoder(codecName);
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
        if (encoding.fieldCoding) {
            ctx_->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        }
        const ColourTags colour = colourTagsOf(format);
        ctx_->color_range = AVCOL_RANGE_MPEG;
        ctx_->colorspace = colour.matrix;
        ctx_->color_primaries = colour.primaries;
        ctx_->color_trc = colour.transfer;
        if (format.aspect > 0) {
            ctx_->sample_aspect_ratio = sampleAspectOf(format.aspect);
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
            // The buffer's size is the one avio_open gives a file.
            constexpr int kBuffer = 32768;
            auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
            if (buffer == nullptr) {
                fail(path, "out of memory");
            }
            io_.reset(avio_alloc_context(buffer, kBuffer, 1, &file_, nullptr, writeToFile, seekInFile));
            if (io_ == nullptr) {
                av_free(buffer);
                fail(path, "out of memory");
            }
            fmt_->pb = io_.get();
            fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
        audio_ = addAudioStream(fmt_.get(), std::move(audio), path);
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
        // Some encoders (ProRes) write the colour of each frame rather than the stream's.
        frame_->colorspace = ctx_->colorspace;
        frame_->color_primaries = ctx_->color_primaries;
        frame_->color_trc = ctx_->color_trc;
        frame_->color_range = ctx_->color_range;
        frame_->sample_aspect_ratio = ctx_->sample_aspect_ratio;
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
        if (audio_ != nullptr) {
            audio_->writeUntilFrame(static_cast<uint64_t>(pts_));
        }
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
            if (audio_ != nullptr) {
                audio_->finish();
            }
            send(nullptr);
            int err = av_write_trailer(fmt_.get());
            if (err >= 0 && io_ != nullptr) {
                avio_flush(io_.get());
                err = io_->error;
            }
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

    // The encoder, then the muxer and its I/O context (the file stays open for the commit).
    void close()
    {
        audio_.reset();
        ctx_.reset();
        fmt_.reset();
        io_.reset();
    }

    std::string path_;
    // Declared before the encoder and the muxer, so that a constructor that fails closes them
    // before the temporary file is removed.
    ffutil::PendingFile file_;
    bool tff_;
    IoPtr io_;
    MuxerPtr fmt_;
    ffutil::CodecPtr ctx_;
    AVStream* stream_ = nullptr;
    std::unique_ptr<AudioStream> audio_;  // after the muxer it writes into, so it goes first
    ffutil::FramePtr frame_;
    ffutil::PacketPtr packet_;
    int64_t pts_ = 0;
    bool finished_ = false;
    std::optional<CliError> finishFailure_;
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<FrameWriter> openVideoFileWriter(const std::string& path, const VideoEncoding& encoding,
                                                 const host::VideoFormat& format, int width, int height,
                                                 AudioTrack audio)
{
    return std::make_unique<VideoFileWriter>(path, encoding, format, width, height, std::move(audio));
}

}  // namespace orvane::cli::output
