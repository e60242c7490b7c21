// The one way the host opens a media file for FFmpeg: the file is opened by the host itself (a
// pool file beneath the pool root without following links, a file the embedder named as exactly
// that file), and FFmpeg reads that one descriptor through an I/O context of ours, with only the
// demuxers of self-contained files allowed. A playlist or a reference file (ffconcat, HLS, DASH,
// IMF, image sequences) is refused by name before FFmpeg reads any of it, and FFmpeg is given no
// way to open a second file: its open hook refuses every request.
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "core/per_thread.hpp"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "media/describe.hpp"
#include "media/media_internal.hpp"
#include "platform/read_file.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace orvane::host::media {
namespace fs = std::filesystem;

namespace {

// The demuxers of files that hold their pictures themselves: the containers the host's clips come
// in and the single-picture readers of still images (one file, one picture). Any other demuxer is
// refused; those that read other files named inside (concat, hls, dash, imf, image2 with its
// sequence patterns, mov's external references aside: the open hook refuses them) are never on it.
constexpr const char* kDemuxers =
    "mov,matroska,nut,mpegts,avi,mxf,yuv4mpegpipe,gif,apng,"
    "png_pipe,jpeg_pipe,jpegls_pipe,tiff_pipe,bmp_pipe,webp_pipe,dpx_pipe,exr_pipe,"
    "pgm_pipe,ppm_pipe,pbm_pipe,pam_pipe,pgmyuv_pipe,qoi_pipe,sgi_pipe,j2k_pipe,gif_pipe,"
    "xwd_pipe,pcx_pipe,photocd_pipe,psd_pipe,svg_pipe";

// Demuxers that read other files the file names: refused with a message that says so.
bool readsOtherFiles(const char* name)
{
    static constexpr const char* kReferences = "concat,hls,applehttp,dash,imf,image2,webm_dash_manifest,"
                                               "ffmetadata,mpl2,tee,rtsp,sdp,rtp,hds,smoothstreaming";
    return av_match_list(name, kReferences, ',') > 0;
}

// FFmpeg's open hook for every file a demuxer would open besides the one given (an external
// reference of a QuickTime file, say): refused, and said in the log.
int refuseSecondFile(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**)
{
    hostLog(3, std::string("FFmpeg asked to open a second file, refused: ") + (url ? url : "(no name)"));
    return AVERROR(EPERM);
}

struct IoState {
    std::shared_ptr<const platform::ReadFile> file;
    int64_t position = 0;
    std::string lastError;
};

int readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* io = static_cast<IoState*>(opaque);
    if (size <= 0) {
        return 0;
    }
    const int64_t got = io->file->readAt(io->position, buffer, static_cast<size_t>(size), &io->lastError);
    if (got < 0) {
        return AVERROR(EIO);
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    io->position += got;
    return static_cast<int>(got);
}

int64_t seekTo(void* opaque, int64_t offset, int whence)
{
    auto* io = static_cast<IoState*>(opaque);
    const int64_t size = io->file->size();
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += io->position; break;
    case SEEK_END: offset += size; break;
    default: return AVERROR(EINVAL);
    }
    if (offset < 0) {
        return AVERROR(EINVAL);
    }
    io->position = offset;
    return offset;
}

// The calling thread's FFmpeg log line being put together, and av_log_format_line2's state.
struct LogLine {
    std::string pending;
    int printPrefix = 1;
};

// FFmpeg's log lines, through the host's log: a line may come in pieces (on one thread), so the
// pieces are joined until its end. Levels: errors and worse 4, warnings 3, the rest 2 and below.
void logThroughHost(void* context, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level()) {
        return;
    }
    LogLine& line = core::perThread<LogLine>();
    char text[1024];
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(context, level, format, copy, text, sizeof text, &line.printPrefix);
    va_end(copy);
    line.pending += text;
    if (line.pending.empty() || line.pending.back() != '\n') {
        return;
    }
    line.pending.pop_back();
    const int32_t hostLevel = level <= AV_LOG_ERROR     ? 4
                              : level <= AV_LOG_WARNING ? 3
                              : level <= AV_LOG_INFO    ? 2
                                                        : 1;
    std::string message = "FFmpeg: " + line.pending;
    line.pending.clear();
    hostLog(hostLevel, std::move(message));
}

}  // namespace

void routeFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logThroughHost); });
}

std::optional<MediaFile> openMediaFile(const fs::path& file, std::string* error)
{
    std::string why;
    platform::OpenFailure failure = platform::OpenFailure::None;
    auto opened = platform::openExactly(file, &failure, &why);
    if (!opened) {
        fail(error, file.string() + ": " + why);
        return std::nullopt;
    }
    return MediaFile{std::move(opened), file.string()};
}

std::optional<MediaFile> openPoolMedium(std::string_view poolPath, std::string* error)
{
    auto located = locatePoolFile(poolPath, error);
    if (!located) {
        return std::nullopt;
    }
    if (located->root.empty()) {
        auto medium = openMediaFile(located->file, error);
        if (!medium && error) {
            *error = "\"" + std::string(poolPath) + "\": " + *error;
        }
        return medium;
    }
    std::string why;
    platform::OpenFailure failure = platform::OpenFailure::None;
    auto opened = platform::openBeneath(located->root, located->relative, &failure, &why);
    if (!opened) {
        if (failure == platform::OpenFailure::LeavesRoot) {
            why += ", which could lead outside the pool root " + located->root.string();
        }
        fail(error, "\"" + std::string(poolPath) + "\": " + located->file.string() + ": " + why);
        return std::nullopt;
    }
    return MediaFile{std::move(opened), located->file.string()};
}

struct MediaInput::Io {
    IoState state;
    AVIOContext* context = nullptr;
    ~Io()
    {
        if (context) {
            av_freep(&context->buffer);
            avio_context_free(&context);
        }
    }
};

MediaInput::MediaInput() = default;
MediaInput::~MediaInput() { reset(); }

void MediaInput::reset()
{
    avformat_close_input(&format_);  // a custom I/O context is left to its owner
    io_.reset();
}

bool MediaInput::open(const MediaFile& medium, std::string* error)
{
    reset();
    routeFfmpegLog();
    constexpr int kBufferSize = 1 << 16;
    auto io = std::make_unique<Io>();
    io->state.file = medium.file;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer) {
        io->context = avio_alloc_context(buffer, kBufferSize, 0, &io->state, readPacket, nullptr, seekTo);
    }
    if (!io->context) {
        av_free(buffer);
        return fail(error, medium.name + ": out of memory");
    }
    const AVInputFormat* demuxer = nullptr;
    int result = av_probe_input_buffer2(io->context, &demuxer, medium.name.c_str(), nullptr, 0, 0);
    if (result < 0) {
        return fail(error, medium.name + ": cannot open: " +
                               (io->state.lastError.empty() ? averror(result) : io->state.lastError));
    }
    if (av_match_list(demuxer->name, kDemuxers, ',') <= 0) {
        const std::string what = std::string(demuxer->long_name ? demuxer->long_name : demuxer->name) +
                                 ", FFmpeg's " + demuxer->name + " demuxer";
        return fail(error, medium.name + ": cannot open: " +
                               (readsOtherFiles(demuxer->name)
                                    ? "it is a playlist or reference file (" + what +
                                          ") whose entries name other files; only self-contained media are read"
                                    : "it is in a format not read here (" + what + ")"));
    }
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        return fail(error, medium.name + ": out of memory");
    }
    context->pb = io->context;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuseSecondFile;
    context->format_whitelist = av_strdup(kDemuxers);
    // No protocol at all: the one file is read through our I/O context, and "none" names none.
    context->protocol_whitelist = av_strdup("none");
    if (!context->format_whitelist || !context->protocol_whitelist) {
        avformat_free_context(context);
        return fail(error, medium.name + ": out of memory");
    }
    result = avformat_open_input(&context, medium.name.c_str(), demuxer, nullptr);
    if (result < 0) {  // avformat_open_input freed the context
        return fail(error, medium.name + ": cannot open: " +
                               (io->state.lastError.empty() ? averror(result) : io->state.lastError));
    }
    format_ = context;
    io_ = std::move(io);
    return true;
}

}  // namespace orvane::host::media

namespace orvane::host::media {

std::string describeMedium(std::string_view poolPath, bool clip)
{
    std::string error;
    auto medium = openPoolMedium(poolPath, &error);
    if (!medium) {
        return "cannot open: " + error;
    }
    if (!clip && isTargaName(medium->name)) {
        // Read without a demuxer (decodeStillFile): its picture says what it is.
        OpImage* image = decodeStillFile(*medium, &error);
        if (!image) {
            return "not a readable medium: " + error;
        }
        const std::string line = "still image  " + std::to_string(image->width) + "x" +
                                 std::to_string(image->height) + "  targa";
        deleteImage(image);
        return line;
    }
    MediaInput input;
    if (!input.open(*medium, &error)) {
        return "not a readable medium: " + error;
    }
    const int found = avformat_find_stream_info(input.get(), nullptr);
    if (found < 0) {
        return "no stream information: " + averror(found);
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return "no picture in it";
    }
    const AVStream* stream = input->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
    char text[256];
    std::snprintf(text, sizeof text, "%dx%d  %s  %s", par->width, par->height, pix ? pix : "?",
                  avcodec_get_name(par->codec_id));
    std::string line = std::string(clip ? "clip  " : "still image  ") + text;
    if (clip && input->duration > 0 && input->duration != AV_NOPTS_VALUE) {
        std::snprintf(text, sizeof text, "  %.2f s", static_cast<double>(input->duration) / AV_TIME_BASE);
        line += text;
    }
    if (clip && stream->nb_frames > 0) {
        line += "  " + std::to_string(stream->nb_frames) + " frames";
    }
    return line;
}

}  // namespace orvane::host::media

namespace orvane::host {

void media::describePixels(MediumInfo& info, AVPixelFormat format)
{
    const char* formatName = av_get_pix_fmt_name(format);
    info.pixelFormat = formatName ? formatName : "?";
    if (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format)) {
        info.grey = media::isGreyFormat(format);
        info.rgb = (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
        info.alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
        for (int c = 0; c < desc->nb_components; ++c) {
            info.bitsPerComponent = std::max(info.bitsPerComponent, static_cast<int>(desc->comp[c].depth));
        }
    }
}

std::optional<MediumInfo> probePoolMedium(std::string_view poolPath, std::string* error, bool countFrames)
{
    using media::averror;
    std::string why;
    auto medium = media::openPoolMedium(poolPath, &why);
    auto failed = [&](std::string text) -> std::optional<MediumInfo> {
        media::fail(error, std::move(text));
        return std::nullopt;
    };
    if (!medium) {
        return failed(why);
    }
    MediumInfo info;
    if (media::isTargaName(medium->name)) {
        // Read without a demuxer (decodeStillFile): the decoded picture's type says what it is.
        OpImage* image = media::decodeStillFile(*medium, &why);
        if (!image) {
            return failed(why);
        }
        info.width = image->width;
        info.height = image->height;
        info.codec = "targa";
        info.grey = image->type != OP_TYPE_PIXEL32;
        info.bitsPerComponent = image->type == OP_TYPE_GREY16 ? 16 : 8;
        info.pixelFormat = info.grey ? (info.bitsPerComponent == 16 ? "gray16" : "gray") : "rgba";
        info.rgb = !info.grey;
        info.alpha = !info.grey;
        info.frames = 1;
        deleteImage(image);
        return info;
    }
    media::MediaInput input;
    if (!input.open(*medium, &why)) {
        return failed(why);
    }
    const int found = avformat_find_stream_info(input.get(), nullptr);
    if (found < 0) {
        return failed(medium->name + ": no stream information: " + averror(found));
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return failed(medium->name + ": no picture in it");
    }
    const AVStream* stream = input->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    info.width = par->width;
    info.height = par->height;
    info.codec = avcodec_get_name(par->codec_id);
    media::describePixels(info, static_cast<AVPixelFormat>(par->format));
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        info.rateNum = rate.num;
        info.rateDen = rate.den;
    }
    if (!countFrames) {
        return info;
    }
    // The frames are the stream's packets less those flagged for discarding, counted as the clip
    // reader counts them (a container's own count is missing from some and not always right).
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        return failed(medium->name + ": out of memory");
    }
    uint32_t frames = 0;
    while (av_read_frame(input.get(), packet) >= 0) {
        if (packet->stream_index == index && !(packet->flags & AV_PKT_FLAG_DISCARD) && frames < UINT32_MAX) {
            ++frames;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    info.frames = frames;
    return info;
}

}  // namespace orvane::host
