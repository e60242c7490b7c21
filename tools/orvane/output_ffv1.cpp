// .mkv: FFV1 in Matroska, lossless 4:4:4 with alpha: the operator's Y, Cb, Cr and alpha bytes
// exactly.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>

#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

namespace {

// FFV1 threads over the slices of a frame (it has no frame threads); 24 slices (a 6 x 4 grid,
// one of the counts its version 3 takes) keep up to 16 threads busy at a small cost in size.
constexpr unsigned kMaxThreads = 16;
constexpr const char* kSlices = "24";

}  // namespace

std::unique_ptr<FrameWriter> openFfv1Writer(const std::string& path, const host::VideoFormat& format,
                                            int width, int height, AudioTrack audio)
{
    VideoEncoding encoding;
    encoding.muxer = muxerOf(VideoCodec::Ffv1);
    encoding.encoder = encoderOf(VideoCodec::Ffv1);
    encoding.pixelFormat = AV_PIX_FMT_YUVA444P;
    encoding.options = {
        {"level", "3"},
        {"slicecrc", "1"},
        {"slices", kSlices},
        {"threads", std::to_string(encoderThreads(kMaxThreads))},
        {"thread_type", "slice"},
    };
    return openVideoFileWriter(path, encoding, format, width, height, std::move(audio));
}

}  // namespace orvane::cli::output
