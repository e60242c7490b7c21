// Private to the CLI's output writers (output*.cpp): the writer behind each kind of --out, and
// what they share. output.hpp is the interface the rest of the CLI uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "ffutil/atomic_file.hpp"
#include "orvane/output.hpp"

struct AVCodec;
struct AVFormatContext;
struct AVFrame;

namespace orvane::cli::output {

// The muxer and the encoder each codec of the video files is written with (Default: null).
const char* muxerOf(VideoCodec codec);
const char* encoderOf(VideoCodec codec);

// The threads an encoder gets: one per core, at most `cap`, and at most as many as fit in
// `budgetBytes` when each holds `bytesPerThread` (a frame-threaded encoder keeps a frame and
// its buffers per thread); at least one.
unsigned encoderThreads(unsigned cap, uint64_t budgetBytes = 0, uint64_t bytesPerThread = 0);

// How x264 is threaded for frames of frameHeight lines on a machine of `cores` cores, at a
// preset (output_h264.cpp): frame threads, look-ahead frames (at most the preset's own),
// whether frames are queued ahead of the look-ahead (x264's sync-lookahead), and the threads
// the look-ahead's analysis is sliced over (0: x264's own choice).
struct X264Threading {
    unsigned threads = 1;
    unsigned lookahead = 0;
    bool syncLookahead = false;
    unsigned lookaheadThreads = 0;
};
X264Threading x264ThreadingFor(int frameHeight, unsigned cores, const std::string& preset);

// The encoder of that name in the FFmpeg build, or null when the build lacks it (or a test
// pretends so: pretendEncoderMissingForTesting). Every output looks its encoder up here.
const AVCodec* findEncoder(const char* name);

// Throws CliError(kExitOutput): "cannot write <path>: <what>".
[[noreturn]] void fail(const std::string& path, const std::string& what);
// Creates the folder that will hold path (and its parents); throws naming it when it cannot.
void ensureParentFolder(const std::string& path);
// Renames a written file over its target; throws naming the target when it cannot (the
// temporary file is then removed).
void moveIntoPlace(ffutil::PendingFile& file);

// Fills an AVFrame of the encoder's pixel format from a frame of host pixels
// (output_pictures.cpp).
void convertFrame(const Frame& in, AVFrame* out, bool topFieldFirst);

// How a video file is encoded: its muxer, its encoder, the encoder's pixel format (one that
// convertFrame fills) and the encoder's options, in the order they are set.
struct VideoEncoding {
    const char* muxer = nullptr;
    const char* encoder = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    std::vector<std::pair<std::string, std::string>> options;
    // Whether the encoder codes each frame as two fields (interlaced DCT and motion search).
    // False for an encoder that cannot: the woven frame is coded whole and the field order is
    // still flagged in the stream.
    bool fieldCoding = true;
};

// The sound a video file carries: the mix and its encoder (audioEncoderOf); none without a mix.
struct AudioTrack {
    std::unique_ptr<AudioMix> mix;
    const char* encoder = nullptr;
};

// An audio stream in a video file's muxer (output_audio.cpp), fed from the mix as the frames
// are written. Throws CliError(kExitOutput) naming the file.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Encodes and writes the sound of the output's first `frames` frames (what is not written yet).
    virtual void writeUntilFrame(uint64_t frames) = 0;
    // Encodes the rest of the sound and what the encoder holds back.
    virtual void finish() = 0;
};
// Adds the track's stream to the muxer, before its header is written; null without a mix.
std::unique_ptr<AudioStream> addAudioStream(AVFormatContext* muxer, AudioTrack track, const std::string& path);

// One video stream of frames of width x height through libavformat into a temporary file
// beside `path` (output_video.cpp), with the track's sound beside it. Throws
// CliError(kExitOutput) naming the file.
std::unique_ptr<FrameWriter> openVideoFileWriter(const std::string& path, const VideoEncoding& encoding,
                                                 const host::VideoFormat& format, int width, int height,
                                                 AudioTrack audio = {});

// The writers behind each output kind, one file each. They write on the calling thread;
// openFrameWriter puts the file and folder writers on a thread of their own.
std::unique_ptr<FrameWriter> openH264Writer(const std::string& path, const host::VideoFormat& format,
                                            int width, int height, const EncoderSettings& settings,
                                            AudioTrack audio = {});  // .mp4, output_h264.cpp
// ProRes4444 or ProRes422Hq.
std::unique_ptr<FrameWriter> openProResWriter(const std::string& path, const host::VideoFormat& format,
                                              int width, int height, VideoCodec codec,
                                              AudioTrack audio = {});  // .mov, output_prores.cpp
std::unique_ptr<FrameWriter> openDnxhrWriter(const std::string& path, const host::VideoFormat& format,
                                             int width, int height, AudioTrack audio = {});  // .mov, output_dnxhr.cpp
std::unique_ptr<FrameWriter> openFfv1Writer(const std::string& path, const host::VideoFormat& format,
                                            int width, int height, AudioTrack audio = {});    // .mkv, output_ffv1.cpp
// The folder's PNG frames are RGB in the format's matrix.
std::unique_ptr<FrameWriter> openPngFolderWriter(const std::string& folder,
                                                 const host::VideoFormat& format);  // output_png_folder.cpp
std::unique_ptr<FrameWriter> openNullWriter();                               // output_null.cpp

}  // namespace orvane::cli::output
