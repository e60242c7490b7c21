// .mp4: H.264 (libx264) in MP4, High profile 4:2:0, interlaced with the field order flagged; a
// constant quality (CRF, 16 unless asked) or an average bitrate, at one of x264's presets
// (veryfast unless asked).
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

namespace {

// x264 runs a frame thread per thread it is given, each holding its frames and its lookahead:
// about 35 MB more per thread at 1080 lines and 100 MB at 2160. Past eight threads at 1080
// lines (four at 2160) a render gets no faster while the encoder's memory keeps growing (x264's
// own choice, one and a half per core, is over a gigabyte on a big machine, past what a 32-bit
// process can hold beside a 4K animation).
constexpr unsigned kMaxThreads = 8;
constexpr unsigned kMaxThreadsLarge = 4;  // frames over 1080 lines

}  // namespace

std::unique_ptr<FrameWriter> openH264Writer(const std::string& path, const host::VideoFormat& format,
                                            int width, int height, const EncoderSettings& settings, AudioTrack audio)
{
    VideoEncoding encoding;
    encoding.muxer = muxerOf(VideoCodec::H264);
    encoding.encoder = encoderOf(VideoCodec::H264);
    encoding.pixelFormat = AV_PIX_FMT_YUV420P;
    const unsigned threads = encoderThreads(height > 1080 ? kMaxThreadsLarge : kMaxThreads);
    encoding.options = {
        {"preset", settings.preset.empty() ? "veryfast" : settings.preset},
        {"profile", "high"},
        {"threads", std::to_string(threads)},
        // Picture timing SEI carries the field order in the stream itself.
        {"x264-params", format.topFieldFirst ? "pic-struct=1:tff=1" : "pic-struct=1:bff=1"},
    };
    if (settings.bitrate) {
        encoding.options.emplace_back("b", std::to_string(*settings.bitrate));
    } else {
        encoding.options.emplace_back("crf", std::to_string(settings.crf.value_or(16)));
    }
    return openVideoFileWriter(path, encoding, format, width, height, std::move(audio));
}

}  // namespace orvane::cli::output
