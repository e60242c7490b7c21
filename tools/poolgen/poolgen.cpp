// poolgen: writes the reference host's default media pool: a library of 16-bit grey wipe masks
// (PNG) and the default overlay animation (PNG with alpha in MP4), drawn by this program and
// encoded with FFmpeg's libraries. The output is reproducible: the same bytes on every run (no
// timestamps, no encoder version strings, fixed seeds). Every file is written under a temporary
// name and renamed into place, so an interrupted run never leaves a half-written medium.
//
// Usage: poolgen OUTPUT_FOLDER
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <omp.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "ffutil/atomic_file.hpp"
#include "ffutil/ffmpeg.hpp"

namespace fs = std::filesystem;
namespace ffutil = orvane::ffutil;

namespace {

constexpr double kPi = 3.14159265358979323846;

using ffutil::CodecPtr;
using ffutil::FramePtr;
using ffutil::PacketPtr;

void check(int result, const std::string& what)
{
    if (result < 0) {
        throw std::runtime_error(what + ": " + ffutil::errorText(result));
    }
}

FramePtr newFrame(int width, int height, AVPixelFormat format)
{
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        throw std::runtime_error("out of memory");
    }
    frame->width = width;
    frame->height = height;
    frame->format = format;
    check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
    return frame;
}

// A PNG encoder that writes nothing but the picture.
CodecPtr pngEncoder(int width, int height, AVPixelFormat format, int threads)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) {
        throw std::runtime_error("this FFmpeg has no PNG encoder");
    }
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        throw std::runtime_error("out of memory");
    }
    context->width = width;
    context->height = height;
    context->pix_fmt = format;
    context->time_base = AVRational{1, 25};
    context->sample_aspect_ratio = AVRational{1, 1};
    context->flags |= AV_CODEC_FLAG_BITEXACT;
    context->thread_count = threads;
    context->compression_level = 3;
    return context;
}

// The file that will become `path`, created exclusively under an unpredictable name in the same
// folder (created if need be) and kept open: nothing already under that name, a planted link
// say, is ever opened. A name that happens to be taken is drawn again.
ffutil::PendingFile pendingFileFor(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    static std::random_device entropy;
    std::error_code ec;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", static_cast<unsigned>(entropy()),
                      static_cast<unsigned>(entropy()));
        fs::path temporary = path.parent_path() / ("." + path.filename().string() + suffix);
        std::optional<ffutil::PendingFile> file =
            ffutil::PendingFile::create(path, std::move(temporary), ec);
        if (file) {
            return std::move(*file);
        }
        if (ec != std::errc::file_exists) {
            break;
        }
    }
    throw fs::filesystem_error("cannot create a temporary file for", path, ec);
}

// Renames a written file into place; throws the rename's error, the temporary file removed.
void commit(ffutil::PendingFile& file)
{
    if (const std::error_code ec = file.commit()) {
        throw fs::filesystem_error("cannot rename", file.temporary(), file.target(), ec);
    }
}

// ---- Masks ---------------------------------------------------------------------------------

constexpr int kMaskWidth = 1920;
constexpr int kMaskHeight = 1080;

// A mask drawn as a value per pixel; the library stretches every mask's values over the full
// 16-bit range, so a wipe through it always starts and ends completely.
using MaskFunction = std::function<double(double x, double y)>;

void writeMask(const fs::path& path, const MaskFunction& draw)
{
    std::vector<double> values(static_cast<size_t>(kMaskWidth) * kMaskHeight);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < kMaskHeight; ++y) {
        for (int x = 0; x < kMaskWidth; ++x) {
            values[static_cast<size_t>(y) * kMaskWidth + x] = draw(x, y);
        }
    }
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double low = *lo;
    const double span = *hi - *lo > 0.0 ? *hi - *lo : 1.0;

    CodecPtr encoder = pngEncoder(kMaskWidth, kMaskHeight, AV_PIX_FMT_GRAY16BE, 1);
    check(avcodec_open2(encoder.get(), encoder->codec, nullptr), "PNG encoder");
    FramePtr frame = newFrame(kMaskWidth, kMaskHeight, AV_PIX_FMT_GRAY16BE);
    for (int y = 0; y < kMaskHeight; ++y) {
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < kMaskWidth; ++x) {
            const double unit = (values[static_cast<size_t>(y) * kMaskWidth + x] - low) / span;
            const double scaled = std::clamp(unit, 0.0, 1.0) * 65535.0 + 0.5;
            const auto sample = static_cast<uint16_t>(scaled);
            row[2 * x] = static_cast<uint8_t>(sample >> 8);
            row[2 * x + 1] = static_cast<uint8_t>(sample & 0xff);
        }
    }
    PacketPtr packet(av_packet_alloc());
    check(avcodec_send_frame(encoder.get(), frame.get()), "PNG encoding");
    check(avcodec_send_frame(encoder.get(), nullptr), "PNG encoding");
    check(avcodec_receive_packet(encoder.get(), packet.get()), "PNG encoding");
    ffutil::PendingFile file = pendingFileFor(path);
    if (const std::error_code ec = file.write({packet->data, static_cast<size_t>(packet->size)})) {
        throw fs::filesystem_error("cannot write", file.temporary(), ec);
    }
    commit(file);
}

// A reproducible hash of a pixel position to 0..1 (splitmix64).
double hash01(uint64_t x, uint64_t y, uint64_t seed)
{
    uint64_t z = (y << 32 | x) + seed * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

// Smooth value noise: hashed lattice values blended with a smoothstep.
double valueNoise(double x, double y, uint64_t seed)
{
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const auto ix = static_cast<uint64_t>(static_cast<int64_t>(fx) + (1 << 20));
    const auto iy = static_cast<uint64_t>(static_cast<int64_t>(fy) + (1 << 20));
    const double tx = x - fx;
    const double ty = y - fy;
    const double sx = tx * tx * (3.0 - 2.0 * tx);
    const double sy = ty * ty * (3.0 - 2.0 * ty);
    const double a = hash01(ix, iy, seed);
    const double b = hash01(ix + 1, iy, seed);
    const double c = hash01(ix, iy + 1, seed);
    const double d = hash01(ix + 1, iy + 1, seed);
    const double top = a + (b - a) * sx;
    const double bottom = c + (d - c) * sx;
    return top + (bottom - top) * sy;
}

// Fractal noise: octaves of value noise, each twice as fine and half as strong.
double clouds(double x, double y, uint64_t seed)
{
    double sum = 0.0;
    double amplitude = 1.0;
    double frequency = 1.0 / 240.0;
    for (int octave = 0; octave < 5; ++octave) {
        sum += amplitude * valueNoise(x * frequency, y * frequency, seed + octave);
        amplitude *= 0.5;
        frequency *= 2.0;
    }
    return sum;
}

struct MaskEntry {
    const char* name;
    MaskFunction draw;
};

std::vector<MaskEntry> maskLibrary()
{
    const double w = kMaskWidth - 1;
    const double h = kMaskHeight - 1;
    const double cx = w / 2.0;
    const double cy = h / 2.0;
    return {
        {"linear_h.png", [=](double x, double) { return x / w; }},
        {"linear_h_rev.png", [=](double x, double) { return 1.0 - x / w; }},
        {"linear_v.png", [=](double, double y) { return y / h; }},
        {"linear_v_rev.png", [=](double, double y) { return 1.0 - y / h; }},
        {"diagonal.png", [=](double x, double y) { return x + y; }},
        {"diagonal_up.png", [=](double x, double y) { return x + (h - y); }},
        {"barn_door_v.png", [=](double x, double) { return std::fabs(x - cx); }},
        {"barn_door_h.png", [=](double, double y) { return std::fabs(y - cy); }},
        {"box.png",
         [=](double x, double y) { return std::max(std::fabs(x - cx) / cx, std::fabs(y - cy) / cy); }},
        {"circle.png", [=](double x, double y) { return std::hypot(x - cx, y - cy); }},
        {"clock.png",
         [=](double x, double y) {
             // Clockwise from twelve o'clock.
             const double angle = std::atan2(x - cx, cy - y);
             return angle < 0.0 ? angle + 2.0 * kPi : angle;
         }},
        {"random_dissolve.png",
         [](double x, double y) {
             return hash01(static_cast<uint64_t>(x), static_cast<uint64_t>(y), 17);
         }},
        {"clouds.png", [](double x, double y) { return clouds(x, y, 101); }},
        {"ripple.png",
         [=](double x, double y) {
             const double r = std::hypot(x - cx, y - cy);
             return r + 28.0 * std::sin(r / 40.0) + 0.35 * r * (clouds(x, y, 211) - 1.0);
         }},
        {"petals.png",
         [=](double x, double y) {
             const double r = std::hypot(x - cx, y - cy);
             const double angle = std::atan2(y - cy, x - cx);
             return r * (1.0 + 0.18 * std::sin(5.0 * angle));
         }},
        {"smoke.png",
         [=](double x, double y) {
             // Rising smoke: a bottom-to-top wipe whose front curls with the noise.
             return (h - y) + 420.0 * clouds(x * 0.7, y * 1.6, 307);
         }},
    };
}

// ---- The animation -------------------------------------------------------------------------

constexpr int kAnimWidth = 3840;
constexpr int kAnimHeight = 2160;
constexpr int kAnimFrames = 50;  // 2 s at 25 frames per second

double gaussian(double distance, double sigma)
{
    return std::exp(-(distance * distance) / (2.0 * sigma * sigma));
}

// One frame of a soft light sweep: a warm band of light slanting across the picture from left
// to right, with a flare travelling along it, fading in and out over the clip; everything away
// from the light stays fully transparent. RGBA with straight (not premultiplied) alpha.
//
// Every term is separable or depends on one coordinate, so the frame is drawn at full size from
// a few precomputed rows and columns instead of evaluating exponentials per pixel. Distances are
// in picture widths; the picture is 16:9.
void drawSweep(AVFrame* frame, int index)
{
    const int w = frame->width;
    const int h = frame->height;
    const double t = static_cast<double>(index) / (kAnimFrames - 1);
    const double strength = std::sin(kPi * t);
    const double slant = 0.35;                       // the band leans to the right
    const double centre = -0.3 + 1.6 * t;            // where the band crosses the middle row
    const double flareV = 0.42 + 0.12 * std::sin(2.0 * kPi * t);
    const double flareU = centre - slant * (flareV - 0.5) * (9.0 / 16.0);
    const double rowScale = 9.0 / 16.0 / h;          // one row in picture widths

    // The band and its glow as a function of the distance across the band, sampled every
    // 1/16 pixel and interpolated linearly.
    constexpr int kSub = 16;
    const int reach = w;  // the band profile is negligible beyond one picture width
    std::vector<float> bandAlpha(static_cast<size_t>(2 * reach * kSub + 2));
    std::vector<float> bandHeat(bandAlpha.size());
    for (size_t i = 0; i < bandAlpha.size(); ++i) {
        const double across = (static_cast<double>(i) / kSub - reach) / w;
        const double band = gaussian(across, 0.035);
        bandAlpha[i] = static_cast<float>(0.55 * band + 0.15 * gaussian(across, 0.07));
        bandHeat[i] = static_cast<float>(0.6 * band);
    }
    std::vector<float> coreX(static_cast<size_t>(w)), haloX(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        const double u = (x + 0.5) / w - flareU;
        coreX[static_cast<size_t>(x)] = static_cast<float>(gaussian(u, 0.022));
        haloX[static_cast<size_t>(x)] = static_cast<float>(gaussian(u, 0.06));
    }

    // Beyond these distances (in picture widths) the light is below half a step of alpha.
    const double bandReach = 0.21;
    const double flareReach = 0.2;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        const double v = (y + 0.5) / h;
        const float coreY = static_cast<float>(gaussian((v - flareV) * (9.0 / 16.0), 0.022));
        const float haloY = static_cast<float>(gaussian((v - flareV) * (9.0 / 16.0), 0.06));
        // Pixel x lies (x + 0.5 - offset) pixels across the band.
        const double offset = w * (centre - slant * (y + 0.5 - h / 2.0) * rowScale) - 0.5;
        // The columns the light can reach in this row; the rest stays transparent.
        double from = offset - bandReach * w;
        double to = offset + bandReach * w;
        const double flareRow = (v - flareV) * (9.0 / 16.0);
        if (std::fabs(flareRow) < flareReach) {
            from = std::min(from, (flareU - flareReach) * w);
            to = std::max(to, (flareU + flareReach) * w);
        }
        const int first = static_cast<int>(std::clamp(from, 0.0, static_cast<double>(w)));
        const int last = static_cast<int>(std::clamp(to + 1.0, 0.0, static_cast<double>(w)));
        std::memset(row, 0, static_cast<size_t>(4) * w);
        for (int x = first; x < last; ++x) {
            const double position = (x - offset + reach) * kSub;
            float alpha = 0.0f;
            float heat = 0.0f;
            if (position >= 0.0 && position < static_cast<double>(bandAlpha.size() - 1)) {
                const auto i = static_cast<size_t>(position);
                const auto f = static_cast<float>(position - static_cast<double>(i));
                alpha = bandAlpha[i] + (bandAlpha[i + 1] - bandAlpha[i]) * f;
                heat = bandHeat[i] + (bandHeat[i + 1] - bandHeat[i]) * f;
            }
            const float core = coreX[static_cast<size_t>(x)] * coreY;
            const float halo = haloX[static_cast<size_t>(x)] * haloY;
            alpha = static_cast<float>(strength) * (alpha + 0.9f * core + 0.3f * halo);
            uint8_t* p = row + 4 * x;
            const float a = std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f;
            if (a < 1.0f) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            // Warm gold at the edges, white at the hot core.
            heat = std::clamp(heat + core, 0.0f, 1.0f);
            p[0] = 255;
            p[1] = static_cast<uint8_t>(190.0f + 65.0f * heat + 0.5f);
            p[2] = static_cast<uint8_t>(110.0f + 145.0f * heat + 0.5f);
            p[3] = static_cast<uint8_t>(a);
        }
    }
}

// An FFmpeg output context over a pending file's open descriptor, attached to a muxer's
// context (and detached from it again when this goes, before the muxer's context is freed, so
// that it is never closed as a file of FFmpeg's own). finish() flushes it and throws the first
// error of a write or a seek.
class DescriptorOutput {
public:
    explicit DescriptorOutput(ffutil::PendingFile& file) : file_(file)
    {
        constexpr int kBufferSize = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        if (buffer) {
            context = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, write, seek);
        }
        if (!context) {
            av_free(buffer);
            throw std::runtime_error("out of memory");
        }
    }
    ~DescriptorOutput()
    {
        if (owner_) {
            owner_->pb = nullptr;
        }
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

    void attach(AVFormatContext* owner)
    {
        owner_ = owner;
        owner->pb = context;
    }

    void finish()
    {
        avio_flush(context);
        if (error_) {
            throw fs::filesystem_error("cannot write", file_.temporary(), error_);
        }
        if (context->error < 0) {
            check(context->error, "MP4 writing");
        }
    }

    AVIOContext* context = nullptr;

private:
    static int write(void* opaque, uint8_t* data, int size)
    {
        auto* self = static_cast<DescriptorOutput*>(opaque);
        if (const std::error_code ec = self->file_.write({data, static_cast<size_t>(size)})) {
            self->error_ = ec;
            return AVERROR(EIO);
        }
        return size;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<DescriptorOutput*>(opaque);
        const int fd = self->file_.descriptor();
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) {
            return ffutil::file::size(fd);
        }
        const int64_t at = ffutil::file::seek(fd, offset, whence & ~AVSEEK_FORCE);
        if (at < 0) {
            self->error_ = ffutil::file::lastError();
            return AVERROR(EIO);
        }
        return at;
    }

    ffutil::PendingFile& file_;
    AVFormatContext* owner_ = nullptr;
    std::error_code error_;
};

void writeAnimation(const fs::path& path)
{
    const int threads = 4;
    CodecPtr encoder = pngEncoder(kAnimWidth, kAnimHeight, AV_PIX_FMT_RGBA, threads);
    // The cheapest row filter that still turns the smooth light into small differences, and the
    // fastest deflate level: this runs in every build.
    av_opt_set(encoder->priv_data, "pred", "up", 0);
    encoder->compression_level = 1;

    ffutil::PendingFile file = pendingFileFor(path);
    AVFormatContext* rawOutput = nullptr;
    check(avformat_alloc_output_context2(&rawOutput, nullptr, "mp4", nullptr), "MP4 muxer");
    ffutil::OutputPtr output(rawOutput);
    output->flags |= AVFMT_FLAG_BITEXACT;
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    check(avcodec_open2(encoder.get(), encoder->codec, nullptr), "PNG encoder");
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream) {
        throw std::runtime_error("out of memory");
    }
    check(avcodec_parameters_from_context(stream->codecpar, encoder.get()), "stream parameters");
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = AVRational{25, 1};
    stream->sample_aspect_ratio = AVRational{1, 1};
    // The muxer writes through the temporary file's own descriptor (it seeks back to finish
    // the index), never by name.
    DescriptorOutput sink(file);
    sink.attach(output.get());
    check(avformat_write_header(output.get(), nullptr), "MP4 header");

    PacketPtr packet(av_packet_alloc());
    auto drain = [&](bool final) {
        for (;;) {
            const int result = avcodec_receive_packet(encoder.get(), packet.get());
            if (result == AVERROR(EAGAIN) || (final && result == AVERROR_EOF)) {
                return;
            }
            check(result, "PNG encoding");
            packet->duration = 1;  // one frame: the clip's edit list then covers the last frame
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(output.get(), packet.get()), "MP4 writing");
        }
    };
    for (int index = 0; index < kAnimFrames; ++index) {
        FramePtr frame = newFrame(kAnimWidth, kAnimHeight, AV_PIX_FMT_RGBA);
        drawSweep(frame.get(), index);
        frame->pts = index;
        check(avcodec_send_frame(encoder.get(), frame.get()), "PNG encoding");
        drain(false);
    }
    check(avcodec_send_frame(encoder.get(), nullptr), "PNG encoding");
    drain(true);
    check(av_write_trailer(output.get()), "MP4 trailer");
    sink.finish();
    commit(file);
}

}  // namespace

int main(int argc, char** argv)
{
    // One folder, never an option: "--help" would otherwise become a folder of that name.
    if (argc != 2 || argv[1][0] == '-') {
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        std::fprintf(help ? stdout : stderr,
                     "usage: poolgen OUTPUT_FOLDER\n"
                     "Draws the default media pool (the mask library and the animation) into OUTPUT_FOLDER.\n");
        return help ? 0 : 2;
    }
    const fs::path root = argv[1];
    try {
        av_log_set_level(AV_LOG_ERROR);
        // A few threads are enough, and the build runs beside other work.
        omp_set_num_threads(std::min(4, omp_get_num_procs()));
        const fs::path masks = root / "imagepool" / "alpha" / "sys";
        for (const MaskEntry& mask : maskLibrary()) {
            writeMask(masks / mask.name, mask.draw);
        }
        writeAnimation(root / "animpool" / "anim" / "halcyone" / "halcyone_4k_01-v.mp4");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "poolgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
