// Input clips and stills from files, through the host's own media services: the file is
// mounted into the pool under a CLI path, opened with txOpenAnim (clips) or txGetOpImage
// (stills), and its pictures are brought to the output's fields. A still holds for every field.
//
// A clip's own timing is read from the file with FFmpeg (its stream's rate, its scan and field
// order) and each output field shows one picture of it: a progressive frame, or one field of an
// interlaced frame, the fields of a frame taken in their temporal order. Which picture a field
// shows is the one nearest to it in time (the earlier one at a tie: 25p gives both fields of
// a frame from one frame, 50p one field per frame). A progressive frame is scaled to the output
// frame and the rows of the field's parity taken; an interlaced clip's field is cut out and
// scaled on its own to the output's field size, so fields never mix.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "orvanehost/control.hpp"

namespace orvane::cli {

enum class Scan { Progressive, TopFirst, BottomFirst };

// What the file says of a clip's pictures.
struct ClipTiming {
    int width = 0;
    int height = 0;
    int sarNum = 1, sarDen = 1;   // sample (pixel) aspect; 1:1 when the file says none
    int rateNum = 25, rateDen = 1;  // frames per second
    Scan scan = Scan::Progressive;

    bool interlaced() const { return scan != Scan::Progressive; }
    // "50p", "59.94p", "25i tff".
    std::string describe() const;
};

// Reads a clip's size, aspect, frame rate and scan with FFmpeg: the rate from the stream (its
// average rate, else its base rate, brought to the standard rate within 0.1 %), the scan from
// the stream's field order, else from its first decoded frame. Nullopt (and `error` says why)
// when the file has no video stream FFmpeg can read.
std::optional<ClipTiming> probeClip(const std::filesystem::path& file, std::string& error);

// Which picture of a clip each position of a field source shows: picture (start + p * step) /
// den, to the nearest whole picture, the earlier at a tie. step / den is the clip's pictures per
// output field; start may be negative (the positions before the clip's first picture show none).
struct PictureMap {
    int64_t start = 0;
    int64_t step = 1;
    int64_t den = 1;
    // The picture of position p, or -1 before the clip's first.
    int64_t picture(uint32_t position) const;
};

// An opened input. The reader decodes and caches; the field sources made over it may be called
// from several threads at once.
class ClipReader;
struct MediaInput {
    std::shared_ptr<ClipReader> reader;
    uint32_t frames = 0;      // frames the input holds (UINT32_MAX for a still)
    bool still = false;
    ClipTiming timing;        // a clip's (for a still: its size only)
    // Pictures of the clip: its frames, or twice them for an interlaced clip.
    uint64_t pictures() const { return timing.interlaced() ? 2 * static_cast<uint64_t>(frames) : frames; }
};

// True for file names that are read as still images (by extension).
bool isStillImageName(const std::string& file);

// Opens `file` as an input of frameWidth x frameHeight frames; `tag` names its pool mount
// ("from", "to"). Throws CliError(kExitInput) naming the file and what is wrong with it.
MediaInput openMediaInput(const std::string& file, const std::string& tag, int frameWidth, int frameHeight);

// How far a render has come: every position below `done` of the field sources made with it has
// been delivered (the render loop moves it on), so their pictures may be forgotten.
struct RenderProgress {
    std::atomic<uint32_t> done{0};
};

// A field source over an opened input: position p gives the picture `map` says (a still: its
// one picture), on the rows of the frame parity that position p has in a frame of the output's
// field order (the first field of a frame on the even rows when topFieldFirst). With `progress`,
// the reader forgets the pictures of the positions delivered.
std::shared_ptr<host::FieldSource> makeMediaSource(const MediaInput& input, const PictureMap& map, bool topFieldFirst,
                                                   std::shared_ptr<const RenderProgress> progress = nullptr);

// The frames an input's reader keeps at most for requests to come (at least 2; 4 at first):
// enough for the spread of the positions that several instances render at once.
void setClipCacheFrames(const MediaInput& input, size_t frames);
// Tells the host which frames the render will ask for: those the positions [0, count) of each
// (map, count) show. They are decoded ahead from then on, and only those.
void planClipFrames(const MediaInput& input, const std::vector<std::pair<PictureMap, uint32_t>>& spans);
// Frames the reader has taken from the host so far.
uint64_t clipFramesTaken(const MediaInput& input);

// Mounts a user's file under a CLI pool path in the given pool ("imagepool" or "animpool") and
// returns that path; a pool path ("/imagepool/...", "/animpool/...") is checked to resolve
// inside the pool and returned as it is. Throws CliError(kExitInput) naming the file or path.
std::string poolPathFor(const std::string& fileOrPoolPath, const std::string& pool, const std::string& tag);

}  // namespace orvane::cli
