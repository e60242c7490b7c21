// .mp4: H.264 (libx264) in MP4, 4:2:0, interlaced with the field order flagged.
#include <algorithm>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

namespace {

// x264's own choice is one and a half frame threads per core, each holding its frames: on a
// big machine that is over a gigabyte at 1080 lines (and past a 32-bit process's address space
// with a 4K animation beside it), for little speed beyond eight. The encoder gets at most that.
constexpr unsigned kMaxEncoderThreads = 8;

std::string encoderThreads()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::to_string(std::min(cores, kMaxEncoderThreads));
}

}  // namespace

std::unique_ptr<FrameWriter> openH264Writer(const std::string& path, const host::VideoFormat& format,
                                            int width, int height, AudioTrack audio)
{
    VideoEncoding encoding;
    encoding.muxer = muxerOf(OutputKind::Mp4);
    encoding.encoder = encoderOf(OutputKind::Mp4);
    encoding.pixelFormat = AV_PIX_FMT_YUV420P;
    encoding.options = {
        {"preset", "veryfast"},
        {"crf", "16"},
        {"threads", encoderThreads()},
        // Picture timing SEI carries the field order in the stream itself.
        {"x264-params", format.topFieldFirst ? "pic-struct=1:tff=1" : "pic-struct=1:bff=1"},
    };
    return openVideoFileWriter(path, encoding, format, width, height, std::move(audio));
}

}  // namespace orvane::cli::output
