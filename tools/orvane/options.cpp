#include "orvane/options.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

#include "orvane/exit_codes.hpp"

namespace orvane::cli {

const std::vector<OptionRow>& optionTable()
{
    using I = OptionId;
    static const std::vector<OptionRow> table{
        {I::From, "--from", "FILE", "Outgoing clip or still (any file FFmpeg reads; a still holds for the whole transition). Default: built-in clip A"},
        {I::To, "--to", "FILE", "Incoming clip or still. Default: built-in clip B"},
        {I::Format, "--format", "NAME", "Video format: pal, pal169, 1080i50, 1080i5994 or 2160i50 (default 1080i50)"},
        {I::FieldOrder, "--field-order", "ORDER", "tff (top field first) or bff; default: the format's own"},
        {I::Duration, "--duration", "LENGTH", "Transition length in frames (25) or seconds (1s); fields = 2 x frames (default 1s)"},
        {I::Mode, "--mode", "MODE", "crossfade or wipe"},
        {I::Softness, "--softness", "0..100", "Width of the wipe's soft edge in percent"},
        {I::Mask, "--mask", "PATH", "Wipe mask: a pool path (/imagepool/...)"},
        {I::Anim, "--anim", "PATH", "Animation: a pool path (/animpool/...)"},
        {I::Stretch, "--stretch", nullptr, "Spread the animation over the whole transition instead of one animation frame per video frame"},
        {I::Settings, "--settings", "FILE", "Settings file (236 bytes)"},
        {I::Pool, "--pool", "DIR", "Media pool root folder (default: the pool built beside orvane)"},
        {I::Out, "--out", "FILE", "Output: .mp4 (H.264, interlaced), .mov (ProRes 4444 with alpha), .mkv (FFV1 lossless 4:4:4 with alpha) a folder (PNG frames), or null (render only, for timing). Default orvane-out/transition.mp4"},
        {I::Sheet, "--sheet", "FILE", "Contact sheet PNG (default: contact-sheet.png beside the output, or inside an output folder)"},
        {I::FramesAround, "--frames-around", "N", "Include N frames of each clip before and after the transition (default 0)"},
        {I::Threads, "--threads", "N", "Render the transition with N operator instances at once, one thread each (default: the machine's threads)"},
        {I::Quiet, "-q,--quiet", nullptr, "Print nothing but errors"},
        {I::Verbose, "-v,--verbose", nullptr, "Print every host and operator log message"},
        {I::Module, "--module", "PATH", "Operator module to load (default: the one built beside orvane)"},
        {I::Show, "--show", "FILE", "Print a settings file readably and exit"},
        {I::Save, "--save", "FILE", "Write a settings file from the options below, without the dialog"},
    };
    return table;
}

const OptionRow& optionRow(OptionId id)
{
    for (const OptionRow& row : optionTable()) {
        if (row.id == id) {
            return row;
        }
    }
    throw std::logic_error("option " + std::to_string(static_cast<int>(id)) + " has no row in the option table");
}

CLI::Option* addOptionWithRole(CLI::App& command, OptionId id, OptionTarget target, std::string_view help)
{
    const OptionRow& row = optionRow(id);
    CLI::Option* option = std::visit(
        [&](auto* value) -> CLI::Option* {
            if constexpr (std::is_same_v<decltype(value), bool*>) {
                return command.add_flag(row.names, *value, std::string(help));
            } else {
                return command.add_option(row.names, *value, std::string(help));
            }
        },
        target);
    return row.valueName != nullptr ? option->type_name(row.valueName) : option;
}

CLI::Option* addOption(CLI::App& command, OptionId id, OptionTarget target, std::string_view note)
{
    return addOptionWithRole(command, id, target, std::string(optionRow(id).help) + std::string(note));
}

void addRenderOptions(CLI::App& command, RenderOptions& o)
{
    using I = OptionId;
    struct Use {
        OptionId id;
        OptionTarget target;
        const char* note = "";
    };
    // In the order of --help; the notes are what the option means in a render.
    const Use uses[] = {
        {I::From, &o.from},
        {I::To, &o.to},
        {I::Format, &o.format},
        {I::FieldOrder, &o.fieldOrder},
        {I::Duration, &o.duration},
        {I::Mode, &o.mode, " (default: the settings record's, wipe)"},
        {I::Softness, &o.softness, " (default: the settings record's, 10)"},
        {I::Mask, &o.mask, " or an image file"},
        {I::Anim, &o.anim, ", a clip file, or none"},
        {I::Stretch, &o.stretch},
        {I::Settings, &o.settings},
        {I::Pool, &o.pool},
        {I::Out, &o.out},
        {I::Sheet, &o.sheet},
        {I::FramesAround, &o.framesAround},
        {I::Threads, &o.threads},
        {I::Quiet, &o.quiet},
        {I::Verbose, &o.verbose},
        {I::Module, &o.module},
    };
    for (const Use& use : uses) {
        CLI::Option* option = use.id == I::Settings
                                  ? addOptionWithRole(command, use.id, use.target, "Start from a stored 236-byte settings record")
                                  : addOption(command, use.id, use.target, use.note);
        if (std::holds_alternative<std::string*>(use.target)) {
            // Given twice, the last one counts (so a script's defaults can be overridden).
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }
}

uint32_t parseDurationFrames(const std::string& text, int rateNum, int rateDen)
{
    const std::string expected = "--duration " + text +
                                 ": expected a number of frames (25) or of seconds (1s), of at least one frame and at most one hour";
    if (text.empty() || rateNum <= 0 || rateDen <= 0) {
        throw CliError(kExitUsage, expected);
    }
    const double fps = static_cast<double>(rateNum) / static_cast<double>(rateDen);
    const bool seconds = text.back() == 's';
    const std::string number = seconds ? text.substr(0, text.size() - 1) : text;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(number.c_str(), &end);
    if (number.empty() || end != number.c_str() + number.size() || errno != 0 || !(value > 0.0)) {
        throw CliError(kExitUsage, expected);
    }
    if (!seconds && value != static_cast<double>(static_cast<long>(value > 1e9 ? 1e9 : value))) {
        throw CliError(kExitUsage, expected);
    }
    const double frames = seconds ? value * fps : value;
    // Bounded before the conversion, which then truncates after adding one half (nearest frame).
    if (!(frames >= 0.5) || frames > 3600.0 * fps) {
        throw CliError(kExitUsage, expected);
    }
    return static_cast<uint32_t>(frames + 0.5);
}

int parseBoundedInt(const std::string& option, const std::string& text, int low, int high)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || value < low || value > high) {
        throw CliError(kExitUsage, option + " " + text + ": expected a whole number from " +
                                       std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(value);
}

}  // namespace orvane::cli
