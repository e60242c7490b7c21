// Private to the CLI's output writers (output*.cpp): the writer behind each kind of --out, and
// what they share. output.hpp is the interface the rest of the CLI uses.
#pragma once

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
struct AVFrame;

namespace orvane::cli::output {

// The muxer and the encoder each kind of video file is written with (null for the others).
const char* muxerOf(OutputKind kind);
const char* encoderOf(OutputKind kind);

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
};

// One video stream of frames of width x height through libavformat into a temporary file
// beside `path` (output_video.cpp). Throws CliError(kExitOutput) naming the file.
std::unique_ptr<FrameWriter> openVideoFileWriter(const std::string& path, const VideoEncoding& encoding,
                                                 const host::VideoFormat& format, int width, int height);

// The writers behind each output kind, one file each. They write on the calling thread;
// openFrameWriter puts the file and folder writers on a thread of their own.
std::unique_ptr<FrameWriter> openH264Writer(const std::string& path, const host::VideoFormat& format,
                                            int width, int height);    // .mp4, output_h264.cpp
std::unique_ptr<FrameWriter> openProResWriter(const std::string& path, const host::VideoFormat& format,
                                              int width, int height);  // .mov, output_prores.cpp
std::unique_ptr<FrameWriter> openFfv1Writer(const std::string& path, const host::VideoFormat& format,
                                            int width, int height);    // .mkv, output_ffv1.cpp
// The folder's PNG frames are RGB in the format's matrix.
std::unique_ptr<FrameWriter> openPngFolderWriter(const std::string& folder,
                                                 const host::VideoFormat& format);  // output_png_folder.cpp
std::unique_ptr<FrameWriter> openNullWriter();                               // output_null.cpp

}  // namespace orvane::cli::output
