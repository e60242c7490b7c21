// What `orvane render` is to do, decided from its command line before the host is touched:
// every value checked and converted, every default and path resolved. Whatever makes a command
// line bad usage (exit code 2) is found here; what needs the host, the module or the media
// (exit codes 3 to 6) is found by the later stages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvanehost/control.hpp"
#include "orvane/options.hpp"
#include "orvane/output.hpp"

namespace orvane::cli {

struct RenderPlan {
    host::VideoFormat format;   // with the field order asked for
    uint32_t frames = 0;        // frames of the transition
    uint32_t around = 0;        // frames of each clip before and after the transition
    std::string from;           // outgoing clip or still; empty: built-in clip A
    std::string to;             // incoming clip or still; empty: built-in clip B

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
    std::string out;            // the video file or folder ("null": none)
    std::string sheet;          // the contact sheet's file
    bool quiet = false;
    bool verbose = false;

    bool topFieldFirst() const { return format.topFieldFirst; }
    // Fields of the transition (two per frame).
    uint32_t duration() const { return 2 * frames; }
    // Fields copied from each clip before and after the transition.
    uint32_t aroundFields() const { return 2 * around; }
    // Fields of the whole output.
    uint64_t totalFields() const { return static_cast<uint64_t>(duration()) + 2 * static_cast<uint64_t>(aroundFields()); }
    // False for --out null: nothing is written, not even the contact sheet.
    bool writesFiles() const { return kind != OutputKind::Null; }
};

// The formats a render may use: the host's, and 2160i50, which the CLI adds for timing large
// frames against other tools.
const host::VideoFormat* findRenderFormat(const std::string& name);

// Checks and converts the command line, in the order of its messages: format, field order,
// duration, mode, softness, frames around, threads, output (its kind, then whether this build of
// FFmpeg can write it). Throws CliError(kExitUsage) naming the option and the value.
RenderPlan planRender(const RenderOptions& options);

}  // namespace orvane::cli
