// The sound of `orvane render`: the mix's placement sample by sample, a clip's sound read from a
// point in it, and end to end: clips with tones rendered into every kind of video file and the
// sound decoded back and measured before, across and after the transition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "cli_support.hpp"
#include "ffutil/ffmpeg.hpp"
#include "orvane/audio_input.hpp"
#include "orvane/audio_mix.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/paths.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
constexpr double kPi = std::numbers::pi;

// ---- Test clips -----------------------------------------------------------------------------

// The sound of a test clip: sample `index` of channel `channel` at full scale +-1.
using Signal = std::function<double(int64_t index, int channel)>;

struct ClipRecipe {
    int frames = 40;       // at 25 frames/s, 64x48 grey FFV1
    int rate = 48000;      // of the sound
    int channels = 2;
    Signal signal;         // none: a clip without sound
    bool garbage = false;  // an AAC stream of random bytes in place of the sound (NUT)
    int64_t delay = 0;     // samples by which the sound starts after the first picture
};

Signal tone(double hertz, int rate, double amplitude)
{
    return [=](int64_t i, int) { return amplitude * std::sin(2.0 * kPi * hertz * static_cast<double>(i) / rate); };
}

// Writes a clip: video frames of a flat grey and, interleaved with them, its sound as 16-bit PCM
// (in Matroska), or random bytes declared as AAC (in NUT, which passes them on unparsed).
void writeClip(const fs::path& file, const ClipRecipe& recipe)
{
    AVFormatContext* made = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&made, nullptr, recipe.garbage ? "nut" : "matroska",
                                             cli::utf8Of(file).c_str()), 0);
    const ffutil::OutputPtr out(made);
    const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    ASSERT_NE(ffv1, nullptr);
    AVStream* video = avformat_new_stream(out.get(), nullptr);
    ffutil::CodecPtr venc(avcodec_alloc_context3(ffv1));
    venc->width = 64;
    venc->height = 48;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->time_base = AVRational{1, 25};
    if (out->oformat->flags & AVFMT_GLOBALHEADER) {
        venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    ASSERT_GE(avcodec_open2(venc.get(), ffv1, nullptr), 0);
    avcodec_parameters_from_context(video->codecpar, venc.get());
    video->time_base = venc->time_base;

    AVStream* audio = nullptr;
    ffutil::CodecPtr aenc;
    if (recipe.signal || recipe.garbage) {
        audio = avformat_new_stream(out.get(), nullptr);
        audio->time_base = AVRational{1, recipe.rate};
        AVCodecParameters* par = audio->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->sample_rate = recipe.rate;
        av_channel_layout_default(&par->ch_layout, recipe.channels);
        if (recipe.garbage) {
            par->codec_id = AV_CODEC_ID_AAC;
        } else {
            const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
            aenc.reset(avcodec_alloc_context3(pcm));
            aenc->sample_rate = recipe.rate;
            aenc->sample_fmt = AV_SAMPLE_FMT_S16;
            av_channel_layout_default(&aenc->ch_layout, recipe.channels);
            aenc->time_base = audio->time_base;
            ASSERT_GE(avcodec_open2(aenc.get(), pcm, nullptr), 0);
            avcodec_parameters_from_context(par, aenc.get());
        }
    }
    ASSERT_GE(avio_open(&out->pb, cli::utf8Of(file).c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);

    ffutil::PacketPtr packet(av_packet_alloc());
    const auto drain = [&](AVCodecContext* enc, AVStream* stream) {
        while (avcodec_receive_packet(enc, packet.get()) >= 0) {
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ASSERT_GE(av_interleaved_write_frame(out.get(), packet.get()), 0);
        }
    };
    ffutil::FramePtr picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = 64;
    picture->height = 48;
    ASSERT_GE(av_frame_get_buffer(picture.get(), 0), 0);
    std::mt19937 random(7);
    int64_t written = 0;  // sound samples
    for (int k = 0; k < recipe.frames; ++k) {
        ASSERT_GE(av_frame_make_writable(picture.get()), 0);
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? 48 : 24;
            for (int r = 0; r < rows; ++r) {
                std::memset(picture->data[p] + r * picture->linesize[p], p == 0 ? 40 + 4 * (k % 40) : 128,
                            static_cast<size_t>(p == 0 ? 64 : 32));
            }
        }
        picture->pts = k;
        ASSERT_GE(avcodec_send_frame(venc.get(), picture.get()), 0);
        drain(venc.get(), video);
        if (audio == nullptr) {
            continue;
        }
        const int64_t until = static_cast<int64_t>(k + 1) * recipe.rate / 25;
        while (written < until) {
            const int n = static_cast<int>(std::min<int64_t>(1024, until - written));
            if (recipe.garbage) {
                ffutil::PacketPtr junk(av_packet_alloc());
                ASSERT_GE(av_new_packet(junk.get(), 300), 0);
                for (int i = 0; i < 300; ++i) {
                    junk->data[i] = static_cast<uint8_t>(random());
                }
                junk->pts = junk->dts = written;
                junk->duration = n;
                junk->stream_index = audio->index;
                ASSERT_GE(av_interleaved_write_frame(out.get(), junk.get()), 0);
            } else {
                ffutil::FramePtr sound(av_frame_alloc());
                sound->format = AV_SAMPLE_FMT_S16;
                sound->nb_samples = n;
                sound->sample_rate = recipe.rate;
                av_channel_layout_default(&sound->ch_layout, recipe.channels);
                ASSERT_GE(av_frame_get_buffer(sound.get(), 0), 0);
                auto* samples = reinterpret_cast<int16_t*>(sound->data[0]);
                for (int i = 0; i < n; ++i) {
                    for (int c = 0; c < recipe.channels; ++c) {
                        samples[i * recipe.channels + c] =
                            static_cast<int16_t>(std::lround(32767.0 * recipe.signal(written + i, c)));
                    }
                }
                sound->pts = written + recipe.delay;
                ASSERT_GE(avcodec_send_frame(aenc.get(), sound.get()), 0);
                drain(aenc.get(), audio);
            }
            written += n;
        }
    }
    avcodec_send_frame(venc.get(), nullptr);
    drain(venc.get(), video);
    if (aenc) {
        avcodec_send_frame(aenc.get(), nullptr);
        drain(aenc.get(), audio);
    }
    ASSERT_GE(av_write_trailer(out.get()), 0);
}

// ---- Reading the output back ----------------------------------------------------------------

struct DecodedAudio {
    bool present = false;
    std::string codec;
    int rate = 0;
    int channels = 0;
    double start = 0.0;       // seconds: the first decoded sample's time
    std::vector<float> left;  // the left channel
};

DecodedAudio decodeAudio(const fs::path& file)
{
    DecodedAudio result;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, cli::utf8Of(file).c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << file;
        return result;
    }
    const ffutil::InputPtr input(opened);
    avformat_find_stream_info(input.get(), nullptr);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        return result;
    }
    result.present = true;
    const AVCodecParameters* par = input->streams[index]->codecpar;
    result.codec = avcodec_get_name(par->codec_id);
    result.rate = par->sample_rate;
    result.channels = par->ch_layout.nb_channels;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ffutil::CodecPtr dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), par);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open the decoder of " << file;
        return result;
    }
    ffutil::PacketPtr packet(av_packet_alloc());
    ffutil::FramePtr frame(av_frame_alloc());
    const auto take = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            if (result.left.empty() && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                result.start = static_cast<double>(frame->best_effort_timestamp) * av_q2d(input->streams[index]->time_base);
            }
            // Both formats written are read here: planar float (AAC) and 32-bit integers (PCM).
            for (int i = 0; i < frame->nb_samples; ++i) {
                if (frame->format == AV_SAMPLE_FMT_FLTP) {
                    result.left.push_back(reinterpret_cast<const float*>(frame->data[0])[i]);
                } else if (frame->format == AV_SAMPLE_FMT_S32) {
                    const int32_t v = reinterpret_cast<const int32_t*>(frame->data[0])[i * frame->ch_layout.nb_channels];
                    result.left.push_back(static_cast<float>(v / 2147483648.0));
                } else {
                    ADD_FAILURE() << "unexpected sample format " << frame->format;
                    return;
                }
            }
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(dec.get(), packet.get());
            take();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(dec.get(), nullptr);
    take();
    return result;
}

// The amplitude of the sine of `hertz` in samples [from, from + length) (one bin of a DFT).
double amplitudeAt(const std::vector<float>& s, double hertz, int64_t from, int64_t length)
{
    double re = 0.0;
    double im = 0.0;
    for (int64_t i = from; i < from + length && i < static_cast<int64_t>(s.size()); ++i) {
        const double phase = 2.0 * kPi * hertz * static_cast<double>(i) / cli::kAudioRate;
        re += s[static_cast<size_t>(i)] * std::cos(phase);
        im += s[static_cast<size_t>(i)] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(length);
}

// 50 ms: a whole number of periods of both tones, so each is measured without the other.
constexpr int64_t kWindow = 2400;
constexpr double kHzA = 1000.0;
constexpr double kHzB = 440.0;

// The clips of the end-to-end tests, made once: A with a 1 kHz tone at 44.1 kHz mono, B with
// 440 Hz at 48 kHz stereo, one without sound and one whose sound is random bytes.
class AudioRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new fs::path(scratchFolder("clips"));
        writeClip(*dir_ / "a.mkv", {40, 44100, 1, tone(kHzA, 44100, 0.5)});
        writeClip(*dir_ / "b.mkv", {40, 48000, 2, tone(kHzB, 48000, 0.5)});
        writeClip(*dir_ / "silent.mkv", {40, 48000, 2, nullptr});
        writeClip(*dir_ / "broken.nut", {40, 44100, 1, nullptr, true});
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(*dir_, ignored);  // a folder of this process's own
        delete dir_;
        dir_ = nullptr;
    }
    static std::string clip(const char* name) { return cli::utf8Of(*dir_ / name); }

    // A crossfade of 20 frames with 5 frames around, at 25 frames/s: 1.2 s of output.
    static RunResult render(const std::string& from, const std::string& to, const fs::path& out,
                            std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"render", "--format", "pal", "--duration", "20", "--frames-around", "5",
                                      "--mode", "crossfade", "--anim", "none", "--out", cli::utf8Of(out)};
        if (!from.empty()) {
            args.insert(args.end(), {"--from", from});
        }
        if (!to.empty()) {
            args.insert(args.end(), {"--to", to});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return runOrvane(args);
    }

    static constexpr int64_t kFrameSamples = 1920;  // 48000 / 25
    static constexpr int64_t kTotal = 30 * kFrameSamples;
    static constexpr int64_t kStart = 5 * kFrameSamples;  // the transition's first sample
    static constexpr int64_t kEnd = 25 * kFrameSamples;   // one past its last

    static fs::path* dir_;
};

fs::path* AudioRenderTest::dir_ = nullptr;

// The mean outgoing and incoming gains over a window starting at sample `from`.
std::pair<double, double> meanGains(int64_t from, int64_t start, int64_t end)
{
    double out = 0.0;
    double in = 0.0;
    for (int64_t n = from; n < from + kWindow; ++n) {
        const double t = std::clamp(static_cast<double>(n - start) / static_cast<double>(end - start), 0.0, 1.0);
        out += std::cos(0.5 * kPi * t);
        in += std::sin(0.5 * kPi * t);
    }
    return {out / kWindow, in / kWindow};
}

// Every video file gets the sound: 48 kHz stereo, as long as the picture, A alone before the
// transition, an equal-power crossfade across it, B alone after it.
TEST_F(AudioRenderTest, EveryVideoFileCarriesTheCrossfadedSound)
{
    struct Case {
        const char* out;
        const char* codec;
        int64_t lengthSlack;  // AAC ends on whole frames of 1024 samples
        double tolerance;     // of a gain measured from the decoded sound
    };
    const Case cases[] = {
        {"t.mp4", "aac", 1024, 0.012},
        {"t.mov", "pcm_s24le", 0, 0.004},
        {"t.mkv", "pcm_s24le", 0, 0.004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const fs::path dir = scratchFolder(std::string("out-") + c.out);
        const RunResult run = render(clip("a.mkv"), clip("b.mkv"), dir / c.out);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("sound: 48 kHz stereo ") + (c.lengthSlack > 0 ? "AAC" : "24-bit PCM") +
                               " from both clips"),
                  std::string::npos)
            << run.out;
        const DecodedAudio audio = decodeAudio(dir / c.out);
        ASSERT_TRUE(audio.present);
        EXPECT_EQ(audio.codec, c.codec);
        EXPECT_EQ(audio.rate, 48000);
        EXPECT_EQ(audio.channels, 2);
        // It starts with the picture (within Matroska's millisecond), priming skipped.
        EXPECT_NEAR(audio.start, 0.0, 0.001);
        EXPECT_EQ(decodeVideo(dir / c.out, false).frames.size(), 30u);
        const auto length = static_cast<int64_t>(audio.left.size());
        EXPECT_LE(std::abs(length - kTotal), c.lengthSlack) << length << " samples";
        ASSERT_GE(length, kTotal - c.lengthSlack);

        // Before: A alone (mono, spread over both channels at equal power), B silent; after: B
        // alone at its own level.
        const double levelA = amplitudeAt(audio.left, kHzA, 2 * kFrameSamples, kWindow);
        const double levelB = amplitudeAt(audio.left, kHzB, kEnd + 2 * kFrameSamples, kWindow);
        EXPECT_NEAR(levelA, 0.5 * std::numbers::sqrt2 / 2.0, 0.01);
        EXPECT_NEAR(levelB, 0.5, 0.01);
        EXPECT_LT(amplitudeAt(audio.left, kHzB, 2 * kFrameSamples, kWindow), 0.002);
        EXPECT_LT(amplitudeAt(audio.left, kHzA, kEnd + 2 * kFrameSamples, kWindow), 0.002);

        // Across: each at its gain, the powers summing to one; at the middle both at -3 dB. A
        // sound shifted against the picture by an AAC frame moves the gains by about 0.03.
        for (const double t : {0.125, 0.5, 0.875}) {
            SCOPED_TRACE("t = " + std::to_string(t));
            const int64_t at = kStart + static_cast<int64_t>(t * static_cast<double>(kEnd - kStart)) - kWindow / 2;
            const auto [gainOut, gainIn] = meanGains(at, kStart, kEnd);
            const double a = amplitudeAt(audio.left, kHzA, at, kWindow) / levelA;
            const double b = amplitudeAt(audio.left, kHzB, at, kWindow) / levelB;
            EXPECT_NEAR(a, gainOut, c.tolerance);
            EXPECT_NEAR(b, gainIn, c.tolerance);
            EXPECT_NEAR(a * a + b * b, 1.0, 3 * c.tolerance);
            if (t == 0.5) {
                EXPECT_NEAR(20.0 * std::log10(a), -3.01, 0.15);
                EXPECT_NEAR(20.0 * std::log10(b), -3.01, 0.15);
            }
        }
    }
}

// A clip without sound, a built-in clip or a still contributes silence on its side; the other
// side's sound is mixed as ever.
TEST_F(AudioRenderTest, AClipWithoutSoundIsSilenceOnItsSide)
{
    const fs::path stills = scratchFolder("still");
    ASSERT_EQ(runOrvane({"render", "-q", "--format", "pal", "--duration", "1", "--anim", "none", "--out",
                         cli::utf8Of(stills / "f/")}).exitCode, 0);
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        bool fromSounds;  // else the incoming clip does
    };
    const Case cases[] = {
        {"silent clip out", clip("silent.mkv"), clip("b.mkv"), false},
        {"built-in clip in", clip("a.mkv"), "", true},
        {"still in", clip("a.mkv"), cli::utf8Of(stills / "f" / "frame-000001.png"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratchFolder("one-sided");
        const RunResult run = render(c.from, c.to, dir / "t.mkv");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const DecodedAudio audio = decodeAudio(dir / "t.mkv");
        ASSERT_TRUE(audio.present);
        ASSERT_EQ(static_cast<int64_t>(audio.left.size()), kTotal);
        const double hertz = c.fromSounds ? kHzA : kHzB;
        const double level = c.fromSounds ? 0.5 * std::numbers::sqrt2 / 2.0 : 0.5;
        // The silent side: nothing at all where it plays alone.
        const int64_t silentFrom = c.fromSounds ? kEnd : 0;
        float peak = 0.0f;
        for (int64_t n = silentFrom; n < silentFrom + kStart; ++n) {
            peak = std::max(peak, std::abs(audio.left[static_cast<size_t>(n)]));
        }
        EXPECT_EQ(peak, 0.0f);
        // The sounding side at its gain in the middle.
        const int64_t middle = (kStart + kEnd) / 2 - kWindow / 2;
        EXPECT_NEAR(amplitudeAt(audio.left, hertz, middle, kWindow) / level, std::cos(0.25 * kPi), 0.005);
    }
}

// No audio stream at all: --no-audio, or neither clip with sound.
TEST_F(AudioRenderTest, NoAudioStreamWithoutSoundToWrite)
{
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        std::vector<std::string> extra;
        const char* summary;  // the summary's line on the sound; null: none
    };
    const Case cases[] = {
        {"--no-audio", clip("a.mkv"), clip("b.mkv"), {"--no-audio"}, nullptr},
        {"neither clip with sound", clip("silent.mkv"), "", {}, "orvane: no sound: neither clip has an audio stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratchFolder("none");
        const RunResult run = render(c.from, c.to, dir / "t.mp4", c.extra);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (c.summary != nullptr) {
            EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out.find("sound"), std::string::npos) << run.out;
        }
        EXPECT_FALSE(decodeAudio(dir / "t.mp4").present);
        EXPECT_EQ(decodeVideo(dir / "t.mp4", false).frames.size(), 30u);
    }
}

// A sound that cannot be decoded is an input error naming the file, and nothing is written.
TEST_F(AudioRenderTest, AnUndecodableSoundIsAnInputError)
{
    const fs::path dir = scratchFolder("broken");
    const RunResult run = render(clip("broken.nut"), clip("b.mkv"), dir / "t.mov");
    EXPECT_EQ(run.exitCode, cli::kExitInput) << run.err;
    EXPECT_NE(run.err.find(clip("broken.nut") + ": cannot decode its audio stream (aac)"), std::string::npos)
        << run.err;
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{});
    // Left out, it does not matter.
    EXPECT_EQ(render(clip("broken.nut"), clip("b.mkv"), dir / "t.mov", {"--no-audio"}).exitCode, 0);
}

// A clip whose sound is AAC in MP4 (the priming an edit list skips), as orvane writes it, read
// back as an input: sample for sample what FFmpeg's own decoding gives, from its head and from
// a point in it.
TEST_F(AudioRenderTest, AnAacClipIsReadFromItsFirstPicture)
{
    const fs::path dir = scratchFolder("aac-input");
    const RunResult run = render(clip("a.mkv"), clip("b.mkv"), dir / "t.mp4");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const DecodedAudio reference = decodeAudio(dir / "t.mp4");
    ASSERT_GE(static_cast<int64_t>(reference.left.size()), kTotal - 1024);
    for (const int64_t first : {int64_t{0}, int64_t{24000}}) {
        SCOPED_TRACE("from sample " + std::to_string(first));
        std::unique_ptr<cli::AudioInput> input =
            cli::openAudioInput(cli::utf8Of(dir / "t.mp4"), static_cast<double>(first) / 48000.0);
        ASSERT_NE(input, nullptr);
        const int64_t count = kTotal - 1024 - first;
        std::vector<float> got(static_cast<size_t>(2 * count));
        input->read(got.data(), static_cast<size_t>(count));
        int64_t wrong = 0;
        for (int64_t n = 0; n < count; ++n) {
            wrong += got[static_cast<size_t>(2 * n)] != reference.left[static_cast<size_t>(first + n)];
        }
        EXPECT_EQ(wrong, 0);
    }
}

// ---- The mix and the reader, in this process ------------------------------------------------

// An input of constant samples (left 1, right -1), counting what is read of it.
class ConstantInput final : public cli::AudioInput {
public:
    explicit ConstantInput(int64_t& read) : read_(read) {}
    void read(float* out, size_t count) override
    {
        for (size_t i = 0; i < count; ++i) {
            out[2 * i] = 1.0f;
            out[2 * i + 1] = -1.0f;
        }
        read_ += static_cast<int64_t>(count);
    }

private:
    int64_t& read_;
};

// Sample by sample: where the transition starts and ends at frame rates with and without a
// whole number of samples per frame, the gains at its edges, and each input read only over its
// own span, whatever the size of the reads.
TEST(AudioMixTest, PlacesTheCrossfadeOnTheFramesSampleExactly)
{
    struct Case {
        int rateNum, rateDen;
        uint32_t frames, around;
        int64_t start, end, total;  // samples
    };
    const Case cases[] = {
        {25, 1, 3, 2, 3840, 9600, 13440},
        // 1601.6 samples a frame: frame k starts at the nearest sample to 1601.6 k.
        {30000, 1001, 3, 2, 3203, 8008, 11211},
        {30000, 1001, 1, 0, 0, 1602, 1602},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rateNum) + "/" + std::to_string(c.rateDen) + " frames " +
                     std::to_string(c.frames) + " around " + std::to_string(c.around));
        cli::AudioLayout layout;
        layout.frames = c.frames;
        layout.around = c.around;
        layout.rateNum = c.rateNum;
        layout.rateDen = c.rateDen;
        ASSERT_EQ(layout.transitionStart(), c.start);
        ASSERT_EQ(layout.transitionEnd(), c.end);
        ASSERT_EQ(layout.totalSamples(), c.total);
        for (const size_t chunk : {size_t{1024}, size_t{7}, static_cast<size_t>(c.total + 100)}) {
            SCOPED_TRACE("reads of " + std::to_string(chunk));
            int64_t fromRead = 0;
            int64_t toRead = 0;
            cli::AudioMix mix(layout, std::make_unique<ConstantInput>(fromRead), std::make_unique<ConstantInput>(toRead));
            std::vector<float> all;
            std::vector<float> part;
            while (mix.position() < c.total) {
                part.resize(2 * chunk);
                mix.read(part.data(), chunk);
                all.insert(all.end(), part.begin(), part.end());
            }
            all.resize(static_cast<size_t>(2 * c.total));
            EXPECT_EQ(fromRead, c.end);
            EXPECT_EQ(toRead, c.total - c.start);
            const auto left = [&](int64_t n) { return static_cast<double>(all[static_cast<size_t>(2 * n)]); };
            if (c.start > 0) {
                EXPECT_EQ(left(c.start - 1), 1.0);  // the outgoing clip alone
            }
            EXPECT_EQ(left(c.start), 1.0);  // t = 0: cos 0 + sin 0
            if (c.end < c.total) {
                EXPECT_EQ(left(c.end), 1.0);  // the incoming clip alone
                EXPECT_EQ(left(c.total - 1), 1.0);
            }
            // Inside, the sum of the two gains: largest (sqrt 2) in the middle.
            const int64_t middle = c.start + (c.end - c.start) / 2;
            const double t = static_cast<double>(middle - c.start) / static_cast<double>(c.end - c.start);
            EXPECT_NEAR(left(middle), std::cos(0.5 * kPi * t) + std::sin(0.5 * kPi * t), 1e-6);
            EXPECT_EQ(all[static_cast<size_t>(2 * middle + 1)], -all[static_cast<size_t>(2 * middle)]);
        }
    }
}

// A clip's sound read from a point in it: exactly the samples from there on (a 48 kHz clip
// goes through unresampled), then silence after its end. A sound that starts after the first
// picture keeps its place: silence until it starts.
TEST(AudioInputTest, ReadsFromTheStartPointOnThenSilence)
{
    const fs::path dir = scratchFolder("ramp");
    // 3 s of sound whose samples count themselves: left i mod 20000, right its negative.
    const auto value = [](int64_t i) { return static_cast<double>(i % 20000) / 32767.0; };
    const Signal ramp = [&](int64_t i, int c) { return c == 0 ? value(i) : -value(i); };
    writeClip(dir / "ramp.mkv", {75, 48000, 2, ramp});
    ClipRecipe late{75, 48000, 2, ramp};
    late.delay = 4800;  // 0.1 s
    writeClip(dir / "late.mkv", late);
    struct Case {
        const char* clip;
        int64_t delay;
        double start;
    };
    const Case cases[] = {
        {"ramp.mkv", 0, 0.0}, {"ramp.mkv", 0, 0.25}, {"ramp.mkv", 0, 2.5},
        {"late.mkv", 4800, 0.0}, {"late.mkv", 4800, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " from " + std::to_string(c.start) + " s");
        std::unique_ptr<cli::AudioInput> input = cli::openAudioInput(cli::utf8Of(dir / c.clip), c.start);
        ASSERT_NE(input, nullptr);
        const auto first = static_cast<int64_t>(c.start * 48000) - c.delay;  // of the sound's own samples
        const int64_t count = 3 * 48000 - first + 500;  // 500 past the end
        std::vector<float> got(static_cast<size_t>(2 * count));
        input->read(got.data(), static_cast<size_t>(count));
        int64_t wrong = 0;
        for (int64_t n = 0; n < count; ++n) {
            const int64_t i = first + n;
            const double want = i >= 0 && i < 3 * 48000 ? std::lround(32767.0 * value(i)) / 32768.0 : 0.0;
            if (got[static_cast<size_t>(2 * n)] != static_cast<float>(want) ||
                got[static_cast<size_t>(2 * n + 1)] != -static_cast<float>(want)) {
                if (wrong++ == 0) {
                    ADD_FAILURE() << "sample " << n << ": " << got[static_cast<size_t>(2 * n)] << ", expected " << want;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Over a minute in, the reader seeks: the sound then starts within a millisecond (Matroska's
// timestamp precision) of the start point and runs on without a gap.
TEST(AudioInputTest, FarIntoAClipTheSeekLandsOnTheStartPoint)
{
    const fs::path dir = scratchFolder("long");
    const auto value = [](int64_t i) { return static_cast<double>(i % 20000) / 32767.0; };
    writeClip(dir / "long.mkv", {65 * 25, 48000, 2, [&](int64_t i, int) { return value(i); }});
    std::unique_ptr<cli::AudioInput> input = cli::openAudioInput(cli::utf8Of(dir / "long.mkv"), 62.0);
    ASSERT_NE(input, nullptr);
    std::vector<float> got(2 * 48000);
    input->read(got.data(), 48000);
    const auto index = [&](size_t n) { return std::lround(got[2 * n] * 32768.0); };
    const long drift = (index(0) - (62 * 48000) % 20000 + 20000 + 10000) % 20000 - 10000;
    EXPECT_LE(std::abs(drift), 48) << "first sample " << index(0);
    for (size_t n = 1; n < 48000; ++n) {
        if (index(n) != (index(n - 1) + 1) % 20000) {
            ADD_FAILURE() << "gap at sample " << n;
            break;
        }
    }
}

// What has no sound gives no input; what cannot be opened or decoded is an input error naming it.
TEST(AudioInputTest, NoSoundIsNoInputAndBadFilesAreNamed)
{
    const fs::path dir = scratchFolder("inputs");
    writeClip(dir / "silent.mkv", {5, 48000, 2, nullptr});
    writeClip(dir / "broken.nut", {5, 44100, 1, nullptr, true});
    {
        std::ofstream list(dir / "list.txt");
        list << "ffconcat version 1.0\nfile silent.mkv\n";
    }
    EXPECT_EQ(cli::openAudioInput(cli::utf8Of(dir / "silent.mkv"), 0.0), nullptr);
    EXPECT_EQ(cli::openAudioInput("", 0.0), nullptr);
    struct Case {
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {cli::utf8Of(dir / "missing.mkv"), ": cannot open it to read its sound"},
        {cli::utf8Of(dir / "broken.nut"), ": cannot decode its audio stream (aac)"},
        {cli::utf8Of(dir / "list.txt"), ": it is a playlist or reference file (FFmpeg's concat demuxer)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            cli::openAudioInput(c.file, 0.0);
            ADD_FAILURE() << "no error";
        } catch (const cli::CliError& e) {
            EXPECT_EQ(e.code(), cli::kExitInput);
            EXPECT_EQ(std::string(e.what()).rfind(c.file + c.message, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace orvane::test
