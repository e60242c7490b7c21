// .mov: DNxHR HQ (FFmpeg's dnxhd encoder, profile dnxhr_hq) in QuickTime, 8-bit 4:2:2. The
// encoder codes DNxHR frames whole (it has no field coding for these profiles): the woven
// frame is coded as it is and the field order flagged in the file.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>
#include <utility>

#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

namespace {

// Slice threads: the dnxhd encoder codes and writes the rows of a picture in parallel, as fast
// as on frame threads, where each thread would keep a whole encoder (over 250 MB at 2160 lines).
constexpr unsigned kMaxThreads = 8;

}  // namespace

std::unique_ptr<FrameWriter> openDnxhrWriter(const std::string& path, const host::VideoFormat& format,
                                             int width, int height, AudioTrack audio)
{
    VideoEncoding encoding;
    encoding.muxer = muxerOf(VideoCodec::DnxhrHq);
    encoding.encoder = encoderOf(VideoCodec::DnxhrHq);
    encoding.pixelFormat = AV_PIX_FMT_YUV422P;
    encoding.fieldCoding = false;
    encoding.options = {
        {"profile", "dnxhr_hq"},
        {"threads", std::to_string(encoderThreads(kMaxThreads))},
        {"thread_type", "slice"},
    };
    return openVideoFileWriter(path, encoding, format, width, height, std::move(audio));
}

}  // namespace orvane::cli::output
