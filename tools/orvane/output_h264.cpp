// .mp4: H.264 (libx264) in MP4, High profile 4:2:0, interlaced with the field order flagged; a
// constant quality (CRF, 16 unless asked) or an average bitrate, at one of x264's presets
// (veryfast unless asked).
#include <algorithm>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

namespace {

// The frames each preset looks ahead for its rate control (x264's own preset table).
unsigned presetLookahead(const std::string& preset)
{
    static const std::pair<const char*, unsigned> kPresets[] = {
        {"ultrafast", 0}, {"superfast", 0}, {"veryfast", 10}, {"faster", 20}, {"fast", 30},
        {"medium", 40},   {"slow", 50},     {"slower", 60},   {"veryslow", 60}, {"placebo", 60}};
    for (const auto& [name, frames] : kPresets) {
        if (preset == name) {
            return frames;
        }
    }
    return 10;
}

}  // namespace

X264Threading x264ThreadingFor(int frameHeight, unsigned cores, const std::string& preset)
{
    // Every frame thread and every frame of the look-ahead holds whole frames and their
    // analysis: measured at veryfast, about 36 MB a thread and 11 MB a look-ahead frame at 1080
    // lines, 4 times that at 2160. Above standard definition the frame threads are capped at
    // four (at 1080 lines three already outrun the render; at 2160 lines a render with two or
    // three takes 20 % or 6 % longer than with four), the look-ahead at five frames, and the
    // frames x264 would queue before its look-ahead (sync-lookahead, one a thread) are not
    // queued. That is 130 MB less at 1080 lines than eight threads with the preset's full
    // look-ahead, and 300 MB less at 2160 than four with it, for the same wall time of a render
    // (.mp4 with the contact sheet, the pool's 4K animation); x264's own choice
    // (one and a half threads a core) would hold a gigabyte at 1080 lines on a big machine.
    // Without sync-lookahead the look-ahead's analysis runs on the thread that hands x264 the
    // frames, one slice of rows unless told: it is then what paces the encoder. Sliced over a
    // thread per 270 lines (at most eight; 1080 lines: four, 2160: eight) a 2160-line render
    // takes 2.2 s instead of 3.7 s and a 1080-line one 1.17 s instead of 1.29 s, for some
    // 20 MB (1080) or 100 MB (2160) more.
    X264Threading choice;
    const unsigned available = std::max(1u, cores);
    if (frameHeight <= 576) {
        choice.threads = std::min(available, 8u);
        choice.lookahead = presetLookahead(preset);
        choice.syncLookahead = true;
    } else {
        choice.threads = std::min(available, 4u);
        choice.lookahead = std::min(presetLookahead(preset), 5u);
        choice.syncLookahead = false;
        choice.lookaheadThreads = std::min({available, std::max(1u, static_cast<unsigned>(frameHeight) / 270u), 8u});
    }
    return choice;
}

std::unique_ptr<FrameWriter> openH264Writer(const std::string& path, const host::VideoFormat& format,
                                            int width, int height, const EncoderSettings& settings, AudioTrack audio)
{
    VideoEncoding encoding;
    encoding.muxer = muxerOf(VideoCodec::H264);
    encoding.encoder = encoderOf(VideoCodec::H264);
    encoding.pixelFormat = AV_PIX_FMT_YUV420P;
    const std::string preset = settings.preset.empty() ? "veryfast" : settings.preset;
    const X264Threading threading = x264ThreadingFor(height, std::thread::hardware_concurrency(), preset);
    // Picture timing SEI carries the field order in the stream itself.
    std::string params = format.topFieldFirst ? "pic-struct=1:tff=1" : "pic-struct=1:bff=1";
    params += ":rc-lookahead=" + std::to_string(threading.lookahead);
    if (!threading.syncLookahead) {
        params += ":sync-lookahead=0";
    }
    if (threading.lookaheadThreads > 0) {
        params += ":lookahead-threads=" + std::to_string(threading.lookaheadThreads);
    }
    encoding.options = {
        {"preset", preset},
        {"profile", "high"},
        {"threads", std::to_string(threading.threads)},
        {"x264-params", params},
    };
    if (settings.bitrate) {
        encoding.options.emplace_back("b", std::to_string(*settings.bitrate));
    } else {
        encoding.options.emplace_back("crf", std::to_string(settings.crf.value_or(16)));
    }
    return openVideoFileWriter(path, encoding, format, width, height, std::move(audio));
}

}  // namespace orvane::cli::output
