// .mov: DNxHR HQ (FFmpeg's dnxhd encoder, profile dnxhr_hq) in QuickTime, 8-bit 4:2:2. The
// encoder codes DNxHR frames whole (it has no field coding for these profiles): the woven
// frame is coded as it is and the field order flagged in the file.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>

#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

namespace {

// Frame threads, as for ProRes: each keeps a whole encoder (about 20 bytes per pixel).
constexpr unsigned kMaxThreads = 8;
constexpr uint64_t kBudgetBytes = 512ull << 20;
constexpr uint64_t kBytesPerPixelPerThread = 20;

}  // namespace

std::unique_ptr<FrameWriter> openDnxhrWriter(const std::string& path, const host::VideoFormat& format,
                                             int width, int height)
{
    VideoEncoding encoding;
    encoding.muxer = muxerOf(VideoCodec::DnxhrHq);
    encoding.encoder = encoderOf(VideoCodec::DnxhrHq);
    encoding.pixelFormat = AV_PIX_FMT_YUV422P;
    encoding.fieldCoding = false;
    const uint64_t perThread = kBytesPerPixelPerThread * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    encoding.options = {
        {"profile", "dnxhr_hq"},
        {"threads", std::to_string(encoderThreads(kMaxThreads, kBudgetBytes, perThread))},
        {"thread_type", "frame"},
    };
    return openVideoFileWriter(path, encoding, format, width, height);
}

}  // namespace orvane::cli::output
