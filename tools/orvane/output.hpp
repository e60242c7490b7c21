// Writing the rendered frames: H.264 (.mp4), ProRes 4444 with alpha, ProRes 422 HQ or DNxHR HQ
// (.mov), FFV1 lossless 4:4:4 with alpha (.mkv), or a folder of PNG frames. Everything is written under a temporary
// name in the destination folder and renamed only by commit(), so a failed or interrupted
// render never leaves a half-written file under the final name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ffutil/atomic_file.hpp"
#include "orvanehost/control.hpp"
#include "orvane/audio_mix.hpp"
#include "orvane/frame.hpp"

namespace orvane::cli {

enum class OutputKind { Mp4, Mov, Mkv, PngFolder, Null };

// The video codecs of the file outputs. Default: the output kind's own (H.264 for .mp4, ProRes
// 4444 for .mov, FFV1 for .mkv).
enum class VideoCodec { Default, H264, ProRes4444, ProRes422Hq, DnxhrHq, Ffv1 };

// The codec of a --codec name ("h264", "prores4444", "prores422hq", "dnxhr-hq", "ffv1"), or
// nullopt for any other name.
std::optional<VideoCodec> videoCodecNamed(const std::string& name);
// The codec an output of that kind is written with when none is asked for (Default for a folder
// or null, which have none).
VideoCodec defaultCodecOf(OutputKind kind);
// The --codec names an output kind can hold, in the order the messages list them ("prores4444,
// prores422hq or dnxhr-hq"); empty for a folder or null.
std::string codecNamesFor(OutputKind kind);
// Whether a file of that kind can hold the codec (Default: whether the kind has a codec).
bool kindHoldsCodec(OutputKind kind, VideoCodec codec);

// How the video file is encoded, beyond the codec: H.264's rate control and preset (unset or
// empty: CRF 16, veryfast). Only the H.264 writer reads them; the plan refuses them elsewhere.
struct EncoderSettings {
    VideoCodec codec = VideoCodec::Default;
    std::optional<int> crf;          // 1..51
    std::string preset;              // one of x264's presets
    std::optional<int64_t> bitrate;  // bits per second (average), instead of the CRF
};

// x264's presets, fastest first, as --preset takes them.
const std::vector<std::string>& x264Presets();

// The kind an --out path asks for: "null" renders and discards the frames (for timing); else by
// extension, or a folder when the path ends in '/', names
// an existing folder or has no extension. Throws CliError(kExitUsage) for any other extension.
OutputKind outputKindOf(const std::string& path);

// Checks that this build of FFmpeg can write the output kind in that codec (Default: the kind's
// own): its muxer and encoder, and the PNG encoder of the contact sheet (every kind but null).
// Throws CliError(kExitUsage) naming the --out path, the format and what is missing, so that a
// render is refused before anything is made, instead of failing once the host is set up. The
// codec must be one the kind holds (kindHoldsCodec).
void checkOutputSupported(const std::string& path, OutputKind kind, VideoCodec codec = VideoCodec::Default);

// Test-only seam: makes the encoder of that name (e.g. "libx264") look absent from the FFmpeg
// build to every lookup of the outputs, to test the refusal with a build that has it; an empty
// name undoes it. Not for use outside tests.
void pretendEncoderMissingForTesting(const std::string& encoder);

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // Throws CliError(kExitOutput) naming the file when it cannot be written.
    virtual void write(const Frame& frame) = 0;
    // As write(), and the writer may take the frame's pixels over: the frame is left with
    // pixels of the same size whose values are unspecified (the caller writes every one anew).
    virtual void writeTaking(Frame& frame) { write(frame); }
    // Whether write() reads the frame's pixels (a writer that discards them does not).
    virtual bool readsPixels() const { return true; }
    // Ends the input without moving anything into place: what the encoder still holds is
    // encoded and the file completed under its temporary name, so that the caller can do other
    // work (the contact sheet) meanwhile. A writer in the background does it on its thread and
    // returns at once; its failure is then thrown by commit(). Nothing may be written after it.
    // commit() finishes by itself when this was not called.
    virtual void finish() {}
    // Finishes the file and moves it to its final name. Throws CliError(kExitOutput).
    virtual void commit() = 0;
    // After finish(): a file that belongs inside the output (the contact sheet of a folder of
    // frames, directly in that folder) is written with the frames and committed with them: true.
    // False for a path the writer does not hold, which is left to the caller. Throws
    // CliError(kExitOutput) naming the path.
    virtual bool addFile(const std::string& /*path*/, const std::vector<uint8_t>& /*bytes*/) { return false; }
    // Removes everything written so far (also what the destructor does without a commit).
    virtual void discard() = 0;
};

// Opens a writer for frames of width x height in a video format, a video file encoded as
// `settings` say, with the sound of `audio` beside them (ignored by the kinds without sound).
// Creates the destination folder if needed. Throws CliError(kExitOutput) when the destination
// cannot be written.
std::unique_ptr<FrameWriter> openFrameWriter(const std::string& path, OutputKind kind,
                                             const host::VideoFormat& format, int width, int height,
                                             const EncoderSettings& settings = {},
                                             std::unique_ptr<AudioMix> audio = nullptr);

// The audio encoder of an output kind: aac for .mp4, pcm_s24le for .mov and .mkv; null for the
// kinds without sound (a PNG folder, null).
const char* audioEncoderOf(OutputKind kind);
// Checks that this build of FFmpeg has the kind's audio encoder; throws CliError(kExitUsage)
// naming the --out path and the encoder otherwise (checked unless --no-audio).
void checkAudioSupported(const std::string& path, OutputKind kind);

// A writer that passes the frames on to `inner` on a thread of its own (what openFrameWriter
// returns for files and folders): write() queues a copy and returns; a failure of `inner` is
// thrown by a later write() or by commit(), and `inner` is then not committed. finish() hands
// inner's finish() to the thread after the queued frames.
std::unique_ptr<FrameWriter> writeInBackground(std::unique_ptr<FrameWriter> inner);

// PNG bytes of an 8-bit RGB (channels 3) or RGBA (channels 4) picture; empty on failure.
std::vector<uint8_t> encodePng(const std::vector<uint8_t>& pixels, int width, int height, int channels);

// Writes bytes to path through a temporary file in the same folder and a rename. Throws
// CliError(kExitOutput) naming the file.
void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);
// The same, without the rename: the bytes are in the temporary file, closed, for the caller to
// commit (or drop, which removes it).
ffutil::PendingFile writePendingFile(const std::string& path, const std::vector<uint8_t>& bytes);

// The temporary file that will become `target`, in its folder: the folder's stale temporary
// files removed first (removeStaleTemporaries), then a file created exclusively under a new
// temporaryNameFor name and kept open. nullopt with the system's error when it cannot be made.
std::optional<ffutil::PendingFile> createTemporaryFile(const std::filesystem::path& target, std::error_code& ec);

// A temporary name beside `path` that no one can guess and that says whose it is:
// ".<stem>.orvane-partial-<pid>-<16 random hex digits><ext>".
std::string temporaryNameFor(const std::string& path);
// The process id in a name made by temporaryNameFor (the file name alone); nullopt for any
// other name.
std::optional<uint64_t> temporaryNameOwner(const std::string& fileName);
// Removes what a killed run left in `folder`: the files and folders named by temporaryNameFor
// whose process is gone. Those of running processes (this one included) are kept; what cannot
// be removed stays as it is.
void removeStaleTemporaries(const std::string& folder);

}  // namespace orvane::cli
