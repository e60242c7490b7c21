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
    From, To, Format, FieldOrder, Duration, Mode, Softness, Mask, Anim, Stretch, Settings, Pool,
    Out, Sheet, FramesAround, Threads, Quiet, Verbose, Module, Show, Save,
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

// The command line of `orvane render` as given (validated later, into a render plan).
struct RenderOptions {
    std::string from;          // empty: built-in clip A
    std::string to;            // empty: built-in clip B
    std::string format = "1080i50";
    std::string fieldOrder;    // empty: the format's own
    std::string duration = "1s";
    std::string mode;          // empty: the settings record's
    std::string softness;      // empty: the settings record's
    std::string mask;          // empty: the settings record's
    std::string anim;          // empty: the settings record's; "none": no animation
    bool stretch = false;
    std::string settings;      // a 236-byte record to start from
    std::string pool;          // empty: the pool built beside orvane
    std::string out = "orvane-out/transition.mp4";
    std::string sheet;         // empty: contact-sheet.png beside the output
    std::string framesAround = "0";
    std::string threads;       // empty: the machine's threads
    bool quiet = false;
    bool verbose = false;
    std::string module;        // empty: the module built beside orvane
};

// Adds every option of `orvane render` to a (sub)command, bound to the fields of `options`.
// Given twice, the last one counts (so a script's defaults can be overridden).
void addRenderOptions(CLI::App& command, RenderOptions& options);

// "25" (frames) or "1s" / "0.5s" (seconds, rounded to the nearest frame) at a frame rate.
// Throws CliError(kExitUsage) naming the value for anything else or for a length of no frames
// or over an hour.
uint32_t parseDurationFrames(const std::string& text, int rateNum, int rateDen);

// A whole number within [low, high]; throws CliError(kExitUsage) naming option and value.
int parseBoundedInt(const std::string& option, const std::string& text, int low, int high);

}  // namespace orvane::cli
