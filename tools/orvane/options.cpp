#include "orvane/options.hpp"

#include <cerrno>
#include <cstdlib>

#include "orvane/exit_codes.hpp"

namespace orvane::cli {

const std::vector<OptionRow>& renderOptionTable()
{
    using O = RenderOptions;
    static const std::vector<OptionRow> table{
        {"--from", "FILE", "Outgoing clip or still (any file FFmpeg reads; a still holds for the whole transition). Default: built-in clip A", &O::from},
        {"--to", "FILE", "Incoming clip or still. Default: built-in clip B", &O::to},
        {"--format", "NAME", "Video format: pal, pal169, 1080i50, 1080i5994 or 2160i50 (default 1080i50)", &O::format},
        {"--field-order", "ORDER", "tff (top field first) or bff; default: the format's own", &O::fieldOrder},
        {"--duration", "LENGTH", "Transition length in frames (25) or seconds (1s); fields = 2 x frames (default 1s)", &O::duration},
        {"--mode", "MODE", "crossfade or wipe (default: the settings record's, wipe)", &O::mode},
        {"--softness", "0..100", "Width of the wipe's soft edge in percent (default: the settings record's, 10)", &O::softness},
        {"--mask", "PATH", "Wipe mask: a pool path (/imagepool/...) or an image file", &O::mask},
        {"--anim", "PATH", "Animation: a pool path (/animpool/...), a clip file, or none", &O::anim},
        {"--stretch", nullptr, "Spread the animation over the whole transition instead of one animation frame per video frame", &O::stretch},
        {"--settings", "FILE", "Start from a stored 236-byte settings record", &O::settings},
        {"--pool", "DIR", "Media pool root folder (default: the pool built beside orvane)", &O::pool},
        {"--out", "FILE", "Output: .mp4 (H.264, interlaced), .mov (ProRes 4444 with alpha), .mkv (FFV1 lossless 4:4:4 with alpha) a folder (PNG frames), or null (render only, for timing). Default orvane-out/transition.mp4", &O::out},
        {"--sheet", "FILE", "Contact sheet PNG (default: contact-sheet.png beside the output, or inside an output folder)", &O::sheet},
        {"--frames-around", "N", "Include N frames of each clip before and after the transition (default 0)", &O::framesAround},
        {"--threads", "N", "OpenMP threads for rendering (default: OpenMP's own choice)", &O::threads},
        {"-q,--quiet", nullptr, "Print nothing but errors", &O::quiet},
        {"-v,--verbose", nullptr, "Print every host and operator log message", &O::verbose},
        {"--module", "PATH", "Operator module to load (default: the one built beside orvane)", &O::module},
    };
    return table;
}

void addRenderOptions(CLI::App& command, RenderOptions& options)
{
    for (const OptionRow& row : renderOptionTable()) {
        if (const auto* text = std::get_if<std::string RenderOptions::*>(&row.target)) {
            // Given twice, the last one counts (so a script's defaults can be overridden).
            command.add_option(row.names, options.*(*text), row.help)
                ->type_name(row.valueName)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        } else {
            command.add_flag(row.names, options.*std::get<bool RenderOptions::*>(row.target), row.help);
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
