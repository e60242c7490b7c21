// Private to host/media: stored images, the memory pool's look-ups, the clip readers behind
// txOpenAnim, and what the files of decoding share: image_convert.cpp (pixel conversion),
// clip_decode.cpp (FileClip: demuxing, decoding and seeking), read_ahead.cpp (the clip reader
// that decodes ahead on a worker thread), still_decode.cpp (still image files) and
// media_open.cpp (the one way a medium is opened for FFmpeg).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include "host/oplib.h"
#include "host/txlib.h"

namespace orvane::host::media {

// A private, untracked copy of an image: packed rows of width * pixelBytes(type) bytes.
struct StoredImage {
    int width = 0;
    int height = 0;
    int32_t type = 0;
    int16_t aspect = 1000;
    std::vector<uint8_t> pixels;
};
StoredImage storeImage(const OpImage* image);
// A new tracked image (newImage) holding a copy of the stored one, its aspect included; null
// when it cannot be allocated.
OpImage* imageFromStored(const StoredImage& stored);

// A clip's frames (one stored image may stand for several frames).
using StoredClip = std::vector<std::shared_ptr<const StoredImage>>;
std::shared_ptr<const StoredImage> memoryStill(std::string_view poolPath);
std::shared_ptr<const StoredClip> memoryClip(std::string_view poolPath);

// What reading ahead did: frames handed out from the frames decoded ahead, frames decoded
// ahead, and frames decoded ahead but dropped (access that left the plan). Frames decoded
// ahead are those handed out, those dropped and those still waiting. For a clip whose decoding
// its handles share (openSharedClip) hits are the handle's own, the rest the clip's, and
// `decoded` counts every frame the clip decoded and converted, ahead or on request.
struct ReadAheadStats {
    uint64_t hits = 0;
    uint64_t decodedAhead = 0;
    uint64_t dropped = 0;
    uint64_t decoded = 0;
    // Frames out of the clip's first decoder, those decoded only on the way to another included
    // (a shared clip: the one decoder of a clip with frames between key frames).
    uint64_t decoderFrames = 0;
};

// A clip file's pictures as its decoder gives them.
struct StoredPictures {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

// An opened clip: frames on request as new tracked type 1 images of the clip's own size.
class ClipReader {
public:
    virtual ~ClipReader() = default;
    virtual uint32_t frameCount() const = 0;
    // Empty for a clip held in memory.
    virtual std::optional<StoredPictures> storedPictures() const { return std::nullopt; }
    // Null (with a message) when the frame cannot be produced or lies past the end.
    virtual OpImage* frame(uint32_t index, std::string* error) = 0;
    // The frames that will be asked for, in order (repeats included): what is decoded ahead.
    // Without a plan every frame is expected in order, from the first.
    virtual void planRequests(std::vector<uint32_t> frames) { (void)frames; }
    virtual ReadAheadStats readAheadStats() const { return {}; }
    // Returns once nothing is being read ahead and nothing more is wanted.
    virtual void waitForReadAhead() {}
};
std::unique_ptr<ClipReader> openMemoryClip(std::shared_ptr<const StoredClip> clip);
// What reading ahead did for an open clip handle (txOpenAnim); nullopt for a handle not open.
std::optional<ReadAheadStats> readAheadStatsOf(const TxAnim* anim);

}  // namespace orvane::host::media

#include "media/colour.hpp"

namespace orvane::host::media {

// A picture in one of FFmpeg's pixel formats, as planes.
struct PlaneView {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    const uint8_t* data[4] = {};
    int linesize[4] = {};
    int width = 0;
    int height = 0;
    // Full-range samples (0..255) rather than video range; RGB and grey pictures are full range.
    bool fullRange = false;
    // The picture's colour tags (Y'CbCr pictures; unspecified ones are guessed by size).
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
};

// A picture being written: packed rows of `type` pixels (1, 3 or 8).
struct PixelTarget {
    uint8_t* data = nullptr;
    ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
    int32_t type = 0;
    // The colour the pixels are wanted in; unset: the colour of the format being rendered.
    std::optional<Colour> colour;
    // Threads that may share the rows where the conversion allows it (RGBA at its own size):
    // for a picture that is waited for while nothing else runs. The bytes do not depend on it.
    int threads = 1;
};
PixelTarget targetOf(OpImage* image);
bool scaleInto(const PlaneView& source, const PixelTarget& destination, std::string* error);
// The same conversion made in one pass over the whole picture, its planes at the full output
// size: the plain form of scaleInto, which makes the output band by band, to the same bytes.
bool scaleIntoWhole(const PlaneView& source, const PixelTarget& destination, std::string* error);

// libswscale's weights for 8-bit RGB into video-range Y'CbCr with the matrix table `swsMatrix`
// (an SWS_CS_* value), with 15 fraction bits.
struct RgbWeights {
    int16_t ry, gy, by, ru, gu, bu, rv, gv, bv;
};
RgbWeights rgbWeights(int swsMatrix);
// A row of `width` RGBA pixels into type 1 pixels (video-range Y'CbCr by `weights`, alpha as it
// is): the bytes scaleIntoWhole makes of RGBA at its own size. The plain form is the reference
// of the fast one (SSE2 where the build has it).
void rgbaToPixel32Row(const uint8_t* in, uint8_t* out, int width, const RgbWeights& weights);
void rgbaToPixel32RowPlain(const uint8_t* in, uint8_t* out, int width, const RgbWeights& weights);

// The most threads one conversion may use (4 unless changed); the pixels never depend on it.
void setConversionThreads(int maximum);
// The most rows of output a banded conversion makes at a time, for each of its threads (128;
// 0 for that); the pixels never depend on it.
void setConversionBandRows(int rowsPerThread);

// FFmpeg's text for an error code (av_strerror); "error N" for a code it has no text for.
std::string averror(int code);
// Stores a message for the caller, when it asked for one; false, so that a failing step can
// `return fail(error, ...)`.
inline bool fail(std::string* error, std::string text)
{
    if (error) {
        *error = std::move(text);
    }
    return false;
}
// Grey pictures: one or two components (luma, and alpha), neither RGB nor a palette.
bool isGreyFormat(AVPixelFormat format);

// Resamples a picture into a host image of types 1, 3 or 8, converting its pixels: colour
// becomes video-range Y/Cb/Cr with alpha (opaque when the picture has none), grey keeps its
// full range. False with a message on failure; the image's pixels are then unspecified.
bool scaleInto(const PlaneView& source, OpImage* destination, std::string* error);
// The same with a host image as the source (what txOpScale does).
bool scaleImage(const OpImage* source, OpImage* destination, std::string* error);
// The luma of a colour picture (RGB or Y'CbCr) with the luma weights of the format being
// rendered, into a grey image (type 8 or 3) of the picture's size.
bool lumaInto(const PlaneView& source, OpImage* destination, std::string* error);

}  // namespace orvane::host::media

namespace orvane::host::platform {
class ReadFile;
}

struct AVFormatContext;

namespace orvane::host::media {

// A media file the host opened itself: what FFmpeg reads, and its name for messages.
struct MediaFile {
    std::shared_ptr<const platform::ReadFile> file;
    std::string name;
};

// Where a pool path leads on disk: a mounted file (root empty), or `relative` beneath the
// canonical `root`, already checked to stay beneath it with no link left on the way (file is
// root / relative). Empty with a message ("\"<pool path>\": why") otherwise.
struct PoolLocation {
    std::filesystem::path file;
    std::filesystem::path root;
    std::filesystem::path relative;
};
std::optional<PoolLocation> locatePoolFile(std::string_view poolPath, std::string* error);

// Opens the file a pool path leads to: a mounted file as exactly that file, a file under the
// root beneath the root without following any link. Empty with a message that starts with the
// quoted pool path.
std::optional<MediaFile> openPoolMedium(std::string_view poolPath, std::string* error);
// Opens exactly `file`, a file the embedder named. Empty with a message naming it.
std::optional<MediaFile> openMediaFile(const std::filesystem::path& file, std::string* error);

// FFmpeg's demuxer over one opened media file, read through the host's own I/O: only the
// demuxers of self-contained files are allowed, and no second file can be opened. Every FFmpeg
// open of a medium in the host goes through open().
class MediaInput {
public:
    MediaInput();
    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    // False with a message (the file and the cause: FFmpeg's error, or the kind of file refused)
    // when FFmpeg cannot read it or would read it as a playlist, a reference or a format not
    // allowed. Closes what was open before.
    bool open(const MediaFile& medium, std::string* error);
    void reset();
    AVFormatContext* get() const { return format_; }
    AVFormatContext* operator->() const { return format_; }
    explicit operator bool() const { return format_ != nullptr; }

private:
    struct Io;
    AVFormatContext* format_ = nullptr;
    std::unique_ptr<Io> io_;
};

// Sends FFmpeg's log lines to the host's log (hostLog) rather than to stderr, once per process;
// av_log_set_level still chooses which lines there are. MediaInput::open calls it.
void routeFfmpegLog();

// A still image file decoded with FFmpeg: 16-bit grey as type 8, 8-bit grey as type 3, anything
// else as type 1. Null with a message (naming the file and FFmpeg's error) on failure.
// A grey type asked for (8 or 3) makes a colour picture come as its luma in that type; grey
// pictures come in their own type and colour ones otherwise as type 1.
OpImage* decodeStillFile(const MediaFile& file, std::string* error, int32_t wanted = OP_TYPE_PIXEL32);
// Whether a file name ends in .tga (any case): such a still is read without a demuxer, as one
// packet for FFmpeg's targa decoder, after a sanity check of its header.
bool isTargaName(const std::string& name);
// The frames that will be asked for (ClipReader::planRequests) of a clip of so many frames.
using ClipPlan = std::function<std::vector<uint32_t>(uint32_t frameCount)>;
// A clip file opened with FFmpeg; null with a message on failure. With readAhead, a worker
// thread decodes the frames expected next from the open on: those of `plan` when given, else
// every frame in order (the frames are the same either way).
std::unique_ptr<ClipReader> openFileClip(const MediaFile& file, std::string* error,
                                         bool readAhead = true, const ClipPlan& plan = {});
// A clip file whose decoding every reader opened on the same file shares while any is open:
// each frame is decoded and converted once for all of them, on worker threads, ahead of what
// the readers' plans say comes next; each reader has its own plan and place. The images handed
// out share the frame's pixels (their holders only read them). Null with a message on failure.
std::unique_ptr<ClipReader> openSharedClip(const MediaFile& file, std::string* error, const ClipPlan& plan = {});
// The same with exactly the file named (tests, and files the embedder names).
std::unique_ptr<ClipReader> openFileClip(const std::filesystem::path& file, std::string* error,
                                         bool readAhead = true, const ClipPlan& plan = {});

}  // namespace orvane::host::media

struct AVFrame;
struct AVCodecParameters;

namespace orvane::host::media {

// The planes of a decoded frame, with its range.
PlaneView viewOf(const AVFrame* frame);

// A media file opened with libavformat and its best video stream's decoder: an exact frame
// count (the stream's packets are counted when it is opened), frames in presentation order on
// request. Sequential requests decode each frame once; a jump backwards, or forwards past a key
// frame, seeks to the key frame at or before the frame asked for and decodes forward from there.
class FileClip {
public:
    static std::unique_ptr<FileClip> open(const MediaFile& file, std::string* error);
    // With a decoder of one thread (no frame threads, each holding a frame of its own): for
    // readers that decode several frames side by side on threads of their own.
    static std::unique_ptr<FileClip> openSingleThreaded(const MediaFile& file, std::string* error);
    // Exactly the file named (openMediaFile), then as above.
    static std::unique_ptr<FileClip> open(const std::filesystem::path& file, std::string* error);

    // What the open found of the file (its picture stream, the decoder's parameters, the
    // frames' times and key frames), for opening the same file again without probing its
    // streams with a decode and counting its frames again.
    struct Layout {
        struct ParametersFree {
            void operator()(AVCodecParameters* parameters) const;
        };
        int stream = -1;
        std::unique_ptr<AVCodecParameters, ParametersFree> parameters;
        AVRational streamAspect{0, 1};
        std::vector<int64_t> times;
        std::vector<uint32_t> keyFrames;
        bool timed = true;
        bool headerSuffices = false;  // the container's header gives what probing would
    };
    // Null when the clip has no input (it could not be read again).
    std::shared_ptr<const Layout> layout() const;
    // The file of `layout` opened again: the frames are those of the clip the layout came from,
    // with the same bytes.
    static std::unique_ptr<FileClip> openAgain(const MediaFile& file, const Layout& layout, bool singleThreaded,
                                               std::string* error);
    ~FileClip();
    FileClip(const FileClip&) = delete;
    FileClip& operator=(const FileClip&) = delete;

    uint32_t frameCount() const;
    // Every frame a key frame (PNG, FFV1, ProRes...): any frame decodes on its own.
    bool intraOnly() const;
    // Read by an image demuxer (a still picture file) rather than a clip container.
    bool isStill() const;
    int width() const;
    int height() const;
    // The decoder's pixel format: known from the open (the probe, or the first frame).
    AVPixelFormat pixelFormat() const;
    // The host's pixel aspect of the stream: width x 1000 / aspect is the width in square
    // pixels; 1000 when the stream does not say.
    int16_t aspect() const;
    // The decoded frame at index (presentation order), valid until the next call; null with a
    // message when it cannot be decoded or lies past the end.
    const AVFrame* frame(uint32_t index, std::string* error);
    // Lets go of the frame last returned (its buffer goes back to the decoder's pool); the
    // position is kept, so the next frame still decodes forward from it.
    void releaseFrame();

    // What decoding cost so far: frames out of the decoder, and seeks.
    uint64_t framesDecoded() const;
    uint64_t seeks() const;

private:
    struct Impl;
    static std::unique_ptr<FileClip> open(const MediaFile& file, std::string* error, bool singleThreaded,
                                          const Layout* like = nullptr);
    explicit FileClip(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The host aspect (thousandths, 1..32767) of a sample aspect ratio; 1000 when it is unknown.
int16_t hostAspect(int num, int den);

}  // namespace orvane::host::media
