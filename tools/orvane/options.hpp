// The options of every orvane subcommand, described once in a table (names, value name, what
// the option is) from which both the parsers and --help are made. A subcommand picks the rows it
// takes and binds each to a field of its own; it may add a note to the shared description (what
// the option does in that subcommand: "(with --save)", a default of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

namespace orvane::cli {

enum class OptionId {
    From, To, FromIn, ToIn, Format, FieldOrder, Duration, Mode, Softness, Mask, Anim, Stretch, Settings, Pool,
    Out, Sheet, FramesAround, Threads, Quiet, Verbose, Codec, Crf, Preset, Bitrate, Module, NoAudio, Show, Save,
    Mkdir,
};

// One row of the option table.
struct OptionRow {
    OptionId id;
    const char* names;         // CLI11 form: "--from" or "-q,--quiet"
    const char* valueName;     // shown in --help; nullptr for a flag
    const char* help;          // what the option is, in every subcommand that takes it
};

// The table itself (in options.cpp), and its row of one option.
const std::vector<OptionRow>& optionTable();
const OptionRow& optionRow(OptionId id);

// Where a subcommand keeps an option's value: text, a flag, or a whole number (CLI11 converts
// it and refuses anything else as bad usage).
using OptionTarget = std::variant<std::string*, bool*, std::optional<int64_t>*>;

// Adds the option of the table's row `id` to a (sub)command, bound to `target`; its help is the
// row's followed by `note`. The caller may set a policy on the option returned.
CLI::Option* addOption(CLI::App& command, OptionId id, OptionTarget target, std::string_view note = {});
// The same with a help of the subcommand's own, for an option whose role differs between
// subcommands (--settings: the record a render starts from, the file the dialog edits).
CLI::Option* addOptionWithRole(CLI::App& command, OptionId id, OptionTarget target, std::string_view help);

// The --out of a render that does not name one: its folder is created when missing.
inline constexpr const char* kDefaultOut = "orvane-out/transition.mp4";

// The command line of `orvane render` as given (validated later, into a render plan).
struct RenderOptions {
    std::string from;          // empty: built-in clip A
    std::string to;            // empty: built-in clip B
    std::string format = "auto";  // auto: the outgoing clip's when both inputs are files, else 1080i50
    std::string fieldOrder;    // empty: the format's own
    std::string duration;      // empty: the animation clip's length (2 s without one)
    std::string fromIn;        // empty: the transition ends at the outgoing clip's last frame
    std::string toIn;          // empty: the incoming clip's first frame
    std::string mode;          // empty: the settings record's
    std::string softness;      // empty: the settings record's
    std::string mask;          // empty: the settings record's
    std::string anim;          // empty: the settings record's; "none": no animation
    bool stretch = false;
    std::string settings;      // a 236-byte record to start from
    std::string pool;          // empty: the pool built beside orvane
    std::string out = kDefaultOut;
    std::string sheet;         // empty: named after the output; "none": no contact sheet
    bool mkdir = false;        // create a missing --out folder (and its parents)
    std::string framesAround;  // empty: 12 with the animation's length, 0 with a --duration
    std::string threads;       // empty: the machine's threads
    bool noAudio = false;      // no sound in the output
    bool quiet = false;
    bool verbose = false;
    std::string codec;         // empty: the output's own
    std::string crf;           // empty: 16 (H.264 only)
    std::string preset;        // empty: veryfast (H.264 only)
    std::string bitrate;       // empty: none, the CRF rules (H.264 only)
    std::string module;        // empty: the module built beside orvane
};

// Adds every option of `orvane render` to a (sub)command, bound to the fields of `options`.
// Given twice, the last one counts (so a script's defaults can be overridden).
void addRenderOptions(CLI::App& command, RenderOptions& options);

// A length or a point in time as written: frames ("25"), seconds ("1s", "0.5s") or non-drop
// timecode ("HH:MM:SS:FF"). It becomes a number of frames only at a frame rate (the format's for
// --duration, the clip's own for an in point), where seconds must come to a whole frame.
struct TimeText {
    enum class Kind { Frames, Seconds, Timecode };
    std::string option;  // "--duration", "--from-in": names the value in messages
    std::string text;
    Kind kind = Kind::Frames;
    uint64_t frames = 0;      // Frames
    double seconds = 0.0;     // Seconds
    uint32_t hours = 0, minutes = 0, secs = 0, frame = 0;  // Timecode
};

// Reads the notation; throws CliError(kExitUsage) naming option and value for anything else or
// for more than 24 hours.
TimeText parseTimeText(const std::string& option, const std::string& text);

// The frames a time text comes to at rateNum/rateDen frames per second (timecode counts
// round(fps) frames per second, as non-drop timecode does). Throws CliError(kExitUsage) naming
// the value when seconds do not come to a whole frame (naming the nearest whole values), or a
// timecode's frame or second field is out of range.
uint64_t framesAt(const TimeText& time, int rateNum, int rateDen);

// A transition length: a time text of at least one frame and at most one hour at the rate.
// Throws CliError(kExitUsage) naming the value.
uint32_t parseDurationFrames(const std::string& text, int rateNum, int rateDen);

// A whole number within [low, high]; throws CliError(kExitUsage) naming option and value.
int parseBoundedInt(const std::string& option, const std::string& text, int low, int high);

}  // namespace orvane::cli
