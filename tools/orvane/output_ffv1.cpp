// .mkv: FFV1 in Matroska, lossless 4:4:4 with alpha: the operator's Y, Cb, Cr and alpha bytes
// exactly.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

std::unique_ptr<FrameWriter> openFfv1Writer(const std::string& path, const host::VideoFormat& format,
                                            int width, int height, AudioTrack audio)
{
    VideoEncoding encoding;
    encoding.muxer = muxerOf(OutputKind::Mkv);
    encoding.encoder = encoderOf(OutputKind::Mkv);
    encoding.pixelFormat = AV_PIX_FMT_YUVA444P;
    encoding.options = {
        {"level", "3"},
        {"slicecrc", "1"},
    };
    return openVideoFileWriter(path, encoding, format, width, height, std::move(audio));
}

}  // namespace orvane::cli::output
