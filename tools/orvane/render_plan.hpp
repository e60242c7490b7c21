// What `orvane render` is to do, decided from its command line before the host is touched:
// every value checked and converted, every default and path resolved. Whatever makes a command
// line bad usage (exit code 2) is found here; what needs the host, the module or the media
// (exit codes 3 to 6) is found by the later stages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvanehost/control.hpp"
#include "orvane/media_source.hpp"
#include "orvane/options.hpp"
#include "orvane/output.hpp"

namespace orvane::cli {

struct RenderPlan {
    host::VideoFormat format;   // with the field order asked for
    uint32_t frames = 0;        // frames of the transition
    bool framesFromAnimation = false;  // no --duration: the set-up takes the animation clip's length
    std::string formatNote;     // how --format auto chose, announced by the set-up; empty otherwise
    uint32_t around = 0;        // frames of each clip before and after the transition
    std::string from;           // outgoing clip or still; empty: built-in clip A
    std::string to;             // incoming clip or still; empty: built-in clip B
    // In points, counted at each clip's own rate once it is known (the set-up converts them).
    std::optional<TimeText> fromIn;  // unset: the transition ends at the outgoing clip's last frame
    std::optional<TimeText> toIn;    // unset: the incoming clip's first frame

    // Edits of the settings record (empty or unset: the record's own value).
    std::string settings;       // the stored record to start from; empty: the operator's defaults
    std::string mode;           // "crossfade" or "wipe"
    std::optional<int> softness;  // 0..100
    std::string mask;           // a pool path or an image file
    std::string anim;           // a pool path, a clip file, or "none"
    bool noAnimation = false;   // "none": a transparent clip instead
    bool stretch = false;       // the animation spreads over the whole transition

    std::string module;         // the operator module's file
    std::string pool;           // the pool root folder
    std::optional<int> threads; // render threads (render_loop.hpp); unset: the machine's

    OutputKind kind = OutputKind::Mp4;
    EncoderSettings encoding;   // the codec (resolved: never Default for a video file) and H.264's rate
    std::string out;            // the video file or folder ("null": none)
    std::string sheet;          // the contact sheet's file; empty: none
    bool noAudio = false;       // no sound, even where the output kind and the clips have it
    bool quiet = false;
    bool verbose = false;

    bool topFieldFirst() const { return format.topFieldFirst; }
    // Fields of the transition (two per frame).
    uint32_t duration() const { return 2 * frames; }
    // Fields copied from each clip before and after the transition.
    uint32_t aroundFields() const { return 2 * around; }
    // Fields of the whole output.
    uint64_t totalFields() const { return static_cast<uint64_t>(duration()) + 2 * static_cast<uint64_t>(aroundFields()); }
    // False for --out null: no video is written (a contact sheet only when --sheet names one).
    bool writesFiles() const { return kind != OutputKind::Null; }
    // Whether a contact sheet is made and written (--sheet none turns it off).
    bool writesSheet() const { return !sheet.empty(); }
};

// The formats a render may use: the host's, and 2160i50, which the CLI adds for timing large
// frames against other tools.
const host::VideoFormat* findRenderFormat(const std::string& name);

// The format --format auto takes for a clip: by rate first, a clip of the 30000/1001 family
// (23.976, 29.97, 59.94 pictures a second) gives 1080i5994; otherwise the 50 Hz format by the
// frame's height: up to 576 lines pal169 when the picture's display aspect is wider than 1.55
// (about halfway between 4:3 and 16:9), else pal; up to 1440 lines 1080i50; taller 2160i50.
// An interlaced clip's field order replaces the format's own.
host::VideoFormat nearestRenderFormat(const ClipTiming& clip);

// The contact sheet's file when --sheet is not given: named after the output ("t.mp4" gives
// "t.sheet.png" beside it, a folder of frames "frames/sheet.png" inside it); none for null.
std::string defaultSheetPath(const std::string& out, OutputKind kind);

// Checks and converts the command line, in the order of its messages: format, field order,
// duration, mode, softness, frames around, threads, output (its kind, the codec and the H.264
// options it takes, then whether this build of FFmpeg can write it, its sound included unless
// --no-audio), the contact sheet's name. Throws CliError(kExitUsage) naming the option and the
// value. A folder of --out or --sheet that does not exist is created by the writers when
// --mkdir is given or --out is the default; otherwise it throws CliError(kExitOutput) naming the
// folder, before anything is made.
RenderPlan planRender(const RenderOptions& options);

// "20M", "8000k", "2.5M" or "500000": bits per second, from 100k to 500M. Throws
// CliError(kExitUsage) naming --bitrate and the value.
int64_t parseBitrate(const std::string& text);

}  // namespace orvane::cli
