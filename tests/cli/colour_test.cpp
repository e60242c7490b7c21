// Colour through `orvane render`: SMPTE colour bars, as an RGB picture and as a tagged Y'CbCr
// clip, crossfaded with themselves into every format and every kind of output, decoded back and
// compared bar by bar with what went in; the streams' colour tags and sample aspect read back
// with libavformat as a player sees them. And a standard definition clip in an HD render: its
// matrix (and primaries) converted, not passed through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "media_files.hpp"
#include "ffutil/ffmpeg.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

struct Rgb {
    double r, g, b;
};

// 75% bars, left to right: white, yellow, cyan, green, magenta, red, blue.
const Rgb kBars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                     {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
constexpr int kBarCount = 7;

struct Weights {
    double kr, kb;
};
constexpr Weights kBt601{0.299, 0.114};
constexpr Weights kBt709{0.2126, 0.0722};

struct Format {
    const char* name;
    int width, height;
    Weights weights;
    AVColorSpace matrix;
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
    AVRational sampleAspect;
};

const Format kFormats[] = {
    {"pal", 720, 576, kBt601, AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, {16, 15}},
    {"pal169", 720, 576, kBt601, AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, {64, 45}},
    {"1080i50", 1920, 1080, kBt709, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709, {1, 1}},
    {"1080i5994", 1920, 1080, kBt709, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709, {1, 1}},
    {"2160i50", 3840, 2160, kBt709, AVCOL_SPC_BT709, AVCOL_PRI_BT709, AVCOL_TRC_BT709, {1, 1}},
};

// Video-range Y'CbCr (8-bit scale) of full-range RGB, and back, in exact arithmetic.
struct Ycc {
    double y, cb, cr;
};
Ycc toYcc(Rgb c, Weights w)
{
    const double kg = 1.0 - w.kr - w.kb;
    const double y = (w.kr * c.r + kg * c.g + w.kb * c.b) / 255.0;
    return {16.0 + 219.0 * y, 128.0 + 224.0 * (c.b / 255.0 - y) / (2.0 * (1.0 - w.kb)),
            128.0 + 224.0 * (c.r / 255.0 - y) / (2.0 * (1.0 - w.kr))};
}
Rgb toRgb(Ycc v, Weights w)
{
    const double kg = 1.0 - w.kr - w.kb;
    const double y = (v.y - 16.0) / 219.0;
    const double pb = (v.cb - 128.0) / 224.0;
    const double pr = (v.cr - 128.0) / 224.0;
    const double r = y + 2.0 * (1.0 - w.kr) * pr;
    const double b = y + 2.0 * (1.0 - w.kb) * pb;
    const double g = (y - w.kr * r - w.kb * b) / kg;
    return {255.0 * r, 255.0 * g, 255.0 * b};
}

// The bar under column x of a picture `width` wide.
int barAt(int x, int width)
{
    return std::min(kBarCount - 1, x * kBarCount / width);
}

// The bars as an RGB PNG of the format's size.
void writeBarsPng(const fs::path& file, int width, int height)
{
    ASSERT_TRUE(writePng(file, width, height, AV_PIX_FMT_RGB24, [&](AVFrame* f) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb& c = kBars[barAt(x, width)];
                uint8_t* p = f->data[0] + y * f->linesize[0] + 3 * x;
                p[0] = static_cast<uint8_t>(c.r), p[1] = static_cast<uint8_t>(c.g), p[2] = static_cast<uint8_t>(c.b);
            }
        }
    }));
}

// The bars as a 4:4:4 Y'CbCr clip of `frames` frames in the given matrix, with these tags.
void writeBarsClip(const fs::path& file, int width, int height, Weights weights, AVColorSpace matrix,
                   AVColorPrimaries primaries, int frames)
{
    ClipRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.frames = frames;
    recipe.colorspace = matrix;
    recipe.primaries = primaries;
    recipe.transfer = matrix == AVCOL_SPC_UNSPECIFIED ? AVCOL_TRC_UNSPECIFIED : AVCOL_TRC_BT709;
    recipe.range = matrix == AVCOL_SPC_UNSPECIFIED ? AVCOL_RANGE_UNSPECIFIED : AVCOL_RANGE_MPEG;
    ASSERT_TRUE(writeClip(file, recipe, [&](AVFrame* f, int) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Ycc v = toYcc(kBars[barAt(x, width)], weights);
                f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(std::lround(v.y));
                f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(std::lround(v.cb));
                f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(std::lround(v.cr));
            }
        }
    }));
}

// What a decoded output shows: its stream's tags, and every frame's RGB at the middle of each
// bar (three rows: top, middle, bottom), Y'CbCr read with the matrix given.
struct ReadBack {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVRational sampleAspect{0, 1};
    std::vector<std::vector<Rgb>> frames;  // frame -> sample points (bar-major)
};

// A sample of plane component `c` at (x, y) of the frame, on the 8-bit scale.
double sampleOf(const AVFrame* frame, int c, int x, int y)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const bool chroma = !(desc->flags & AV_PIX_FMT_FLAG_RGB) && (c == 1 || c == 2);
    const int cx = chroma ? x >> desc->log2_chroma_w : x;
    const int cy = chroma ? y >> desc->log2_chroma_h : y;
    uint16_t value = 0;
    av_read_image_line2(&value, const_cast<const uint8_t**>(frame->data), frame->linesize, desc, cx, cy, c, 1,
                        0, 2);
    return static_cast<double>(value) / static_cast<double>(1 << (desc->comp[c].depth - 8));
}

// The part of a picture that shows the bars (all of it, unless said otherwise).
struct Region {
    int left = 0, top = 0, width = 0, height = 0;
};

std::vector<Rgb> barSamples(const AVFrame* frame, Weights weights, Region region)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    if (region.width == 0) {
        region = {0, 0, frame->width, frame->height};
    }
    std::vector<Rgb> samples;
    for (int bar = 0; bar < kBarCount; ++bar) {
        const int x = region.left + (2 * bar + 1) * region.width / (2 * kBarCount);
        for (const int dy : {region.height / 8, region.height / 2, region.height - 1 - region.height / 8}) {
            const int y = region.top + dy;
            if (rgb) {
                samples.push_back({sampleOf(frame, 0, x, y), sampleOf(frame, 1, x, y), sampleOf(frame, 2, x, y)});
            } else {
                samples.push_back(toRgb({sampleOf(frame, 0, x, y), sampleOf(frame, 1, x, y), sampleOf(frame, 2, x, y)},
                                        weights));
            }
        }
    }
    return samples;
}

void readFile(const fs::path& file, Weights weights, ReadBack& back, Region region = {})
{
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, file.string().c_str(), nullptr, nullptr), 0) << file;
    ffutil::InputPtr input(raw);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0) << file;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(index, 0) << file;
    AVStream* stream = input->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    back.matrix = par->color_space;
    back.primaries = par->color_primaries;
    back.transfer = par->color_trc;
    back.range = par->color_range;
    back.sampleAspect = av_guess_sample_aspect_ratio(input.get(), stream, nullptr);
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    ASSERT_NE(nullptr, decoder) << file;
    ffutil::CodecPtr codec(avcodec_alloc_context3(decoder));
    ASSERT_GE(avcodec_parameters_to_context(codec.get(), par), 0);
    ASSERT_GE(avcodec_open2(codec.get(), decoder, nullptr), 0);
    ffutil::PacketPtr packet(av_packet_alloc());
    ffutil::FramePtr frame(av_frame_alloc());
    auto drain = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
            back.frames.push_back(barSamples(frame.get(), weights, region));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            ASSERT_GE(avcodec_send_packet(codec.get(), packet.get()), 0) << file;
            drain();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(codec.get(), nullptr);
    drain();
}

// The output as it is read back: a video file, or a folder of PNG frames.
ReadBack readOutput(const fs::path& out, Weights weights)
{
    ReadBack back;
    if (fs::is_directory(out)) {
        for (const std::string& name : filesIn(out)) {
            if (name.rfind("frame-", 0) == 0) {
                ReadBack one;
                readFile(out / name, weights, one);
                back.frames.insert(back.frames.end(), one.frames.begin(), one.frames.end());
            }
        }
    } else {
        readFile(out, weights, back);
    }
    return back;
}

// The largest difference of any channel of any sample of any frame from the bars expected, the
// samples taken as 8-bit RGB (rounded to nearest and clamped, as a player shows them).
double largestError(const ReadBack& back, const Rgb (&expected)[kBarCount])
{
    const auto shown = [](double v) { return std::clamp(std::round(v), 0.0, 255.0); };
    double worst = 0.0;
    for (const std::vector<Rgb>& samples : back.frames) {
        for (size_t i = 0; i < samples.size(); ++i) {
            const Rgb& want = expected[i / 3];
            const Rgb& got = samples[i];
            worst = std::max({worst, std::fabs(shown(got.r) - want.r), std::fabs(shown(got.g) - want.g),
                              std::fabs(shown(got.b) - want.b)});
        }
    }
    return worst;
}

struct Output {
    const char* name;   // inside the case's folder; a folder when it ends in '/'
    double tolerance;   // largest error allowed per channel, in 8-bit codes
};

// H.264 is lossy: besides the rounding of the Y'CbCr samples its quantiser may move a flat
// area by a code (4:2:0, read at the bars' middles, so no chroma edge is sampled). ProRes at
// 10 bits keeps flat 8-bit levels.
const Output kOutputs[] = {
    {"bars.mkv", 1.0},
    {"bars.mov", 1.0},
    {"bars.mp4", 2.0},
    {"frames/", 1.0},
};

class ColourBarsTest : public testing::TestWithParam<Format> {};

TEST_P(ColourBarsTest, BarsComeBackAsTheyWentInWithTheFormatsTags)
{
    const Format& format = GetParam();
    TempFolder folder;
    const fs::path png = folder / "bars.png";
    const fs::path clip = folder / "bars-clip.mkv";
    writeBarsPng(png, format.width, format.height);
    // Two frames (four fields): enough for the crossfade's first and last positions.
    writeBarsClip(clip, format.width, format.height, format.weights, format.matrix, format.primaries, 2);
    for (const fs::path& input : {png, clip}) {
        for (const Output& output : kOutputs) {
            const std::string what = input.filename().string() + " -> " + output.name;
            SCOPED_TRACE(std::string(format.name) + ": " + what);
            const fs::path out = folder / (input.stem().string() + "-" + output.name);
            const RunResult run = runOrvane({"render", "-q", "--format", format.name, "--mode", "crossfade", "--anim",
                                             "none", "--duration", "2", "--from", input.string(), "--to",
                                             input.string(), "--out", out.string(), "--sheet",
                                             (folder / "sheet.png").string()});
            ASSERT_EQ(0, run.exitCode) << run.err;
            // The contact sheet's first thumbnail (at the sheet's margin, 320 pixels wide, at
            // least 180 high) shows the bars too.
            ReadBack sheet;
            readFile(folder / "sheet.png", format.weights, sheet, Region{10, 10, 320, 100});
            ASSERT_EQ(1u, sheet.frames.size());
            const double sheetError = largestError(sheet, kBars);
            EXPECT_LE(sheetError, 1.0) << "contact sheet";
            const ReadBack back = readOutput(out, format.weights);
            ASSERT_EQ(2u, back.frames.size());
            const double error = largestError(back, kBars);
            std::printf("[ colour ] %-9s %-22s largest error %.2f (sheet %.2f)\n", format.name, what.c_str(), error,
                        sheetError);
            EXPECT_LE(error, output.tolerance);
            if (fs::is_directory(out)) {
                continue;  // PNG frames: RGB, nothing to tag
            }
            EXPECT_EQ(format.matrix, back.matrix) << av_color_space_name(back.matrix);
            EXPECT_EQ(format.primaries, back.primaries) << av_color_primaries_name(back.primaries);
            EXPECT_EQ(format.transfer, back.transfer) << av_color_transfer_name(back.transfer);
            EXPECT_EQ(AVCOL_RANGE_MPEG, back.range) << av_color_range_name(back.range);
            EXPECT_EQ(format.sampleAspect.num, back.sampleAspect.num);
            EXPECT_EQ(format.sampleAspect.den, back.sampleAspect.den);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ColourBarsTest, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

// A standard definition clip in an HD render is converted into BT.709: its matrix always, and
// its primaries when they are the 625-line ones (the bars then move where BT.709 shows those
// colours: computed in linear light from the two sets of chromaticities). Untagged, the clip is
// taken by its size to be BT.601 with the 625-line primaries.
TEST(ColourConversionTest, StandardDefinitionClipsAreConvertedIntoHd)
{
    const Rgb k625In709[kBarCount] = {{191, 191, 191}, {191, 191, 7.61}, {0, 191, 191}, {0, 191, 7.61},
                                      {195.24, 0, 189.85}, {195.24, 0, 0}, {0, 0, 189.85}};
    // The clip's own 8-bit Y'CbCr is off the bars by up to 0.6 code in RGB, and the output's
    // rounding adds as much again; the primaries transform carries the first into other
    // channels (red's blue: 0 -> 0.6 -> up to 2 codes with the output's rounding).
    struct Case {
        const char* name;
        AVColorSpace matrix;
        AVColorPrimaries primaries;
        const Rgb (&expected)[kBarCount];
        double tolerance;
    };
    const Case cases[] = {
        {"bt601 matrix, bt709 primaries", AVCOL_SPC_SMPTE170M, AVCOL_PRI_BT709, kBars, 1.0},
        {"bt601 matrix, 625-line primaries", AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG, k625In709, 2.0},
        {"untagged", AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, k625In709, 2.0},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path clip = folder / "sd.mkv";
        const fs::path out = folder / "hd.mkv";
        fs::remove(clip);
        writeBarsClip(clip, 720, 576, kBt601, c.matrix, c.primaries, 2);
        const RunResult run = runOrvane({"render", "-q", "--format", "1080i50", "--mode", "crossfade", "--anim",
                                         "none", "--duration", "2", "--from", clip.string(), "--to", clip.string(),
                                         "--out", out.string(), "--sheet", (folder / "sheet.png").string()});
        ASSERT_EQ(0, run.exitCode) << run.err;
        const ReadBack back = readOutput(out, kBt709);
        ASSERT_EQ(2u, back.frames.size());
        const double error = largestError(back, c.expected);
        std::printf("[ colour ] SD into 1080i50, %-34s largest error %.2f\n", c.name, error);
        EXPECT_LE(error, c.tolerance);
    }
}

}  // namespace
}  // namespace orvane::test
