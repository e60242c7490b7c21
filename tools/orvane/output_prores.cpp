// .mov: ProRes (prores_ks) in QuickTime: 4444 (10-bit 4:4:4 with 16-bit alpha) or 422 HQ
// (10-bit 4:2:2), each frame coded as two fields in the field order flagged.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>

#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

namespace {

// prores_ks runs faster on frame threads than on slice threads (it writes the slices of a
// picture one after the other once their quantisers are found in parallel), but each frame
// thread keeps a whole encoder and its frames: about 30 bytes per pixel more per thread,
// 60 MB at 1080 lines, 250 MB at 2160. The threads are bounded by core count and by a
// gigabyte for the encoder: eight at 1080 lines, four at 2160.
constexpr unsigned kMaxThreads = 8;
constexpr uint64_t kBudgetBytes = 1ull << 30;
constexpr uint64_t kBytesPerPixelPerThread = 30;

}  // namespace

std::unique_ptr<FrameWriter> openProResWriter(const std::string& path, const host::VideoFormat& format,
                                              int width, int height, VideoCodec codec, AudioTrack audio)
{
    VideoEncoding encoding;
    encoding.muxer = muxerOf(codec);
    encoding.encoder = encoderOf(codec);
    const bool alpha = codec == VideoCodec::ProRes4444;
    encoding.pixelFormat = alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV422P10LE;
    const uint64_t perThread = kBytesPerPixelPerThread * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    encoding.options = {
        {"profile", alpha ? "4444" : "hq"},
        {"threads", std::to_string(encoderThreads(kMaxThreads, kBudgetBytes, perThread))},
        {"thread_type", "frame"},
    };
    if (alpha) {
        encoding.options.emplace_back("alpha_bits", "16");
    }
    return openVideoFileWriter(path, encoding, format, width, height, std::move(audio));
}

}  // namespace orvane::cli::output
