// The video codecs of `orvane render` and H.264's controls: each codec's file read back with
// FFmpeg's libraries (codec, profile, pixel format, field order), the lossy codecs' pictures
// compared with the lossless FFV1 render of the same transition, the CRF, preset and bitrate
// found in what x264 wrote, and the options refused where they do not apply.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "cli_support.hpp"
#include "ffutil/ffmpeg.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/output.hpp"
#include "orvane/output_internal.hpp"
#include "orvane/paths.hpp"
#include "orvane/render_cmd.hpp"
#include "orvane/render_plan.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The video stream of a file as written: what the container says of it, the bytes of its
// first packet and of all its packets, and its length in seconds.
struct WrittenStream {
    std::string codec;
    std::string profile;
    std::string pixelFormat;
    std::string fieldOrder;  // "tt", "bb", "progressive", "unknown"
    std::vector<uint8_t> firstPacket;
    int64_t bytes = 0;
    double seconds = 0;
};

// Every frame of a file decoded and brought to 8-bit 4:4:4: planes Y, Cb, Cr (and alpha when
// the stream has it), each width x height; subsampled chroma repeated over the pixels it
// covers, deeper samples rounded to 8 bits.
struct Pictures {
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::vector<uint8_t>>> frames;  // frame -> plane -> bytes
    std::vector<bool> codedAsFields;                         // per frame: the decoder's interlaced flag
};

struct Opened {
    ffutil::InputPtr input;
    int index = -1;
};

Opened openFile(const fs::path& file)
{
    Opened opened;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, cli::utf8Of(file).c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << file;
        return opened;
    }
    opened.input.reset(context);
    avformat_find_stream_info(context, nullptr);
    opened.index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (opened.index < 0) {
        ADD_FAILURE() << file << ": no video stream";
    }
    return opened;
}

WrittenStream readStream(const fs::path& file)
{
    WrittenStream written;
    Opened opened = openFile(file);
    if (opened.index < 0) {
        return written;
    }
    const AVStream* stream = opened.input->streams[opened.index];
    const AVCodecParameters* par = stream->codecpar;
    written.codec = avcodec_get_name(par->codec_id);
    const char* profile = avcodec_profile_name(par->codec_id, par->profile);
    written.profile = profile != nullptr ? profile : "none";
    const char* pixFmt = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
    written.pixelFormat = pixFmt != nullptr ? pixFmt : "none";
    written.fieldOrder = par->field_order == AV_FIELD_TT            ? "tt"
                         : par->field_order == AV_FIELD_BB          ? "bb"
                         : par->field_order == AV_FIELD_PROGRESSIVE ? "progressive"
                                                                    : "unknown";
    const ffutil::PacketPtr packet(av_packet_alloc());
    int64_t lastEnd = 0;
    while (packet && av_read_frame(opened.input.get(), packet.get()) >= 0) {
        if (packet->stream_index == opened.index) {
            if (written.firstPacket.empty()) {
                written.firstPacket.assign(packet->data, packet->data + packet->size);
            }
            written.bytes += packet->size;
            lastEnd = std::max(lastEnd, packet->pts + packet->duration);
        }
        av_packet_unref(packet.get());
    }
    written.seconds = static_cast<double>(lastEnd) * av_q2d(stream->time_base);
    return written;
}

Pictures decodePictures(const fs::path& file)
{
    Pictures pictures;
    Opened opened = openFile(file);
    if (opened.index < 0) {
        return pictures;
    }
    const AVCodecParameters* par = opened.input->streams[opened.index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    const ffutil::CodecPtr context(avcodec_alloc_context3(codec));
    if (!context || codec == nullptr || avcodec_parameters_to_context(context.get(), par) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << file << ": cannot open the decoder";
        return pictures;
    }
    const ffutil::PacketPtr packet(av_packet_alloc());
    const ffutil::FramePtr frame(av_frame_alloc());
    auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
            const int w = frame->width;
            const int h = frame->height;
            pictures.width = w;
            pictures.height = h;
            std::vector<std::vector<uint8_t>> planes;
            for (int p = 0; p < desc->nb_components; ++p) {
                const AVComponentDescriptor& comp = desc->comp[p];
                const bool chroma = p == 1 || p == 2;
                const int shiftX = chroma ? desc->log2_chroma_w : 0;
                const int shiftY = chroma ? desc->log2_chroma_h : 0;
                const int drop = comp.depth - 8;
                std::vector<uint8_t> bytes(static_cast<size_t>(w) * h);
                for (int y = 0; y < h; ++y) {
                    // Interlaced 4:2:0 takes each chroma row from the rows of one field: frame
                    // rows 4k + p and 4k + p + 2 share chroma row 2k + p.
                    const int cy = shiftY == 0 ? y : frame->interlaced_frame ? 2 * (y >> 2) + (y & 1) : y >> 1;
                    const uint8_t* row = frame->data[comp.plane] + static_cast<ptrdiff_t>(cy) * frame->linesize[comp.plane];
                    for (int x = 0; x < w; ++x) {
                        const int sx = x >> shiftX;
                        int v = comp.depth > 8 ? reinterpret_cast<const uint16_t*>(row)[sx] : row[sx];
                        v = drop > 0 ? std::min(255, (v + (1 << (drop - 1))) >> drop) : v;
                        bytes[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
                    }
                }
                planes.push_back(std::move(bytes));
            }
            pictures.frames.push_back(std::move(planes));
            pictures.codedAsFields.push_back(frame->interlaced_frame != 0);
        }
    };
    while (av_read_frame(opened.input.get(), packet.get()) >= 0) {
        if (packet->stream_index == opened.index && avcodec_send_packet(context.get(), packet.get()) >= 0) {
            drain();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    drain();
    return pictures;
}

// The peak signal-to-noise ratio of one plane over every frame, in dB (99 for equal planes).
double psnr(const Pictures& a, const Pictures& b, size_t plane)
{
    double squares = 0;
    size_t samples = 0;
    for (size_t f = 0; f < std::min(a.frames.size(), b.frames.size()); ++f) {
        const std::vector<uint8_t>& pa = a.frames[f][plane];
        const std::vector<uint8_t>& pb = b.frames[f][plane];
        for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
            const double d = static_cast<double>(pa[i]) - pb[i];
            squares += d * d;
        }
        samples += std::min(pa.size(), pb.size());
    }
    if (samples == 0) {
        return 0;
    }
    return squares == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / squares);
}

// x264's settings as it writes them into the stream: the text after "options: " in its SEI.
std::string x264Options(const WrittenStream& stream)
{
    const std::string bytes(stream.firstPacket.begin(), stream.firstPacket.end());
    const size_t at = bytes.find("options: ");
    if (at == std::string::npos) {
        return {};
    }
    const size_t end = bytes.find('\0', at);
    return bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct CodecCase {
    const char* name;  // as --codec takes it; empty: the output's own
    const char* ext;
    const char* codec;
    const char* profile;
    const char* pixelFormat;  // as the decoder gives it
    // Whether the encoder codes the frame as two fields; DNxHR frames are coded whole, and the
    // QuickTime muxer then records no field order for them.
    bool fieldCoded;
    // Y, Cb and Cr against the FFV1 render, in dB; 0: lossless, compared exactly. The 4:2:2 and
    // 4:2:0 codecs lose most in chroma, by subsampling.
    double minPsnr;
};

// Each codec renders 2 frames of a crossfade at PAL (bottom field first) and 1080i50 (top field
// first); every picture is compared with the lossless FFV1 render of the same transition.
TEST(EncodingTest, EachCodecWritesItsProfilePixelFormatAndFieldOrderCloseToTheLosslessRender)
{
    const CodecCase cases[] = {
        {"", ".mkv", "ffv1", "none", "yuva444p", true, 0},
        {"ffv1", ".mkv", "ffv1", "none", "yuva444p", true, 0},
        {"", ".mov", "prores", "4444", "yuva444p12le", true, 45},
        {"prores422hq", ".mov", "prores", "HQ", "yuv422p10le", true, 35},
        {"dnxhr-hq", ".mov", "dnxhd", "DNXHR HQ", "yuv422p", false, 35},
        {"h264", ".mp4", "h264", "High", "yuv420p", true, 33},
    };
    for (const char* format : {"pal", "1080i50"}) {
        const bool tff = std::string(format) == "1080i50";
        const fs::path dir = scratchFolder(std::string("codecs-") + format);
        Pictures lossless;
        for (const CodecCase& c : cases) {
            SCOPED_TRACE(std::string(format) + " " + (*c.name ? c.name : "default") + c.ext);
            const fs::path out = dir / (std::string(*c.name ? c.name : "default") + c.ext);
            std::vector<std::string> args{"render", "-q", "--format", format, "--mode", "crossfade",
                                          "--duration", "2", "--out", cli::utf8Of(out)};
            if (*c.name) {
                args.insert(args.end(), {"--codec", c.name});
            }
            const RunResult run = runOrvane(args);
            ASSERT_EQ(0, run.exitCode) << run.err;
            const WrittenStream stream = readStream(out);
            EXPECT_EQ(c.codec, stream.codec);
            EXPECT_EQ(c.profile, stream.profile);
            EXPECT_EQ(c.fieldCoded ? (tff ? "tt" : "bb") : "unknown", stream.fieldOrder);
            const Pictures pictures = decodePictures(out);
            ASSERT_EQ(2u, pictures.frames.size());
            for (bool coded : pictures.codedAsFields) {
                EXPECT_EQ(c.fieldCoded, coded);
            }
            EXPECT_EQ(c.pixelFormat, stream.pixelFormat);
            if (c.minPsnr == 0) {
                if (lossless.frames.empty()) {
                    lossless = pictures;
                } else {
                    EXPECT_EQ(lossless.frames, pictures.frames);
                }
                continue;
            }
            ASSERT_FALSE(lossless.frames.empty());
            const char* planeNames[] = {"Y", "Cb", "Cr", "alpha"};
            for (size_t p = 0; p < 3; ++p) {
                EXPECT_GE(psnr(lossless, pictures, p), c.minPsnr) << planeNames[p];
            }
            // ProRes 4444 codes its alpha losslessly.
            if (pictures.frames[0].size() == 4) {
                EXPECT_EQ(99.0, psnr(lossless, pictures, 3)) << planeNames[3];
            }
        }
    }
}

// What x264 writes of its settings shows the rate control and the preset asked for: each preset
// has a motion search and subpel refinement of its own, the CRF and the bitrate their mode.
TEST(EncodingTest, CrfPresetAndBitrateReachX264)
{
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> found;  // in x264's options text
    };
    const std::vector<Case> cases{
        {{}, {"rc=crf", "crf=16.0", "subme=2", "interlaced=bff"}},
        {{"--crf", "30", "--preset", "ultrafast"}, {"rc=crf", "crf=30.0", "subme=0", "cabac=0"}},
        {{"--preset", "veryslow"}, {"crf=16.0", "me=umh", "subme=10"}},
        {{"--bitrate", "2.5M", "--preset", "medium"}, {"rc=abr", "bitrate=2500", "subme=7", "me=hex"}},
    };
    const fs::path dir = scratchFolder("x264");
    int n = 0;
    for (const Case& c : cases) {
        const fs::path out = dir / ("t" + std::to_string(n++) + ".mp4");
        std::vector<std::string> args{"render", "-q", "--format", "pal", "--duration", "2", "--out", cli::utf8Of(out)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const RunResult run = runOrvane(args);
        ASSERT_EQ(0, run.exitCode) << run.err;
        const std::string options = x264Options(readStream(out));
        for (const std::string& f : c.found) {
            EXPECT_NE(std::string::npos, (" " + options + " ").find(" " + f + " ")) << f << " not in: " << options;
        }
    }
}

// x264's threads and look-ahead follow the frame size: the frame threads and look-ahead frames
// each hold frames, which at 1080 lines and above would take gigabytes on a big machine.
TEST(EncodingTest, X264ThreadsAndLookaheadAreBoundedByTheFrameSize)
{
    struct Case {
        int height;
        unsigned cores;
        const char* preset;
        cli::output::X264Threading expected;
    };
    const Case cases[] = {
        {576, 16, "veryfast", {8, 10, true, 0}},   // standard definition: x264's own look-ahead
        {576, 3, "slow", {3, 50, true, 0}},
        {720, 16, "veryfast", {4, 5, false, 2}},
        {1080, 16, "veryfast", {4, 5, false, 4}},
        {1080, 2, "medium", {2, 5, false, 2}},
        {1080, 16, "ultrafast", {4, 0, false, 4}},  // a preset without look-ahead gets none
        {2160, 16, "veryfast", {4, 5, false, 8}},
        {2160, 0, "veryfast", {1, 5, false, 1}},    // an unknown core count: one thread
    };
    for (const Case& c : cases) {
        const cli::output::X264Threading got = cli::output::x264ThreadingFor(c.height, c.cores, c.preset);
        SCOPED_TRACE(std::to_string(c.height) + " lines, " + std::to_string(c.cores) + " cores, " + c.preset);
        EXPECT_EQ(c.expected.threads, got.threads);
        EXPECT_EQ(c.expected.lookahead, got.lookahead);
        EXPECT_EQ(c.expected.syncLookahead, got.syncLookahead);
        EXPECT_EQ(c.expected.lookaheadThreads, got.lookaheadThreads);
    }
    // And they reach the encoder: x264 writes its settings into the stream.
    const fs::path out = scratchFolder("x264threads") / "t.mp4";
    const RunResult run = runOrvane({"render", "-q", "--format", "1080i50", "--mode", "crossfade", "--anim", "none",
                                     "--duration", "2", "--out", cli::utf8Of(out)});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::string options = " " + x264Options(readStream(out)) + " ";
    const cli::output::X264Threading chosen = cli::output::x264ThreadingFor(1080, std::thread::hardware_concurrency(), "veryfast");
    for (const std::string& f : {"threads=" + std::to_string(chosen.threads), std::string("rc_lookahead=5"),
                                 "lookahead_threads=" + std::to_string(chosen.lookaheadThreads)}) {
        EXPECT_NE(std::string::npos, options.find(" " + f + " ")) << f << " not in: " << options;
    }
}

// An average bitrate is held over a few seconds: the stream's size is within 15% of what the
// bitrate gives for its length. (The built-in clips are simple pictures: far above this rate
// x264 spends less than asked, however low its quantiser goes.)
TEST(EncodingTest, TheBitrateAskedForSetsTheStreamsSize)
{
    const fs::path out = scratchFolder("bitrate") / "t.mp4";
    const RunResult run = runOrvane({"render", "-q", "--format", "pal", "--duration", "4s", "--frames-around", "25",
                                     "--bitrate", "300k", "--out", cli::utf8Of(out)});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const WrittenStream stream = readStream(out);
    ASSERT_NEAR(6.0, stream.seconds, 0.05);
    const double bitsPerSecond = 8.0 * static_cast<double>(stream.bytes) / stream.seconds;
    EXPECT_NEAR(3e5, bitsPerSecond, 0.45e5);
}

TEST(EncodingTest, ThePlanResolvesTheCodecOfEachOutput)
{
    struct Case {
        const char* out;
        const char* codec;
        cli::VideoCodec planned;
    };
    const Case cases[] = {
        {"t.mp4", "", cli::VideoCodec::H264},
        {"t.mp4", "h264", cli::VideoCodec::H264},
        {"t.mov", "", cli::VideoCodec::ProRes4444},
        {"t.mov", "prores4444", cli::VideoCodec::ProRes4444},
        {"t.mov", "prores422hq", cli::VideoCodec::ProRes422Hq},
        {"t.mov", "dnxhr-hq", cli::VideoCodec::DnxhrHq},
        {"t.mkv", "", cli::VideoCodec::Ffv1},
        {"frames/", "", cli::VideoCodec::Default},
        {"null", "", cli::VideoCodec::Default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " " + c.codec);
        cli::RenderOptions options;
        options.out = c.out;
        options.codec = c.codec;
        EXPECT_EQ(c.planned, cli::planRender(options).encoding.codec);
    }
    cli::RenderOptions options;
    options.crf = "22";
    options.preset = "slow";
    EXPECT_EQ(22, cli::planRender(options).encoding.crf);
    EXPECT_EQ("slow", cli::planRender(options).encoding.preset);
    EXPECT_FALSE(cli::planRender(options).encoding.bitrate);
}

TEST(EncodingTest, BitratesAreReadInBitsPerSecond)
{
    struct Case {
        const char* text;
        int64_t bits;  // 0: refused
    };
    const Case cases[] = {
        {"20M", 20000000}, {"8000k", 8000000}, {"8000K", 8000000}, {"2.5M", 2500000}, {"500000", 500000},
        {"100k", 100000},  {"500M", 500000000},
        {"99999", 0},      {"501M", 0},         {"", 0},            {"M", 0},          {"20m", 0},
        {"2.M", 0},        {".5M", 0},          {"1e7", 0},         {"-3M", 0},        {"20 M", 0},
        {"20Mb", 0},       {"99999999999999M", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.bits != 0) {
            EXPECT_EQ(c.bits, cli::parseBitrate(c.text));
            continue;
        }
        try {
            cli::parseBitrate(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const cli::CliError& e) {
            EXPECT_EQ(cli::kExitUsage, e.code());
            EXPECT_EQ(0u, std::string(e.what()).rfind(std::string("--bitrate ") + c.text + ": expected bits per second", 0))
                << e.what();
        }
    }
}

// Each case is bad usage found by the plan, naming the option; an option that does not apply
// to the output is refused before its value is looked at.
TEST(EncodingTest, CodecsAndH264OptionsAreRefusedWhereTheyDoNotApply)
{
    struct Case {
        std::function<void(cli::RenderOptions&)> edit;
        std::string message;
    };
    const std::vector<Case> cases{
        {[](cli::RenderOptions& o) { o.out = "t.mov"; o.codec = "h264"; }, "--codec h264: expected prores4444, prores422hq or dnxhr-hq for --out t.mov"},
        {[](cli::RenderOptions& o) { o.out = "t.mov"; o.codec = "prores"; }, "--codec prores: expected prores4444, prores422hq or dnxhr-hq for --out t.mov"},
        {[](cli::RenderOptions& o) { o.codec = "prores4444"; }, "--codec prores4444: expected h264 for --out orvane-out/transition.mp4"},
        {[](cli::RenderOptions& o) { o.out = "t.mkv"; o.codec = "dnxhr-hq"; }, "--codec dnxhr-hq: expected ffv1 for --out t.mkv"},
        {[](cli::RenderOptions& o) { o.out = "frames/"; o.codec = "ffv1"; }, "--codec ffv1: applies to video files (.mp4, .mov, .mkv) only, not to --out frames/"},
        {[](cli::RenderOptions& o) { o.out = "null"; o.codec = "h264"; }, "--codec h264: applies to video files (.mp4, .mov, .mkv) only, not to --out null"},
        {[](cli::RenderOptions& o) { o.out = "t.mov"; o.crf = "x"; }, "--crf x: applies to H.264 video (.mp4) only, not to --out t.mov"},
        {[](cli::RenderOptions& o) { o.out = "t.mkv"; o.preset = "slow"; }, "--preset slow: applies to H.264 video (.mp4) only, not to --out t.mkv"},
        {[](cli::RenderOptions& o) { o.out = "null"; o.bitrate = "20M"; }, "--bitrate 20M: applies to H.264 video (.mp4) only, not to --out null"},
        {[](cli::RenderOptions& o) { o.crf = "0"; }, "--crf 0: expected a whole number from 1 to 51"},
        {[](cli::RenderOptions& o) { o.crf = "52"; }, "--crf 52: expected a whole number from 1 to 51"},
        {[](cli::RenderOptions& o) { o.preset = "quick"; }, "--preset quick: expected ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow or placebo"},
        {[](cli::RenderOptions& o) { o.bitrate = "fast"; }, "--bitrate fast: expected bits per second"},
        {[](cli::RenderOptions& o) { o.crf = "20"; o.bitrate = "8000k"; }, "--bitrate 8000k and --crf 20: give one, an average bitrate or a constant quality"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        cli::RenderOptions options;
        c.edit(options);
        try {
            cli::planRender(options);
            ADD_FAILURE() << "no error";
        } catch (const cli::CliError& e) {
            EXPECT_EQ(cli::kExitUsage, e.code());
            EXPECT_EQ(0u, std::string(e.what()).rfind(c.message, 0)) << e.what();
        }
    }
    // The same through the built CLI: exit code 2, the message on stderr, nothing made.
    const fs::path dir = scratchFolder("misplaced");
    const RunResult run = runOrvane({"render", "--crf", "18", "--out", cli::utf8Of(dir / "made" / "t.mov")});
    EXPECT_EQ(cli::kExitUsage, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("--crf 18: applies to H.264 video (.mp4) only")) << run.err;
    EXPECT_EQ(std::vector<std::string>{}, filesIn(dir));
}

// A codec whose encoder the FFmpeg build lacks is refused at the plan, before anything is made;
// the .mov's other codecs are still planned.
TEST(EncodingTest, ACodecTheFfmpegBuildCannotEncodeIsRefusedBeforeAnythingIsMade)
{
    struct Undo {
        ~Undo() { cli::pretendEncoderMissingForTesting(""); }
    } undo;
    struct Case {
        const char* codec;
        const char* missing;
        const char* message;  // after "--out <path>: "
    };
    const Case cases[] = {
        {"dnxhr-hq", "dnxhd", "DNxHR HQ video (.mov) needs FFmpeg's dnxhd encoder, which this build of FFmpeg does not have"},
        {"prores422hq", "prores_ks", "ProRes 422 HQ video (.mov) needs FFmpeg's prores_ks encoder, which this build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        const fs::path dir = scratchFolder("no-encoder");
        cli::RenderOptions options;
        options.out = cli::utf8Of(dir / "made" / "t.mov");
        options.codec = c.codec;
        cli::pretendEncoderMissingForTesting(c.missing);
        try {
            cli::runRender(options);
            ADD_FAILURE() << "no error";
        } catch (const cli::CliError& e) {
            EXPECT_EQ(cli::kExitUsage, e.code());
            EXPECT_NE(std::string(e.what()).find("--out " + options.out + ": " + c.message), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(std::vector<std::string>{}, filesIn(dir));
    }
    cli::pretendEncoderMissingForTesting("dnxhd");
    cli::RenderOptions options;
    options.out = "t.mov";
    options.codec = "prores422hq";
    EXPECT_EQ(cli::VideoCodec::ProRes422Hq, cli::planRender(options).encoding.codec);
}

// The 4:2:2 pictures of ProRes 422 HQ and DNxHR: luma as it is (widened to 10 bits by repeating
// its top bits), chroma co-sited with the even pixels through a 1-2-1 filter, the row's edge
// repeated. Fixture: a 5-pixel row whose Cb steps from 0 to 255 after pixel 1 and whose Cr falls
// from 255 to 0 after pixel 2; the odd width leaves a last chroma sample with no right
// neighbour.
TEST(EncodingTest, FourTwoTwoChromaIsCositedWithTheEvenPixels)
{
    cli::Frame frame(5, 2);
    const uint8_t luma[5] = {16, 100, 235, 255, 0};
    const uint8_t cb[5] = {0, 0, 255, 255, 255};
    const uint8_t cr[5] = {255, 255, 255, 0, 0};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            uint8_t* px = frame.row(y) + 4 * x;
            px[0] = 255;
            px[1] = cr[x];
            px[2] = cb[x];
            px[3] = luma[x];
        }
    }
    struct Case {
        AVPixelFormat format;
        std::vector<int> y, cb, cr;
    };
    const Case cases[] = {
        // Cb at 0: (0 + 0 + 0) / 4; at 2: (0 + 510 + 255) / 4 = 191.25; at 4: 255 (edge).
        {AV_PIX_FMT_YUV422P, {16, 100, 235, 255, 0}, {0, 191, 255}, {255, 191, 0}},
        // The same in 10 bits: 255 is 1023, and (0 + 2046 + 1023 + 2) / 4 = 767.
        {AV_PIX_FMT_YUV422P10LE, {64, 401, 943, 1023, 0}, {0, 767, 1023}, {1023, 767, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        const ffutil::FramePtr out(av_frame_alloc());
        ASSERT_TRUE(out);
        out->format = c.format;
        out->width = frame.width;
        out->height = frame.height;
        ASSERT_GE(av_frame_get_buffer(out.get(), 0), 0);
        cli::output::convertFrame(frame, out.get(), true);
        const bool deep = c.format == AV_PIX_FMT_YUV422P10LE;
        auto sample = [&](int plane, int y, int x) {
            const uint8_t* row = out->data[plane] + static_cast<ptrdiff_t>(y) * out->linesize[plane];
            return deep ? static_cast<int>(reinterpret_cast<const uint16_t*>(row)[x]) : static_cast<int>(row[x]);
        };
        for (int y = 0; y < 2; ++y) {
            std::vector<int> gotY, gotCb, gotCr;
            for (int x = 0; x < 5; ++x) {
                gotY.push_back(sample(0, y, x));
            }
            for (int x = 0; x < 3; ++x) {
                gotCb.push_back(sample(1, y, x));
                gotCr.push_back(sample(2, y, x));
            }
            EXPECT_EQ(c.y, gotY) << "row " << y;
            EXPECT_EQ(c.cb, gotCb) << "row " << y;
            EXPECT_EQ(c.cr, gotCr) << "row " << y;
        }
    }
}

}  // namespace
}  // namespace orvane::test
