// Demuxing and decoding clip files with FFmpeg (libavformat, libavcodec): FileClip's frame
// count, its frames in presentation order on request, and the seeks that reach them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ffutil/ffmpeg.hpp"
#include "media/media_internal.hpp"
#include "platform/read_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace orvane::host::media {
namespace fs = std::filesystem;

namespace {

// A timestamp of a packet: its presentation time, else its decoding time.
int64_t packetTime(const AVPacket* packet)
{
    return packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
}

// The most pixels of a picture that is decoded at all. A few damaged header bytes can claim a
// picture of hundreds of millions of pixels, which the decoder would allocate and clear at every
// attempt; no picture this host works with is larger than 8K.
constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;

// Whether a TIFF file's first picture holds 16-bit CMYK samples: photometric interpretation 5
// (separated) with the CMYK ink set, four samples of 16 bits, read from the file's first
// directory. False for anything else, and for a file that is not a TIFF or is too damaged to say.
bool isSixteenBitCmykTiff(const platform::ReadFile& file)
{
    uint8_t header[8];
    if (file.readAt(0, header, sizeof header, nullptr) != 8) {
        return false;
    }
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M')) {
        return false;
    }
    auto u16 = [little](const uint8_t* b) {
        return static_cast<uint32_t>(little ? b[0] | b[1] << 8 : b[0] << 8 | b[1]);
    };
    auto u32 = [little](const uint8_t* b) {
        return little ? uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24
                      : uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
    };
    if (u16(header + 2) != 42) {
        return false;
    }
    const int64_t directory = u32(header + 4);
    uint8_t count[2];
    if (file.readAt(directory, count, 2, nullptr) != 2) {
        return false;
    }
    const uint32_t entries = u16(count);
    std::vector<uint8_t> table(static_cast<size_t>(entries) * 12);
    if (file.readAt(directory + 2, table.data(), table.size(), nullptr) != static_cast<int64_t>(table.size())) {
        return false;
    }
    uint32_t photometric = 0, samples = 1, inkSet = 1, bits = 1;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = table.data() + 12 * static_cast<size_t>(i);
        const uint32_t tag = u16(entry);
        const uint32_t type = u16(entry + 2);
        const uint32_t values = u32(entry + 4);
        // The first value of a SHORT or LONG field stored in the entry itself.
        const uint32_t value = type == 3 ? u16(entry + 8) : type == 4 ? u32(entry + 8) : 0;
        switch (tag) {
        case 262: photometric = value; break;
        case 277: samples = value; break;
        case 332: inkSet = value; break;
        case 258:
            if (type == 3 && values <= 2) {
                bits = value;
            } else if (type == 3) {  // the values are elsewhere: the first one is enough
                uint8_t first[2];
                if (file.readAt(u32(entry + 8), first, 2, nullptr) != 2) {
                    return false;
                }
                bits = u16(first);
            }
            break;
        default: break;
        }
    }
    return photometric == 5 && inkSet == 1 && samples == 4 && bits == 16;
}

}  // namespace

int16_t hostAspect(int num, int den)
{
    if (num <= 0 || den <= 0) {
        return 1000;
    }
    // width x 1000 / aspect = width x num / den, so aspect = 1000 x den / num.
    const double aspect = 1000.0 * static_cast<double>(den) / static_cast<double>(num);
    if (!(aspect >= 1.0)) {
        return 1;
    }
    if (aspect >= 32767.0) {
        return 32767;
    }
    return static_cast<int16_t>(aspect + 0.5);
}

PlaneView viewOf(const AVFrame* frame)
{
    PlaneView view;
    view.format = static_cast<AVPixelFormat>(frame->format);
    // The full-range ("J") YUV formats are their plain twins with full range, said explicitly.
    bool jpegRange = true;
    switch (view.format) {
    case AV_PIX_FMT_YUVJ420P: view.format = AV_PIX_FMT_YUV420P; break;
    case AV_PIX_FMT_YUVJ422P: view.format = AV_PIX_FMT_YUV422P; break;
    case AV_PIX_FMT_YUVJ444P: view.format = AV_PIX_FMT_YUV444P; break;
    case AV_PIX_FMT_YUVJ440P: view.format = AV_PIX_FMT_YUV440P; break;
    case AV_PIX_FMT_YUVJ411P: view.format = AV_PIX_FMT_YUV411P; break;
    default: jpegRange = false; break;
    }
    for (int p = 0; p < 4; ++p) {
        view.data[p] = frame->data[p];
        view.linesize[p] = frame->linesize[p];
    }
    view.width = frame->width;
    view.height = frame->height;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(view.format);
    const bool rgbOrGrey = desc && ((desc->flags & AV_PIX_FMT_FLAG_RGB) ||
                                    (desc->flags & AV_PIX_FMT_FLAG_PAL) || isGreyFormat(view.format));
    view.fullRange = rgbOrGrey || jpegRange || frame->color_range == AVCOL_RANGE_JPEG;
    view.colorspace = frame->colorspace;
    view.primaries = frame->color_primaries;
    return view;
}

struct FileClip::Impl {
    std::string name;  // the file, for messages
    MediaFile medium;  // the one file read, opened once
    MediaInput format;
    ffutil::CodecPtr codec;
    ffutil::PacketPtr packet;
    ffutil::FramePtr frame;  // the frame last received from the decoder
    int stream = -1;
    bool still = false;
    // A TIFF of 16-bit CMYK samples. The decoder (libavcodec 59) converts them to RGB only when it
    // delivers big-endian RGBA64; little-endian files come out as the samples themselves,
    // labelled RGBA (C, M, Y in the colour components, K in alpha), and are converted here.
    bool cmyk16 = false;
    // Why a frame could not be converted, when it could not.
    std::string conversionError;

    // Presentation times of every frame, sorted (the index of a time is its frame number), and
    // the frame numbers of the key frames. Without timestamps, frames are numbered in order.
    std::vector<int64_t> times;
    std::vector<uint32_t> keyFrames;
    bool timed = true;

    // Decoder position: the number of the frame last received, if any, and whether the input
    // has been drained.
    bool haveLast = false;
    uint32_t last = 0;
    // The key frame the input was last positioned at, while no frame has been received since.
    std::optional<uint32_t> positionedAt;
    // Whether the decoding since the last repositioning began at the start of the file (it was
    // opened again): reading it again from the start cannot then give a frame this pass missed.
    bool passFromStart = false;
    // Why the file could not be opened again (it changed or went away while open): the clip
    // then has no input and no decoder, and every request fails with this.
    std::string unreadable;
    bool inputDone = false;
    bool flushed = false;
    int lastError = 0;
    // The size of the last frame refused for being too large (width << 32 | height), 0 if none:
    // written on the decoder's threads.
    std::atomic<uint64_t> refusedSize{0};

    uint64_t decoded = 0;
    uint64_t seekCount = 0;
    bool singleThreaded = false;  // no frame threads
    // The streams were not probed (firstFrameSuffices): open decodes the first frame instead,
    // and what it learnt (pixel format, aspect) goes into the stream's parameters of every
    // later open of the input (a rewind that reads the file again from its start).
    bool probeSkipped = false;
    std::optional<std::pair<int, AVRational>> learnt;
    bool frameHeld = false;       // `frame` holds the frame last received (releaseFrame)

    // Frames that could not be decoded even from the start of the file, with their messages:
    // asked for again, they fail at once instead of decoding the clip once more.
    static constexpr size_t kRememberedFailures = 1024;
    std::map<uint32_t, std::string> undecodable;

    static int frameBuffer(AVCodecContext* context, AVFrame* frame, int flags);
    // The decoder goes first: its threads may still call frameBuffer, which writes refusedSize.
    ~Impl() { codec.reset(); }
    // Why decoding last failed: the refused size, else FFmpeg's error.
    std::string lastErrorText() const;
    // Whether the converter reads pictures of `format`; false with the message if not.
    bool convertible(AVPixelFormat format, std::string* error) const;

    // Opens the demuxer over the file from its start (again, after a first time) and the decoder.
    // With `like` (the layout of an earlier open of the same file), the stream it chose is
    // decoded with the parameters that open found, and the streams are probed again only where
    // the container's header alone may not give the timestamps the frame index was made of.
    bool openInput(std::string* error, const Layout* like = nullptr);
    bool countFrames(std::string* error);
    // Positions the input at key frame `key` (or, fromStart, at the start of the file).
    bool rewindTo(uint32_t key, std::string* error, bool fromStart = false);
    // The next frame out of the decoder, in *frame; false at the end of the stream.
    bool receive();
    uint32_t numberOf(const AVFrame* decodedFrame) const;
    // Turns a decoded frame of 16-bit CMYK samples into opaque RGB in place; false (with
    // conversionError) when the decoder gave it in another layout.
    bool cmykToRgb(AVFrame* decodedFrame);
};

// The decoder's frame buffers: a frame larger than kMaxPicturePixels is refused before it is
// allocated, and its size kept for the message.
int FileClip::Impl::frameBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    if (int64_t{frame->width} * frame->height > kMaxPicturePixels) {
        auto* self = static_cast<Impl*>(context->opaque);
        self->refusedSize.store(uint64_t{static_cast<uint32_t>(frame->width)} << 32 |
                                static_cast<uint32_t>(frame->height));
        return AVERROR(EINVAL);
    }
    return avcodec_default_get_buffer2(context, frame, flags);
}

std::string FileClip::Impl::lastErrorText() const
{
    if (!conversionError.empty()) {
        return conversionError;
    }
    if (const uint64_t size = refusedSize.load()) {
        return ": a picture of " + std::to_string(size >> 32) + "x" + std::to_string(size & 0xFFFFFFFFu) +
               " is larger than decoded here (8192x8192 pixels at most)";
    }
    return lastError ? ": " + averror(lastError) : std::string();
}

bool FileClip::Impl::convertible(AVPixelFormat format, std::string* error) const
{
    if (sws_isSupportedInput(format)) {
        return true;
    }
    const char* pixelFormat = av_get_pix_fmt_name(format);
    return fail(error, name + ": unsupported pixel format " + (pixelFormat ? pixelFormat : "(unknown)"));
}

namespace {

// A file whose one picture stream is PNG in MP4/MOV or Matroska: the header gives its size and
// timing, and the probe would decode its first frame only for the pixel format and the aspect
// (the PNG's pHYs). That frame is decoded by the open instead, and kept for the first request.
bool firstFrameSuffices(const AVFormatContext* format)
{
    const char* demuxer = format->iformat->name;
    if (std::strncmp(demuxer, "mov,", 4) != 0 && std::strncmp(demuxer, "matroska", 8) != 0) {
        return false;
    }
    int pictures = 0;
    bool png = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++pictures;
            png = parameters->codec_id == AV_CODEC_ID_PNG && parameters->width > 0 && parameters->height > 0;
        }
    }
    return pictures == 1 && png;
}

}  // namespace

bool FileClip::Impl::openInput(std::string* error, const Layout* like)
{
    codec.reset();
    // The file opened once is read again from its start: the same file, whatever has become of
    // its name since.
    if (!format.open(medium, error)) {
        return false;
    }
    int result = 0;
    probeSkipped = !like && firstFrameSuffices(format.get());
    if (!probeSkipped && (!like || !like->headerSuffices)) {
        // The decoders that probe the streams are held to the same picture size as ours.
        std::vector<AVDictionary*> probeOptions(format->nb_streams, nullptr);
        for (AVDictionary*& streamOptions : probeOptions) {
            av_dict_set_int(&streamOptions, "max_pixels", kMaxPicturePixels, 0);
        }
        result = avformat_find_stream_info(format.get(), probeOptions.empty() ? nullptr : probeOptions.data());
        for (AVDictionary*& streamOptions : probeOptions) {
            av_dict_free(&streamOptions);
        }
        if (result < 0) {
            return fail(error, name + ": cannot read the stream layout: " + averror(result));
        }
    }
    const AVCodec* decoder = nullptr;
    if (like) {
        AVCodecParameters* own = like->stream < static_cast<int>(format->nb_streams)
                                     ? format->streams[like->stream]->codecpar
                                     : nullptr;
        if (!own || own->codec_id != like->parameters->codec_id) {
            return fail(error, name + ": the file changed while it was open");
        }
        decoder = avcodec_find_decoder(like->parameters->codec_id);
        if (!decoder || avcodec_parameters_copy(own, like->parameters.get()) < 0) {
            return fail(error, name + ": no decoder for the picture stream");
        }
        format->streams[like->stream]->sample_aspect_ratio = like->streamAspect;
        result = like->stream;
    } else {
        result = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (result < 0) {
            return fail(error, name + ": no picture stream: " + averror(result));
        }
    }
    stream = result;
    if (probeSkipped && learnt) {
        format->streams[stream]->codecpar->format = learnt->first;
        format->streams[stream]->codecpar->sample_aspect_ratio = learnt->second;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        format->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    if (int64_t{parameters->width} * parameters->height > kMaxPicturePixels) {
        return fail(error, name + ": a picture of " + std::to_string(parameters->width) + "x" +
                               std::to_string(parameters->height) +
                               " is larger than decoded here (8192x8192 pixels at most)");
    }
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec) {
        return fail(error, name + ": out of memory for the decoder");
    }
    codec->opaque = this;
    codec->get_buffer2 = frameBuffer;  // frames of another size are held to it as well
#if LIBAVCODEC_VERSION_MAJOR < 60
    // The callback may be called on the decoder's threads; saying so keeps this version of
    // libavcodec from warning at every open.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    codec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    result = avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar);
    if (result < 0) {
        return fail(error, name + ": " + averror(result));
    }
    // One decoding thread per 64 rows, up to eight on a machine of eight cores or more (four on
    // smaller ones): large frames of intra-only codecs (PNG, FFV1) decode several at once on
    // frame threads, which the read-ahead keeps busy. The pixels do not depend on the count.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Each frame thread holds a frame of its own: at most about 96 MiB of frames in flight.
    const int64_t frameBytes = int64_t{std::max(codec->width, 1)} * std::max(codec->height, 1) * 4;
    const int byMemory = static_cast<int>(std::clamp<int64_t>((int64_t{96} << 20) / frameBytes, 2, 8));
    codec->thread_count =
        singleThreaded ? 1 : std::clamp(codec->height / 64, 1, std::min(std::clamp(cores, 4, 8), byMemory));
    codec->pkt_timebase = format->streams[stream]->time_base;
    result = avcodec_open2(codec.get(), decoder, nullptr);
    if (result < 0) {
        return fail(error, name + ": cannot open the " + decoder->name + " decoder: " + averror(result));
    }
    // A picture format the converter cannot read is refused now rather than at the first frame.
    if (codec->pix_fmt != AV_PIX_FMT_NONE && !convertible(codec->pix_fmt, error)) {
        return false;
    }
    const char* demuxer = format->iformat->name;
    still = std::strcmp(demuxer, "image2") == 0 || std::strstr(demuxer, "_pipe") != nullptr;
    cmyk16 = decoder->id == AV_CODEC_ID_TIFF && isSixteenBitCmykTiff(*medium.file);
    haveLast = false;
    inputDone = flushed = false;
    return true;
}

bool FileClip::Impl::countFrames(std::string* error)
{
    std::vector<std::pair<int64_t, bool>> packets;  // time, key
    bool allTimed = true;
    for (;;) {
        const int result = av_read_frame(format.get(), packet.get());
        if (result < 0) {
            if (result != AVERROR_EOF) {
                lastError = result;  // a damaged tail: count what could be read
            }
            break;
        }
        // Packets flagged for discarding (cut by an edit list, for example) are decoded as
        // references but never presented: they are not frames of the clip.
        if (packet->stream_index == stream && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            const int64_t time = packetTime(packet.get());
            allTimed = allTimed && time != AV_NOPTS_VALUE;
            packets.emplace_back(time, (packet->flags & AV_PKT_FLAG_KEY) != 0);
        }
        av_packet_unref(packet.get());
    }
    if (packets.empty()) {
        return fail(error, name + ": the clip holds no frames" +
                               (lastError ? ": " + averror(lastError) : std::string()));
    }
    if (packets.size() > std::numeric_limits<uint32_t>::max() - 1u) {
        return fail(error, name + ": too many frames");
    }
    times.clear();
    keyFrames.clear();
    if (allTimed) {
        for (const auto& p : packets) {
            times.push_back(p.first);
        }
        std::sort(times.begin(), times.end());
        timed = std::adjacent_find(times.begin(), times.end()) == times.end();
    } else {
        timed = false;
    }
    if (timed) {
        for (const auto& p : packets) {
            if (p.second) {
                keyFrames.push_back(static_cast<uint32_t>(
                    std::lower_bound(times.begin(), times.end(), p.first) - times.begin()));
            }
        }
        std::sort(keyFrames.begin(), keyFrames.end());
    } else {
        times.assign(packets.size(), AV_NOPTS_VALUE);
    }
    if (keyFrames.empty() || keyFrames.front() != 0) {
        keyFrames.insert(keyFrames.begin(), 0);
    }
    return rewindTo(0, error);
}

bool FileClip::Impl::rewindTo(uint32_t key, std::string* error, bool fromStart)
{
    ++seekCount;
    passFromStart = false;
    if (!unreadable.empty()) {
        return fail(error, unreadable);
    }
    avcodec_flush_buffers(codec.get());
    haveLast = false;
    inputDone = flushed = false;
    int result = -1;
    if (timed && !still && !fromStart) {
        result = av_seek_frame(format.get(), stream, times[key], AVSEEK_FLAG_BACKWARD);
    }
    if (result < 0) {
        // Without timestamps (or a demuxer that cannot seek) the file is read again from its
        // start; a key frame other than the first is then reached by decoding forward.
        std::string reopenError;
        if (!openInput(&reopenError)) {
            unreadable = reopenError;
            return fail(error, reopenError);
        }
        key = 0;
    }
    passFromStart = result < 0;
    positionedAt = key;
    return true;
}

bool FileClip::Impl::receive()
{
    for (;;) {
        const int got = avcodec_receive_frame(codec.get(), frame.get());
        frameHeld = got >= 0;
        if (got >= 0) {
            if (cmyk16 && !cmykToRgb(frame.get())) {
                return false;
            }
            ++decoded;
            positionedAt.reset();
            return true;
        }
        if (got == AVERROR_EOF) {
            return false;
        }
        if (got != AVERROR(EAGAIN)) {
            lastError = got;
            return false;
        }
        if (inputDone) {
            if (flushed) {
                return false;
            }
            avcodec_send_packet(codec.get(), nullptr);
            flushed = true;
            continue;
        }
        const int read = av_read_frame(format.get(), packet.get());
        if (read < 0) {
            if (read != AVERROR_EOF) {
                lastError = read;
            }
            inputDone = true;
            continue;
        }
        if (packet->stream_index == stream) {
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                lastError = sent;  // a damaged packet: its frame will be missing
            }
        }
        av_packet_unref(packet.get());
    }
}

// Each component is (1 - ink) x (1 - black): R = (max - C)(max - K) / max, rounded, and so G
// from M and B from Y; alpha becomes opaque. Big-endian frames are the decoder's RGB already.
bool FileClip::Impl::cmykToRgb(AVFrame* decodedFrame)
{
    const auto format = static_cast<AVPixelFormat>(decodedFrame->format);
    if (format == AV_PIX_FMT_RGBA64BE) {
        return true;
    }
    if (format != AV_PIX_FMT_RGBA64LE) {
        const char* formatName = av_get_pix_fmt_name(format);
        conversionError = ": a 16-bit CMYK TIFF decoded as " + std::string(formatName ? formatName : "(unknown)") +
                          ", which is not converted here (expected rgba64)";
        lastError = AVERROR_PATCHWELCOME;
        return false;
    }
    const int written = av_frame_make_writable(decodedFrame);
    if (written < 0) {
        lastError = written;
        return false;
    }
    for (int y = 0; y < decodedFrame->height; ++y) {
        uint8_t* row = decodedFrame->data[0] + static_cast<ptrdiff_t>(y) * decodedFrame->linesize[0];
        for (int x = 0; x < decodedFrame->width; ++x) {
            uint8_t* px = row + 8 * static_cast<ptrdiff_t>(x);
            uint32_t ink[4];
            for (int c = 0; c < 4; ++c) {
                ink[c] = uint32_t{px[2 * c]} | uint32_t{px[2 * c + 1]} << 8;
            }
            const uint32_t paper = 65535u - ink[3];
            for (int c = 0; c < 4; ++c) {
                const uint32_t v = c == 3 ? 65535u : ((65535u - ink[c]) * paper + 32767u) / 65535u;
                px[2 * c] = static_cast<uint8_t>(v & 0xFF);
                px[2 * c + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
    return true;
}

uint32_t FileClip::Impl::numberOf(const AVFrame* decodedFrame) const
{
    const uint32_t next = haveLast ? last + 1 : 0;
    if (!timed) {
        return next;
    }
    int64_t time = decodedFrame->best_effort_timestamp;
    if (time == AV_NOPTS_VALUE) {
        time = decodedFrame->pts;
    }
    if (time == AV_NOPTS_VALUE) {
        return next;
    }
    auto it = std::lower_bound(times.begin(), times.end(), time);
    if (it == times.end() || *it != time) {
        return next;
    }
    return static_cast<uint32_t>(it - times.begin());
}

FileClip::FileClip(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileClip::~FileClip() = default;

std::unique_ptr<FileClip> FileClip::open(const fs::path& file, std::string* error)
{
    auto medium = openMediaFile(file, error);
    return medium ? open(*medium, error) : nullptr;
}

std::unique_ptr<FileClip> FileClip::openSingleThreaded(const MediaFile& file, std::string* error)
{
    return open(file, error, true);
}

std::unique_ptr<FileClip> FileClip::open(const MediaFile& file, std::string* error)
{
    return open(file, error, false);
}

std::unique_ptr<FileClip> FileClip::open(const MediaFile& file, std::string* error, bool singleThreaded,
                                         const Layout* like)
{
    auto impl = std::make_unique<Impl>();
    impl->singleThreaded = singleThreaded;
    impl->name = file.name;
    impl->medium = file;
    impl->packet.reset(av_packet_alloc());
    impl->frame.reset(av_frame_alloc());
    if (!impl->packet || !impl->frame) {
        fail(error, impl->name + ": out of memory");
        return nullptr;
    }
    if (!impl->openInput(error, like)) {
        return nullptr;
    }
    if (like) {
        impl->times = like->times;
        impl->keyFrames = like->keyFrames;
        impl->timed = like->timed;
        if (!impl->rewindTo(0, error)) {
            return nullptr;
        }
    } else if (!impl->countFrames(error)) {
        return nullptr;
    }
    std::unique_ptr<FileClip> clip(new FileClip(std::move(impl)));
    Impl& m = *clip->impl_;
    if (m.probeSkipped) {
        // What the probe's decode would have given the stream's parameters (and the decoders
        // opened from them): the pixel format and the decoder's aspect. A first frame that
        // cannot be decoded leaves them unknown, as it would the probe's.
        std::string ignored;
        if (const AVFrame* first = clip->frame(0, &ignored)) {
            AVCodecParameters* parameters = m.format->streams[m.stream]->codecpar;
            parameters->format = first->format;
            parameters->sample_aspect_ratio = m.codec->sample_aspect_ratio;
            m.learnt.emplace(first->format, m.codec->sample_aspect_ratio);
            if (!m.convertible(static_cast<AVPixelFormat>(first->format), error)) {
                return nullptr;
            }
        }
    }
    return clip;
}

void FileClip::Layout::ParametersFree::operator()(AVCodecParameters* parameters) const
{
    avcodec_parameters_free(&parameters);
}

std::shared_ptr<const FileClip::Layout> FileClip::layout() const
{
    const Impl& m = *impl_;
    if (!m.unreadable.empty() || !m.format) {
        return nullptr;
    }
    auto layout = std::make_shared<Layout>();
    layout->parameters.reset(avcodec_parameters_alloc());
    const AVStream* stream = m.format->streams[m.stream];
    if (!layout->parameters || avcodec_parameters_copy(layout->parameters.get(), stream->codecpar) < 0) {
        return nullptr;
    }
    layout->stream = m.stream;
    layout->streamAspect = stream->sample_aspect_ratio;
    layout->times = m.times;
    layout->keyFrames = m.keyFrames;
    layout->timed = m.timed;
    // Containers whose header indexes every packet with its timestamps: the packets read again
    // carry the times counted, without the streams probed again.
    const char* demuxer = m.format->iformat->name;
    layout->headerSuffices = std::strncmp(demuxer, "mov,", 4) == 0 || std::strncmp(demuxer, "matroska", 8) == 0;
    return layout;
}

std::unique_ptr<FileClip> FileClip::openAgain(const MediaFile& file, const Layout& layout, bool singleThreaded,
                                              std::string* error)
{
    return open(file, error, singleThreaded, &layout);
}

uint32_t FileClip::frameCount() const { return static_cast<uint32_t>(impl_->times.size()); }
bool FileClip::isStill() const { return impl_->still; }
bool FileClip::intraOnly() const { return impl_->timed && impl_->keyFrames.size() == impl_->times.size(); }
int FileClip::width() const { return impl_->codec->width; }
int FileClip::height() const { return impl_->codec->height; }
AVPixelFormat FileClip::pixelFormat() const { return impl_->codec->pix_fmt; }
uint64_t FileClip::framesDecoded() const { return impl_->decoded; }

void FileClip::releaseFrame()
{
    av_frame_unref(impl_->frame.get());
    impl_->frameHeld = false;
}
uint64_t FileClip::seeks() const { return impl_->seekCount; }

int16_t FileClip::aspect() const
{
    AVStream* stream = impl_->format->streams[impl_->stream];
    const AVRational sar = av_guess_sample_aspect_ratio(impl_->format.get(), stream, nullptr);
    return hostAspect(sar.num, sar.den);
}

const AVFrame* FileClip::frame(uint32_t index, std::string* error)
{
    Impl& m = *impl_;
    if (index >= frameCount()) {
        fail(error, m.name + ": frame " + std::to_string(index) + " is past the last frame (" +
                        std::to_string(frameCount()) + " frames)");
        return nullptr;
    }
    if (!m.unreadable.empty()) {
        fail(error, m.unreadable);
        return nullptr;
    }
    if (m.haveLast && m.last == index && m.frameHeld) {
        return m.frame.get();
    }
    if (auto known = m.undecodable.find(index); known != m.undecodable.end()) {
        fail(error, known->second);
        return nullptr;
    }
    // The key frame at or before the frame asked for; decoding forward from the current position
    // is cheaper whenever that key frame has already been passed.
    auto keyAt = std::upper_bound(m.keyFrames.begin(), m.keyFrames.end(), index) - 1;
    const bool forward = m.haveLast && m.last < index && *keyAt <= m.last + 1;
    if (!forward && m.positionedAt != *keyAt) {
        if (!m.rewindTo(*keyAt, error)) {
            return nullptr;
        }
    }
    m.lastError = 0;
    m.refusedSize.store(0);
    // Demuxers that seek by estimate (MPEG-TS, for one) can land past the frame, or past the
    // end. Then the seek is tried again two key frames earlier, and in the end the file is read
    // from its start, which always reaches the frame if it can be decoded at all (and is not
    // done again when this pass began there).
    bool fromStart = false;
    auto retry = [&]() {
        if (fromStart || m.passFromStart) {
            return false;
        }
        keyAt = keyAt - m.keyFrames.begin() >= 2 ? keyAt - 2 : m.keyFrames.begin();
        fromStart = keyAt == m.keyFrames.begin();
        return m.rewindTo(*keyAt, error, fromStart);
    };
    for (;;) {
        if (!m.receive()) {
            if (retry()) {
                continue;
            }
            break;
        }
        const uint32_t number = m.numberOf(m.frame.get());
        m.last = number;
        m.haveLast = true;
        if (number == index) {
            return m.frame.get();
        }
        if (number > index && m.timed && !retry()) {
            break;
        }
    }
    m.haveLast = false;
    const std::string message =
        m.name + ": frame " + std::to_string(index) + " cannot be decoded" + m.lastErrorText();
    if (m.passFromStart && m.undecodable.size() < Impl::kRememberedFailures) {
        m.undecodable.emplace(index, message);  // decoding it again would fail the same way
    }
    fail(error, message);
    return nullptr;
}

}  // namespace orvane::host::media
