// .mov: ProRes 4444 (prores_ks) in QuickTime, 10-bit 4:4:4 with 16-bit alpha.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

std::unique_ptr<FrameWriter> openProResWriter(const std::string& path, const host::VideoFormat& format,
                                              int width, int height, AudioTrack audio)
{
    VideoEncoding encoding;
    encoding.muxer = muxerOf(OutputKind::Mov);
    encoding.encoder = encoderOf(OutputKind::Mov);
    encoding.pixelFormat = AV_PIX_FMT_YUVA444P10LE;
    encoding.options = {
        {"profile", "4444"},
        {"alpha_bits", "16"},
    };
    return openVideoFileWriter(path, encoding, format, width, height, std::move(audio));
}

}  // namespace orvane::cli::output
