// The media pool's decoders: the default animation decoded frame by frame through
// txGetAnimImage (frames per second), and a 1080i clip made on the spot split into fields by a
// clip field source (fields per second). One iteration is one frame or one field. FFmpeg's
// decoders run their own threads (eight per clip on a machine of eight cores or more, four on
// smaller ones, fewer for frames so large that eight would hold more than about 96 MiB), and
// txGetAnimImage reads ahead on a worker thread; OpenMP plays no part here.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <stdlib.h>

#include "bench_support.hpp"
#include "ffutil/ffmpeg.hpp"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "host/txlib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using namespace orvane::bench;
namespace host = orvane::host;
namespace fs = std::filesystem;

// The decoder threads of a large clip (as the host chooses them).
const int kDecoderThreads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 4, 8);

void check(int result, const char* step)
{
    if (result < 0) {
        throw std::runtime_error(std::string(step) + ": " + orvane::ffutil::errorText(result));
    }
}

// Writes a 1920x1080 MPEG-2 clip of `frames` frames of moving bars (a broadcast-like source).
void writeHdClip(const fs::path& file, int frames)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    const orvane::ffutil::CodecPtr encoder(avcodec_alloc_context3(codec));
    encoder->width = 1920;
    encoder->height = 1080;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, 25};
    encoder->framerate = AVRational{25, 1};
    encoder->bit_rate = 25000000;
    encoder->gop_size = 12;
    encoder->max_b_frames = 2;
    encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    AVFormatContext* rawOutput = nullptr;
    check(avformat_alloc_output_context2(&rawOutput, nullptr, "matroska", file.c_str()), "muxer");
    const orvane::ffutil::OutputPtr output(rawOutput);
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    check(avcodec_open2(encoder.get(), codec, nullptr), "encoder");
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    check(avcodec_parameters_from_context(stream->codecpar, encoder.get()), "parameters");
    stream->time_base = encoder->time_base;
    check(avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE), "open");
    check(avformat_write_header(output.get(), nullptr), "header");
    const orvane::ffutil::PacketPtr packet(av_packet_alloc());
    const orvane::ffutil::FramePtr frame(av_frame_alloc());
    auto drain = [&] {
        while (avcodec_receive_packet(encoder.get(), packet.get()) >= 0) {
            packet->duration = 1;
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = 0;
            check(av_interleaved_write_frame(output.get(), packet.get()), "write");
        }
    };
    for (int i = 0; i < frames; ++i) {
        frame->width = 1920;
        frame->height = 1080;
        frame->format = AV_PIX_FMT_YUV420P;
        check(av_frame_get_buffer(frame.get(), 0), "frame");
        for (int y = 0; y < 1080; ++y) {
            for (int x = 0; x < 1920; ++x) {
                frame->data[0][y * frame->linesize[0] + x] =
                    static_cast<uint8_t>(16 + ((x + 8 * i + y / 2) / 60 % 8) * 27);
            }
        }
        for (int p = 1; p <= 2; ++p) {
            for (int y = 0; y < 540; ++y) {
                for (int x = 0; x < 960; ++x) {
                    frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(64 + (x / 120 + p * y / 90) % 8 * 16);
                }
            }
        }
        frame->pts = i;
        check(avcodec_send_frame(encoder.get(), frame.get()), "encode");
        av_frame_unref(frame.get());
        drain();
    }
    check(avcodec_send_frame(encoder.get(), nullptr), "flush");
    drain();
    check(av_write_trailer(output.get()), "trailer");
}

void decodeAnimation(benchmark::State& state)
{
    host::resetHost();
    host::setLogSink(host::LogSink::Silent);
    const TxPrefs prefs = host::makePrefs("/animpool/anim/halcyone/halcyone_4k_01-v.mp4").value();
    TxAnim* anim = txOpenAnim(&prefs, 0);
    if (!anim || anim->frameCount == 0) {
        state.SkipWithError("the default animation cannot be opened");
        return;
    }
    uint32_t frame = 0;
    int width = 0;
    int height = 0;
    for (auto _ : state) {
        OpImage* image = txGetAnimImage(anim, 1, frame, 4);
        if (!image) {
            state.SkipWithError("a frame of the default animation cannot be decoded");
            break;
        }
        width = image->width;
        height = image->height;
        host::deleteImage(image);
        frame = (frame + 1) % anim->frameCount;
    }
    txCloseAnim(anim, 0);
    // Writes every pixel of the frame once (the decoder's own reads are not counted).
    state.SetBytesProcessed(state.iterations() * int64_t{4} * width * height);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("decode_anim");
    state.counters["width"] = width;
    state.counters["height"] = height;
    state.counters["threads"] = kDecoderThreads;
}

void clipFields(benchmark::State& state)
{
    // The clip lives in a temporary folder of its own, removed when the static goes at exit.
    struct TemporaryClip {
        fs::path folder;
        fs::path file;
        TemporaryClip()
        {
            std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
            if (!mkdtemp(pattern.data())) {
                throw std::runtime_error("no temporary folder");
            }
            folder = pattern;
            file = folder / "hd.mkv";
            try {
                writeHdClip(file, 50);
            } catch (...) {
                std::error_code ec;
                fs::remove_all(folder, ec);
                throw;
            }
        }
        ~TemporaryClip()
        {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
        TemporaryClip(const TemporaryClip&) = delete;
        TemporaryClip& operator=(const TemporaryClip&) = delete;
    };
    static const TemporaryClip temporary;
    const fs::path& clip = temporary.file;
    host::resetHost();
    host::setLogSink(host::LogSink::Silent);
    const host::VideoFormat* format = host::findVideoFormat("1080i50");
    std::string error;
    auto source = format ? host::makeClipFieldSource(clip, *format, format->topFieldFirst, &error)
                         : nullptr;
    if (!source) {
        state.SkipWithError(("no field source: " + error).c_str());
        return;
    }
    const uint32_t fields = 2 * source->frameCount();
    uint32_t position = 0;
    for (auto _ : state) {
        OpImage* field = source->field(position);
        if (!field) {
            state.SkipWithError("a field cannot be made");
            break;
        }
        host::deleteImage(field);
        position = (position + 1) % fields;
    }
    const int64_t fieldBytes = int64_t{4} * format->width * (format->frameHeight / 2);
    state.SetBytesProcessed(state.iterations() * fieldBytes);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("clip_fields");
    state.counters["width"] = format->width;
    state.counters["height"] = format->frameHeight / 2;
    state.counters["threads"] = kDecoderThreads;
}

const int registered = [] {
    benchmark::RegisterBenchmark(
        ("decode_anim/3840x2160/threads:" + std::to_string(kDecoderThreads)).c_str(), decodeAnimation)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("clip_fields/1920x540/threads:" + std::to_string(kDecoderThreads)).c_str(), clipFields)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
