/*
 * Turns command-line text into options and checked numbers. One static table holds the names,
 * value name and help of the options; the add functions look up a row by id and register it with
 * CLI11, bound to a field the caller owns. Apart from the flags, render values are stored as plain
 * text, so reading them is a separate, later step. Time values take two stages: the notation is
 * parsed without a frame rate, then turned into a frame count once the rate is known. Text that
 * does not fit ends in a CliError with the usage exit code, whose message repeats the option and
 * the value.
 */
#include "orvane/options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

#include "orvane/exit_codes.hpp"

namespace orvane::cli {

// Built on the first call and kept until the program ends, so references to its rows can be held
// freely. Row order here has no effect on the order of a render's --help, which follows the list
// in addRenderOptions.
const std::vector<OptionRow>& optionTable()
{
    using I = OptionId;
    static const std::vector<OptionRow> table{
        {I::From, "--from", "FILE", "Outgoing clip or still (any file FFmpeg reads; a still holds for the whole transition). Default: built-in clip A"},
        {I::To, "--to", "FILE", "Incoming clip or still. Default: built-in clip B"},
        {I::Format, "--format", "NAME", "Video format: pal, pal169, 1080i50, 1080i5994, 2160i50, or auto: the outgoing clip's nearest when both inputs are files, else 1080i50 (default auto)"},
        {I::FieldOrder, "--field-order", "ORDER", "tff (top field first) or bff; default: the format's own"},
        {I::Duration, "--duration", "LENGTH", "Transition length in frames (25), seconds (1s) or timecode (00:00:01:00); fields = 2 x frames (default: the animation clip's length, 2 s without one)"},
        {I::Mode, "--mode", "MODE", "crossfade or wipe"},
        {I::Softness, "--softness", "0..100", "Width of the wipe's soft edge in percent"},
        {I::Mask, "--mask", "NAME", "Wipe mask: a pool mask's name (orvane masks lists them) or a pool path (/imagepool/...)"},
        {I::Anim, "--anim", "NAME", "Animation: a pool clip's name (orvane anims lists them) or a pool path (/animpool/...)"},
        {I::Stretch, "--stretch", nullptr, "Spread the animation over the whole transition instead of one animation frame per video frame"},
        {I::Settings, "--settings", "FILE", "Settings file (236 bytes)"},
        {I::Pool, "--pool", "DIR", "Media pool root folder (default: the pool built beside orvane)"},
        {I::Out, "--out", "FILE", "Output: .mp4 (H.264, interlaced), .mov (ProRes 4444 with alpha, or see --codec), .mkv (FFV1 lossless 4:4:4 with alpha) a folder (PNG frames), or null (render only, for timing). Default orvane-out/transition.mp4"},
        {I::Sheet, "--sheet", "FILE", "Contact sheet, a .png file, or none (default: named after the output, t.mp4 -> t.sheet.png, frames/ -> frames/sheet.png; none for --out null)"},
        {I::FramesAround, "--frames-around", "N", "Include N frames of the outgoing clip before and of the incoming clip after the transition (default: 12 without --duration, else 0)"},
        {I::Threads, "--threads", "N", "Render the transition with N operator instances at once, one thread each (default: the machine's threads)"},
        {I::Quiet, "-q,--quiet", nullptr, "Print nothing but errors"},
        {I::Verbose, "-v,--verbose", nullptr, "Print every host and operator log message"},
        {I::Codec, "--codec", "NAME", "Video codec: prores4444 (default), prores422hq or dnxhr-hq for .mov; h264 for .mp4; ffv1 for .mkv"},
        {I::Crf, "--crf", "1..51", "H.264 constant quality: lower is better and larger (default 16)"},
        {I::Preset, "--preset", "NAME", "H.264 speed against size: ultrafast, superfast, veryfast (default), faster, fast, medium, slow, slower, veryslow or placebo"},
        {I::Bitrate, "--bitrate", "RATE", "H.264 average bitrate instead of a constant quality, in bits/s (20M, 8000k, 500000)"},
        {I::Module, "--module", "PATH", "Operator module to load (default: the one built beside orvane)"},
        {I::NoAudio, "--no-audio", nullptr, "Leave the sound out (by default the clips' sound is crossfaded with the picture: AAC in .mp4, PCM in .mov and .mkv)"},
        {I::Show, "--show", "FILE", "Print a settings file readably and exit"},
        {I::Save, "--save", "FILE", "Write a settings file from the options below, without the dialog"},
        {I::FromIn, "--from-in", "TIME", "In point of the outgoing clip, where the transition starts, in its own frames (25), seconds (1s) or timecode (HH:MM:SS:FF). Default: the transition ends at its last frame"},
        {I::ToIn, "--to-in", "TIME", "In point of the incoming clip, where the transition starts, as for --from-in. Default: its first frame"},
        {I::Mkdir, "--mkdir", nullptr, "Create the folder of --out and --sheet when it does not exist (the default orvane-out/ always is)"},
    };
    return table;
}

// Linear search by id, so rows may stand in any order; with two rows for one id the first would
// win.
const OptionRow& optionRow(OptionId id)
{
    for (const OptionRow& row : optionTable()) {
        if (row.id == id) {
            return row;
        }
    }
    // Reached when an OptionId was added to the enum without a table row. That is a programming
    // error rather than bad user input, hence logic_error and not CliError.
    throw std::logic_error("option " + std::to_string(static_cast<int>(id)) + " has no row in the option table");
}

// CLI11 keeps a reference to the bound field and writes to it during parsing, so the object behind
// target must outlive the parse.
CLI::Option* addOptionWithRole(CLI::App& command, OptionId id, OptionTarget target, std::string_view help)
{
    const OptionRow& row = optionRow(id);
    // The pointer type held by the variant decides how the option is registered, so a caller
    // selects flag or value just by the field it passes.
    CLI::Option* option = std::visit(
        [&](auto* value) -> CLI::Option* {
            // The test must be made at compile time: the lambda is instantiated once for each
            // pointer type, and a flag and a valued option need different CLI11 calls. Text and
            // optional integers both take the second branch.
            if constexpr (std::is_same_v<decltype(value), bool*>) {
                return command.add_flag(row.names, *value, std::string(help));
            } else {
                return command.add_option(row.names, *value, std::string(help));
            }
        },
        target);
    // Without a value name CLI11's own type label is left as it is; flags have nullptr in the
    // table because they take no value.
    return row.valueName != nullptr ? option->type_name(row.valueName) : option;
}

CLI::Option* addOption(CLI::App& command, OptionId id, OptionTarget target, std::string_view note)
{
    // The joined string is a temporary that lives until the call returns, which is long enough
    // because the callee copies the view into a std::string of its own.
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
        {I::FromIn, &o.fromIn},
        {I::ToIn, &o.toIn},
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
        {I::Mkdir, &o.mkdir},
        {I::FramesAround, &o.framesAround},
        {I::Threads, &o.threads},
        {I::NoAudio, &o.noAudio},
        {I::Quiet, &o.quiet},
        {I::Verbose, &o.verbose},
        {I::Codec, &o.codec},
        {I::Crf, &o.crf},
        {I::Preset, &o.preset},
        {I::Bitrate, &o.bitrate},
        {I::Module, &o.module},
    };
    // Settings is the one row whose shared help is replaced rather than extended: the table
    // describes it as a file, while a render uses it as a starting point.
    for (const Use& use : uses) {
        CLI::Option* option = use.id == I::Settings
                                  ? addOptionWithRole(command, use.id, use.target, "Start from a stored 236-byte settings record")
                                  : addOption(command, use.id, use.target, use.note);
        // Flags are left out, so they keep CLI11's default handling of repeats.
        if (std::holds_alternative<std::string*>(use.target)) {
            // Given twice, the last one counts (so a script's defaults can be overridden).
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }
}

namespace {

// A whole number of decimal digits only (no sign, no blanks), at most 9 digits.
bool parseDigits(const std::string& text, uint64_t& value)
{
    // Nine digits give at most 999999999, so the sum below cannot overflow and the result also
    // fits 32 bits. On false, value may be untouched or hold a partial number, so callers must not
    // use it.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        // Each digit shifts the earlier ones up a place: "250" goes 2, 25, 250.
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// A number without trailing zeros ("37.5", "1.48", "25").
std::string shortNumber(double value)
{
    char text[64];
    // Four decimals are always printed, so the zeros stripped below lie after the point and never
    // belong to the whole part: 100 gives "100.0000", then "100.", then "100".
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
    }
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s;
}

double framesPerSecond(int rateNum, int rateDen)
{
    // Both operands are converted first because integer division would lose the fraction:
    // 30000/1001 must give about 29.97, not 29.
    return static_cast<double>(rateNum) / static_cast<double>(rateDen);
}

}  // namespace

// The notation is told apart by its marks: a colon means timecode, a final "s" means seconds,
// anything else must be a plain frame count. Only the fields of the detected kind are filled in;
// the others keep their zeros.
TimeText parseTimeText(const std::string& option, const std::string& text)
{
    const std::string expected = option + " " + text +
                                 ": expected a number of frames (25), of seconds (1s, 0.5s) or a timecode (HH:MM:SS:FF), of at most 24 hours";
    TimeText time;
    time.option = option;
    time.text = text;
    // Must come before the look at text.back() below, which is undefined on an empty string.
    if (text.empty()) {
        throw CliError(kExitUsage, expected);
    }
    if (text.find(':') != std::string::npos) {
        time.kind = TimeText::Kind::Timecode;
        uint64_t parts[4];
        size_t begin = 0;
        for (int i = 0; i < 4; ++i) {
            // The first three fields end at the next colon and the last one at the end of the
            // text. "1:02:03" fails because no third colon is found; in "1:2:3:4:5" the last field
            // becomes "4:5", which parseDigits refuses.
            const size_t colon = i < 3 ? text.find(':', begin) : text.size();
            if (colon == std::string::npos || !parseDigits(text.substr(begin, colon - begin), parts[i]) ||
                (i < 3) != (colon < text.size())) {
                throw CliError(kExitUsage, expected);
            }
            begin = colon + 1;
        }
        // The frame limit of 999 is only a coarse bound, since the rate is not known yet; framesAt
        // checks the field against the real one.
        if (parts[0] > 24 || parts[1] > 59 || parts[2] > 59 || parts[3] > 999) {
            throw CliError(kExitUsage, expected);
        }
        time.hours = static_cast<uint32_t>(parts[0]);
        time.minutes = static_cast<uint32_t>(parts[1]);
        time.secs = static_cast<uint32_t>(parts[2]);
        time.frame = static_cast<uint32_t>(parts[3]);
        return time;
    }
    if (text.back() == 's') {
        time.kind = TimeText::Kind::Seconds;
        const std::string number = text.substr(0, text.size() - 1);
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an older error
        // would otherwise be taken for this one.
        errno = 0;
        const double value = std::strtod(number.c_str(), &end);
        // Requiring a leading digit shuts out what strtod would accept by itself: blanks, signs,
        // "inf" and "nan", and also ".5". The end pointer catches trailing characters, as in
        // "1.5xs". The upper limit is 24 x 3600 = 86400 seconds.
        if (number.empty() || !(number[0] >= '0' && number[0] <= '9') || end != number.c_str() + number.size() ||
            errno != 0 || !(value >= 0.0) || value > 86400.0) {
            throw CliError(kExitUsage, expected);
        }
        time.seconds = value;
        return time;
    }
    // Frames: at most one day at the highest rate a format has is well within 9 digits.
    if (!parseDigits(text, time.frames)) {
        throw CliError(kExitUsage, expected);
    }
    return time;
}

// Frame counts pass through whatever the rate; timecode and seconds depend on it. The rate must be
// positive, as it is divided by here and in the messages.
uint64_t framesAt(const TimeText& time, int rateNum, int rateDen)
{
    const double fps = framesPerSecond(rateNum, rateDen);
    const std::string at = " at " + shortNumber(fps) + " fps";
    switch (time.kind) {
    case TimeText::Kind::Frames:
        return time.frames;
    case TimeText::Kind::Timecode: {
        // Non-drop timecode counts the nominal (rounded) rate's frames in each second.
        const uint64_t nominal = static_cast<uint64_t>(fps + 0.5);
        // At 25 fps the field may be 0 to 24; at 30000/1001 the nominal rate is 30, so 0 to 29.
        if (time.frame >= nominal) {
            throw CliError(kExitUsage, time.option + " " + time.text + ": the frame field is " +
                                           std::to_string(time.frame) + ", expected 0 to " + std::to_string(nominal - 1) + at);
        }
        // Widened to 64 bits before multiplying. At 25 fps 00:01:00:05 is 60 x 25 + 5 = 1505
        // frames.
        const uint64_t secondsIn = (static_cast<uint64_t>(time.hours) * 60 + time.minutes) * 60 + time.secs;
        return secondsIn * nominal + time.frame;
    }
    case TimeText::Kind::Seconds: {
        // Bounded by parseTimeText (a day at most), so the conversions below cannot overflow.
        const double frames = time.seconds * fps;
        const double nearest = static_cast<double>(static_cast<uint64_t>(frames + 0.5));
        // The tolerance absorbs floating-point rounding and grows with the count. At 30000/1001
        // fps 1.001s comes to 30 frames and passes, while 1s comes to 29.97 and is refused.
        if (std::fabs(frames - nearest) <= 1e-6 * (1.0 + frames)) {
            return static_cast<uint64_t>(nearest);
        }
        // The value is clearly between two whole frames here, so truncation gives the lower
        // neighbour and below + 1 the upper: 0.1s at 25 fps is 2.5 frames, between 2 and 3.
        const uint64_t below = static_cast<uint64_t>(frames);
        // The printed seconds are read back to see whether typing them would be accepted. At 25
        // fps frame 2 gives "2 (0.08s)"; at 30 fps frame 1 would print 0.0333, which comes back as
        // 0.999, so only "1" is named.
        auto spelled = [&](uint64_t n) {
            // Seconds are named too when they say exactly that frame at four decimals.
            const double s = static_cast<double>(n) / fps;
            const std::string text = shortNumber(s);
            const double back = std::strtod(text.c_str(), nullptr) * fps;
            const bool exact = std::fabs(back - static_cast<double>(n)) <= 1e-6 * (1.0 + back);
            return std::to_string(n) + (exact ? " (" + text + "s)" : std::string());
        };
        // Zero frames is not offered as a suggestion: 0.01s at 25 fps is 0.25 frames and names
        // only "1 (0.04s)".
        std::string nearestText = below > 0 ? spelled(below) + " or " + spelled(below + 1) : spelled(below + 1);
        throw CliError(kExitUsage, time.option + " " + time.text + ": " + shortNumber(frames) + " frames" + at +
                                       ", not a whole number of frames; the nearest whole values are " + nearestText +
                                       " frames");
    }
    }
    return 0;
}

uint32_t parseDurationFrames(const std::string& text, int rateNum, int rateDen)
{
    const std::string expected = "--duration " + text +
                                 ": expected a number of frames (25), of seconds (1s) or a timecode (HH:MM:SS:FF), of at least one frame and at most one hour";
    // Checked before any rate arithmetic, since a zero denominator would make the divisions below
    // meaningless.
    if (rateNum <= 0 || rateDen <= 0) {
        throw CliError(kExitUsage, expected);
    }
    TimeText time;
    try {
        time = parseTimeText("--duration", text);
    } catch (const CliError&) {
        // Replaces the parser's message, which speaks of 24 hours, with the one-hour limit that
        // holds here. framesAt is called outside the try so that its more precise messages reach
        // the user unchanged.
        throw CliError(kExitUsage, expected);
    }
    const uint64_t frames = framesAt(time, rateNum, rateDen);
    // Compared as double because the limit need not be whole: 90000 frames at 25 fps, but about
    // 107892.1 at 30000/1001, where 107892 is the longest length accepted.
    if (frames == 0 || static_cast<double>(frames) > 3600.0 * framesPerSecond(rateNum, rateDen)) {
        throw CliError(kExitUsage, expected);
    }
    return static_cast<uint32_t>(frames);
}

// Unlike parseDigits this goes through strtol, so a sign or leading blanks are accepted; both
// bounds are inclusive.
int parseBoundedInt(const std::string& option, const std::string& text, int low, int high)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The end pointer refuses leftovers such as "12x", and errno catches numbers too large for
    // long, which strtol would return clamped. With value inside two int bounds, the cast below
    // loses nothing.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || value < low || value > high) {
        throw CliError(kExitUsage, option + " " + text + ": expected a whole number from " +
                                       std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<int>(value);
}

}  // namespace orvane::cli
