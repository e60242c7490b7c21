// .mp4: H.264 (libx264) in MP4, 4:2:0, interlaced with the field order flagged.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

std::unique_ptr<FrameWriter> openH264Writer(const std::string& path, const host::VideoFormat& format,
                                            int width, int height)
{
    VideoEncoding encoding;
    encoding.muxer = muxerOf(OutputKind::Mp4);
    encoding.encoder = encoderOf(OutputKind::Mp4);
    encoding.pixelFormat = AV_PIX_FMT_YUV420P;
    encoding.options = {
        {"preset", "veryfast"},
        {"crf", "16"},
        // Picture timing SEI carries the field order in the stream itself.
        {"x264-params", format.topFieldFirst ? "pic-struct=1:tff=1" : "pic-struct=1:bff=1"},
    };
    return openVideoFileWriter(path, encoding, format, width, height);
}

}  // namespace orvane::cli::output
