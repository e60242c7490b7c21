#include "orvane/output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "ffutil/atomic_file.hpp"
#include "ffutil/ffmpeg.hpp"
#include "orvane/exit_codes.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

using ffutil::errorText;

[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw CliError(kExitOutput, "cannot write " + path + ": " + what);
}

// Creates the folder that will hold path (and its parents); throws naming it when it cannot.
void ensureParentFolder(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) {
        return;
    }
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec || !fs::is_directory(parent)) {
        fail(path, "cannot create folder " + parent.string() + ": " +
                       (ec ? ec.message() : std::string("not a folder")));
    }
}

// Renames a written file over its target; throws naming the target when it cannot (the
// temporary file is then removed).
void moveIntoPlace(ffutil::PendingFile& file)
{
    if (const std::error_code ec = file.commit()) {
        fail(file.target().string(), ec.message());
    }
}

// Fills an AVFrame of the encoder's pixel format from a frame of host pixels.
void convertFrame(const Frame& in, AVFrame* out, bool topFieldFirst)
{
    const int w = in.width;
    const int h = in.height;
    switch (out->format) {
    case AV_PIX_FMT_YUVA444P:
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = in.row(y);
            uint8_t* py = out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0];
            uint8_t* pu = out->data[1] + static_cast<ptrdiff_t>(y) * out->linesize[1];
            uint8_t* pv = out->data[2] + static_cast<ptrdiff_t>(y) * out->linesize[2];
            uint8_t* pa = out->data[3] + static_cast<ptrdiff_t>(y) * out->linesize[3];
            for (int x = 0; x < w; ++x) {
                pa[x] = src[4 * x];
                pv[x] = src[4 * x + 1];
                pu[x] = src[4 * x + 2];
                py[x] = src[4 * x + 3];
            }
        }
        break;
    case AV_PIX_FMT_YUVA444P10LE: {
        auto widen = [](uint8_t v) { return static_cast<uint16_t>((v << 2) | (v >> 6)); };
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = in.row(y);
            auto plane = [&](int i) {
                return reinterpret_cast<uint16_t*>(out->data[i] + static_cast<ptrdiff_t>(y) * out->linesize[i]);
            };
            uint16_t* py = plane(0);
            uint16_t* pu = plane(1);
            uint16_t* pv = plane(2);
            uint16_t* pa = plane(3);
            for (int x = 0; x < w; ++x) {
                pa[x] = widen(src[4 * x]);
                pv[x] = widen(src[4 * x + 1]);
                pu[x] = widen(src[4 * x + 2]);
                py[x] = widen(src[4 * x + 3]);
            }
        }
        break;
    }
    case AV_PIX_FMT_YUV420P:
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = in.row(y);
            uint8_t* py = out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0];
            for (int x = 0; x < w; ++x) {
                py[x] = src[4 * x + 3];
            }
        }
        // Interlaced 4:2:0: each chroma row averages two rows of the same field (frame rows
        // 4k + p and 4k + p + 2 for chroma row 2k + p), so the fields never mix.
        for (int c = 0; c < h / 2; ++c) {
            const int parity = c & 1;
            const int top = 4 * (c / 2) + parity;
            const int bottom = std::min(top + 2, h - 1);
            const uint8_t* r0 = in.row(top);
            const uint8_t* r1 = in.row(bottom);
            uint8_t* pu = out->data[1] + static_cast<ptrdiff_t>(c) * out->linesize[1];
            uint8_t* pv = out->data[2] + static_cast<ptrdiff_t>(c) * out->linesize[2];
            for (int x = 0; x < w / 2; ++x) {
                const int a = 8 * x;
                pu[x] = static_cast<uint8_t>((r0[a + 2] + r0[a + 6] + r1[a + 2] + r1[a + 6] + 2) / 4);
                pv[x] = static_cast<uint8_t>((r0[a + 1] + r0[a + 5] + r1[a + 1] + r1[a + 5] + 2) / 4);
            }
        }
        break;
    default:
        break;
    }
    out->interlaced_frame = 1;
    out->top_field_first = topFieldFirst ? 1 : 0;
}

// One video stream written through libavformat into a temporary file.
class VideoFileWriter final : public FrameWriter {
public:
    VideoFileWriter(const std::string& path, OutputKind kind, const host::VideoFormat& format,
                    int width, int height)
        : path_(path), file_(path, temporaryNameFor(path)), tff_(format.topFieldFirst)
    {
        ensureParentFolder(path);
        const char* muxer = kind == OutputKind::Mp4 ? "mp4" : kind == OutputKind::Mov ? "mov" : "matroska";
        const char* codecName = kind == OutputKind::Mp4 ? "libx264" : kind == OutputKind::Mov ? "prores_ks" : "ffv1";
        const AVPixelFormat pixFmt = kind == OutputKind::Mp4   ? AV_PIX_FMT_YUV420P
                                     : kind == OutputKind::Mov ? AV_PIX_FMT_YUVA444P10LE
                                                               : AV_PIX_FMT_YUVA444P;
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
        if (kind == OutputKind::Mp4) {
            av_dict_set(&opts, "preset", "veryfast", 0);
            av_dict_set(&opts, "crf", "16", 0);
            // Picture timing SEI carries the field order in the stream itself.
            av_dict_set(&opts, "x264-params", tff_ ? "pic-struct=1:tff=1" : "pic-struct=1:bff=1", 0);
        } else if (kind == OutputKind::Mov) {
            av_dict_set(&opts, "profile", "4444", 0);
            av_dict_set(&opts, "alpha_bits", "16", 0);
        } else {
            av_dict_set(&opts, "level", "3", 0);
            av_dict_set(&opts, "slicecrc", "1", 0);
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

// Frames as frame-000001.png ... in a folder; each is written under a temporary name inside
// the folder and all are renamed at commit.
class PngFolderWriter final : public FrameWriter {
public:
    explicit PngFolderWriter(const std::string& folder) : folder_(folder)
    {
        std::error_code ec;
        if (!fs::exists(folder_, ec)) {
            fs::create_directories(folder_, ec);
            if (ec) {
                fail(folder, "cannot create folder: " + ec.message());
            }
            created_ = true;
        } else if (!fs::is_directory(folder_, ec)) {
            fail(folder, "not a folder");
        }
        // Probe that the folder takes files before any rendering starts.
        const std::string probe = (fs::path(folder_) / ".orvane-probe").string() + std::to_string(::getpid());
        std::ofstream test(probe, std::ios::binary);
        if (!test) {
            fail(folder, std::strerror(errno));
        }
        test.close();
        fs::remove(probe, ec);
    }

    ~PngFolderWriter() override
    {
        if (!committed_) {
            discard();
        }
    }

    void write(const Frame& frame) override
    {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06zu.png", files_.size() + 1);
        const std::string path = (fs::path(folder_) / name).string();
        const std::vector<uint8_t> png = encodePng(frameToRgba(frame), frame.width, frame.height, 4);
        if (png.empty()) {
            fail(path, "PNG encoding failed");
        }
        ffutil::PendingFile file(path, temporaryNameFor(path));
        const std::error_code written = ffutil::writeWhole(file.temporary(), png);
        files_.push_back(std::move(file));
        if (written) {
            fail(path, written.message());
        }
    }

    void commit() override
    {
        for (ffutil::PendingFile& file : files_) {
            moveIntoPlace(file);
        }
        committed_ = true;
    }

    void discard() override
    {
        files_.clear();  // each removes its temporary file unless it was committed
        if (created_) {
            std::error_code ec;
            fs::remove(folder_, ec);  // only removes the folder when it is empty
        }
    }

private:
    std::string folder_;
    std::vector<ffutil::PendingFile> files_;  // the frames written, in order
    bool created_ = false;
    bool committed_ = false;
};

// Discards every frame: rendering alone, for timing.
class NullWriter final : public FrameWriter {
public:
    void write(const Frame&) override {}
    void commit() override {}
    void discard() override {}
};

// Hands the frames to another writer on a thread of its own, so that encoding runs beside the
// render: write() copies the frame into a short queue (it waits while the queue is full) and
// returns. The first failure of the writer behind is thrown by the next write() or by commit();
// frames queued after it are dropped. commit() writes what is queued, then commits; finish()
// has the thread finish the writer behind after the queue (flushing an encoder beside the
// caller's next work) and returns; discard() drops the queue and discards.
class BackgroundWriter final : public FrameWriter {
public:
    explicit BackgroundWriter(std::unique_ptr<FrameWriter> inner) : inner_(std::move(inner))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~BackgroundWriter() override
    {
        stop(true);
        // inner_ goes next: without a commit it removes what it wrote.
    }

    void write(const Frame& frame) override
    {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return queue_.size() < kQueued || failure_; });
        throwFailureLocked();
        Frame copy;
        if (!spare_.empty()) {
            copy = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        copy.width = frame.width;
        copy.height = frame.height;
        copy.pixels.assign(frame.pixels.begin(), frame.pixels.end());
        lock.lock();
        queue_.push_back(std::move(copy));
        work_.notify_one();
    }

    void finish() override
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            finishing_ = true;
            stopping_ = true;
        }
        work_.notify_all();
    }

    void commit() override
    {
        stop(false);
        {
            std::lock_guard lock(mutex_);
            throwFailureLocked();
        }
        inner_->commit();
    }

    void discard() override
    {
        stop(true);
        inner_->discard();
    }

private:
    static constexpr size_t kQueued = 3;

    // Ends the thread: after writing what is queued, or (drop) at once after the frame being
    // written.
    void stop(bool drop)
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (drop) {
                queue_.clear();
                finishing_ = false;
            }
        }
        work_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The failure of a call to the writer behind, if any.
    template <typename Call>
    static std::optional<CliError> capture(Call call)
    {
        try {
            call();
        } catch (const CliError& e) {
            return e;
        } catch (const std::exception& e) {
            return CliError(kExitOutput, e.what());
        }
        return std::nullopt;
    }

    void throwFailureLocked()
    {
        if (failure_) {
            throw *failure_;
        }
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                if (finishing_ && !failure_) {
                    finishing_ = false;
                    lock.unlock();
                    std::optional<CliError> failure = capture([&] { inner_->finish(); });
                    lock.lock();
                    failure_ = std::move(failure);
                }
                return;
            }
            Frame frame = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            std::optional<CliError> failure = capture([&] { inner_->write(frame); });
            lock.lock();
            if (failure) {
                failure_ = std::move(failure);
                queue_.clear();
            } else if (spare_.size() < kQueued) {
                spare_.push_back(std::move(frame));
            }
            space_.notify_all();
        }
    }

    std::unique_ptr<FrameWriter> inner_;
    std::mutex mutex_;
    std::condition_variable work_;   // the thread: a frame or the stop
    std::condition_variable space_;  // write(): room in the queue or a failure
    std::deque<Frame> queue_;
    std::vector<Frame> spare_;  // written frames, their memory reused
    std::optional<CliError> failure_;
    bool stopping_ = false;
    bool finishing_ = false;  // the thread finishes the writer behind once the queue is empty
    std::thread thread_;
};

}  // namespace

OutputKind outputKindOf(const std::string& path)
{
    std::error_code ec;
    if (path == "null") {
        return OutputKind::Null;
    }
    if (!path.empty() && path.back() == '/') {
        return OutputKind::PngFolder;
    }
    if (fs::is_directory(path, ec)) {
        return OutputKind::PngFolder;
    }
    const std::string ext = fs::path(path).extension().string();
    if (ext.empty()) {
        return OutputKind::PngFolder;
    }
    if (ext == ".mp4") {
        return OutputKind::Mp4;
    }
    if (ext == ".mov") {
        return OutputKind::Mov;
    }
    if (ext == ".mkv") {
        return OutputKind::Mkv;
    }
    throw CliError(kExitUsage, "--out " + path + ": expected a .mp4, .mov or .mkv file or a folder, found \"" +
                                   ext + "\"");
}

std::unique_ptr<FrameWriter> writeInBackground(std::unique_ptr<FrameWriter> inner)
{
    return std::make_unique<BackgroundWriter>(std::move(inner));
}

std::unique_ptr<FrameWriter> openFrameWriter(const std::string& path, OutputKind kind,
                                             const host::VideoFormat& format, int width, int height)
{
    if (kind == OutputKind::Null) {
        return std::make_unique<NullWriter>();
    }
    if (kind == OutputKind::PngFolder) {
        return std::make_unique<BackgroundWriter>(std::make_unique<PngFolderWriter>(path));
    }
    return std::make_unique<BackgroundWriter>(
        std::make_unique<VideoFileWriter>(path, kind, format, width, height));
}

std::vector<uint8_t> encodePng(const std::vector<uint8_t>& pixels, int width, int height, int channels)
{
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr || width <= 0 || height <= 0 ||
        pixels.size() < static_cast<size_t>(width) * height * channels) {
        return out;
    }
    ffutil::CodecPtr ctx(avcodec_alloc_context3(codec));
    ffutil::FramePtr frame(av_frame_alloc());
    ffutil::PacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet) {
        return out;
    }
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = channels == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    if (avcodec_open2(ctx.get(), codec, nullptr) >= 0) {
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame.get(), 0) >= 0) {
            const size_t rowBytes = static_cast<size_t>(width) * channels;
            for (int y = 0; y < height; ++y) {
                std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                            pixels.data() + rowBytes * y, rowBytes);
            }
            if (avcodec_send_frame(ctx.get(), frame.get()) >= 0 && avcodec_send_frame(ctx.get(), nullptr) >= 0) {
                while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
                    out.insert(out.end(), packet->data, packet->data + packet->size);
                    av_packet_unref(packet.get());
                }
            }
        }
    }
    return out;
}

std::string temporaryNameFor(const std::string& path)
{
    const fs::path p(path);
    const std::string name = "." + p.stem().string() + ".partial-" + std::to_string(::getpid()) +
                             p.extension().string();
    return (p.parent_path() / name).string();
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes)
{
    ensureParentFolder(path);
    if (const std::error_code ec = ffutil::writeFileAtomically(path, temporaryNameFor(path), bytes)) {
        fail(path, ec.message());
    }
}

}  // namespace orvane::cli
