#include "orvane/render_plan.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "orvane/exit_codes.hpp"
#include "orvane/module_path.hpp"
#include "orvane/paths.hpp"
#include "orvane/settings_record.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

const host::VideoFormat* findRenderFormat(const std::string& name)
{
    static const host::VideoFormat k2160i50{"2160i50", 3840, 2160, 25, 1, true, 1000};
    return name == k2160i50.name ? &k2160i50 : host::findVideoFormat(name);
}

namespace {

// The codec and the H.264 options, each refused first when the output does not take it.
EncoderSettings planEncoding(const RenderOptions& o, OutputKind kind)
{
    EncoderSettings settings;
    settings.codec = defaultCodecOf(kind);
    const std::string forOut = ", not to --out " + o.out;
    if (!o.codec.empty()) {
        if (settings.codec == VideoCodec::Default) {
            throw CliError(kExitUsage, "--codec " + o.codec + ": applies to video files (.mp4, .mov, .mkv) only" + forOut);
        }
        const std::optional<VideoCodec> codec = videoCodecNamed(o.codec);
        if (!codec || !kindHoldsCodec(kind, *codec)) {
            throw CliError(kExitUsage, "--codec " + o.codec + ": expected " + codecNamesFor(kind) + " for --out " + o.out);
        }
        settings.codec = *codec;
    }
    const bool h264 = settings.codec == VideoCodec::H264;
    const struct {
        const char* name;
        const std::string& value;
    } h264Only[] = {{"--crf", o.crf}, {"--preset", o.preset}, {"--bitrate", o.bitrate}};
    for (const auto& option : h264Only) {
        if (!option.value.empty() && !h264) {
            throw CliError(kExitUsage, std::string(option.name) + " " + option.value +
                                           ": applies to H.264 video (.mp4) only" + forOut);
        }
    }
    if (!o.crf.empty()) {
        settings.crf = parseBoundedInt("--crf", o.crf, 1, 51);
    }
    if (!o.preset.empty()) {
        const std::vector<std::string>& presets = x264Presets();
        if (std::find(presets.begin(), presets.end(), o.preset) == presets.end()) {
            std::string names;
            for (size_t i = 0; i < presets.size(); ++i) {
                names += (i == 0 ? "" : i + 1 == presets.size() ? " or " : ", ") + presets[i];
            }
            throw CliError(kExitUsage, "--preset " + o.preset + ": expected " + names);
        }
        settings.preset = o.preset;
    }
    if (!o.bitrate.empty()) {
        settings.bitrate = parseBitrate(o.bitrate);
        if (settings.crf) {
            throw CliError(kExitUsage, "--bitrate " + o.bitrate + " and --crf " + o.crf +
                                           ": give one, an average bitrate or a constant quality");
        }
    }
    return settings;
}

}  // namespace

int64_t parseBitrate(const std::string& text)
{
    const std::string expected = "--bitrate " + text +
                                 ": expected bits per second, a number with k or M after it (8000k, 20M, 2.5M) or "
                                 "without (500000), from 100k to 500M";
    size_t at = 0;
    double value = 0.0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 12) {
        value = value * 10.0 + (text[at] - '0');
        ++at;
        ++digits;
    }
    if (digits > 0 && at < text.size() && text[at] == '.') {
        ++at;
        double scale = 0.1;
        size_t decimals = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && decimals < 9) {
            value += scale * (text[at] - '0');
            scale /= 10.0;
            ++at;
            ++decimals;
        }
        if (decimals == 0) {
            throw CliError(kExitUsage, expected);
        }
    }
    if (digits > 0 && at < text.size() && (text[at] == 'k' || text[at] == 'K' || text[at] == 'M')) {
        value *= text[at] == 'M' ? 1e6 : 1e3;
        ++at;
    }
    // Bounded before the conversion, which truncates (a fraction of a bit per second is nothing).
    if (digits == 0 || at != text.size() || !(value >= 1e5) || value > 5e8) {
        throw CliError(kExitUsage, expected);
    }
    return static_cast<int64_t>(value);
}

RenderPlan planRender(const RenderOptions& o)
{
    RenderPlan plan;
    const host::VideoFormat* format = findRenderFormat(o.format);
    if (format == nullptr) {
        throw CliError(kExitUsage, "--format " + o.format + ": expected pal, pal169, 1080i50, 1080i5994 or 2160i50");
    }
    plan.format = *format;
    if (!o.fieldOrder.empty()) {
        if (o.fieldOrder != "tff" && o.fieldOrder != "bff") {
            throw CliError(kExitUsage, "--field-order " + o.fieldOrder + ": expected tff or bff");
        }
        plan.format.topFieldFirst = o.fieldOrder == "tff";
    }
    plan.frames = parseDurationFrames(o.duration, plan.format.rateNum, plan.format.rateDen);
    if (!o.mode.empty() && !parseMode(o.mode)) {
        throw CliError(kExitUsage, "--mode " + o.mode + ": expected crossfade or wipe");
    }
    plan.mode = o.mode;
    if (!o.softness.empty()) {
        plan.softness = parseBoundedInt("--softness", o.softness, 0, 100);
    }
    plan.around = static_cast<uint32_t>(parseBoundedInt("--frames-around", o.framesAround, 0, 10000));
    if (!o.threads.empty()) {
        plan.threads = parseBoundedInt("--threads", o.threads, 1, 1024);
    }
    plan.kind = outputKindOf(o.out);
    plan.encoding = planEncoding(o, plan.kind);
    checkOutputSupported(o.out, plan.kind, plan.encoding.codec);
    plan.out = o.out;
    // The default contact sheet goes beside the output (into a PNG folder), spelled as the user
    // spelled the output, so that both read alike in the messages: a file's name is replaced,
    // its folder kept as given; a folder named without a trailing separator gets the
    // platform's own.
    plan.sheet = !o.sheet.empty() ? o.sheet
                 : plan.kind == OutputKind::PngFolder ? utf8Of(pathOf(o.out) / "contact-sheet.png")
                                                      : utf8Of(pathOf(o.out).replace_filename("contact-sheet.png"));

    plan.from = o.from;
    plan.to = o.to;
    plan.settings = o.settings;
    plan.mask = o.mask;
    plan.anim = o.anim;
    plan.noAnimation = o.anim == "none";
    plan.stretch = o.stretch;
    plan.module = o.module.empty() ? defaultModulePath() : o.module;
    plan.pool = poolRootFor(o.pool);
    plan.quiet = o.quiet;
    plan.verbose = o.verbose;
    return plan;
}

}  // namespace orvane::cli
