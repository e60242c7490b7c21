// The options of `orvane render`, described once in a table from which both the parser and
// --help are made.
#pragma once

#include <string>
#include <variant>

#include <CLI/CLI.hpp>

namespace orvane::cli {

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
    std::string threads;       // empty: OpenMP's default
    bool quiet = false;
    bool verbose = false;
    std::string module;        // empty: the module built beside orvane
};

// One row of the option table.
struct OptionRow {
    const char* names;         // CLI11 form: "--from" or "-q,--quiet"
    const char* valueName;     // shown in --help; nullptr for a flag
    const char* help;
    std::variant<std::string RenderOptions::*, bool RenderOptions::*> target;
};

// The table itself (in options.cpp).
const std::vector<OptionRow>& renderOptionTable();

// Adds every option of the table to a (sub)command, bound to the fields of `options`.
void addRenderOptions(CLI::App& command, RenderOptions& options);

// "25" (frames) or "1s" / "0.5s" (seconds, rounded to the nearest frame) at a frame rate.
// Throws CliError(kExitUsage) naming the value for anything else or for a length of no frames
// or over an hour.
uint32_t parseDurationFrames(const std::string& text, int rateNum, int rateDen);

// A whole number within [low, high]; throws CliError(kExitUsage) naming option and value.
int parseBoundedInt(const std::string& option, const std::string& text, int low, int high);

}  // namespace orvane::cli
