#include "orvane/render_plan.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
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
    // Format names are matched whatever their case (PAL, 1080I50); the tables spell them in lower case.
    const std::string lower = lowerAscii(name);
    return lower == k2160i50.name ? &k2160i50 : host::findVideoFormat(lower);
}

std::string defaultSheetPath(const std::string& out, OutputKind kind)
{
    // Spelled as the user spelled the output, so that both read alike in the messages: a file's
    // folder is kept as given; a folder named without a trailing separator gets the platform's.
    if (kind == OutputKind::Null) {
        return {};
    }
    if (kind == OutputKind::PngFolder) {
        return utf8Of(pathOf(out) / "sheet.png");
    }
    fs::path sheet = pathOf(out);
    return utf8Of(sheet.replace_filename(pathOf(utf8Of(sheet.stem()) + ".sheet.png")));
}

host::VideoFormat nearestRenderFormat(const ClipTiming& clip)
{
    const bool ntscFamily = clip.rateDen == 1001;
    const char* name = "1080i5994";
    if (!ntscFamily) {
        if (clip.height <= 576) {
            const double aspect = clip.height > 0 ? static_cast<double>(clip.width) * clip.sarNum /
                                                        (static_cast<double>(clip.height) * clip.sarDen)
                                                  : 0.0;
            name = aspect > 1.55 ? "pal169" : "pal";
        } else {
            name = clip.height <= 1440 ? "1080i50" : "2160i50";
        }
    }
    host::VideoFormat format = *findRenderFormat(name);
    if (clip.interlaced()) {
        format.topFieldFirst = clip.scan == Scan::TopFirst;
    }
    return format;
}

namespace {

// The format --format auto takes: the outgoing clip's when both inputs are files and the
// outgoing one is a clip FFmpeg reads (a clip named by its pool path is read at the set-up,
// not here), else 1080i50. `note` says how it was chosen.
host::VideoFormat autoFormat(const RenderOptions& o, std::string& note)
{
    const host::VideoFormat fallback = *findRenderFormat("1080i50");
    if (o.from.empty() || o.to.empty() || isStillImageName(o.from) || o.from.rfind("/imagepool/", 0) == 0 ||
        o.from.rfind("/animpool/", 0) == 0) {
        return fallback;
    }
    std::string error;
    const auto clip = probeClip(pathOf(o.from), error);
    if (!clip) {
        // The set-up reports the unreadable file by name.
        return fallback;
    }
    const host::VideoFormat format = nearestRenderFormat(*clip);
    note = "--format auto: " + format.name + (format.topFieldFirst ? " tff" : " bff") + ", nearest to --from " + o.from +
           " (" + std::to_string(clip->width) + "x" + std::to_string(clip->height) + " " + clip->describe() + ")";
    return format;
}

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
    if (o.format == "auto") {
        plan.format = autoFormat(o, plan.formatNote);
    } else {
        const host::VideoFormat* format = findRenderFormat(o.format);
        if (format == nullptr) {
            throw CliError(kExitUsage, "--format " + o.format + ": expected pal, pal169, 1080i50, 1080i5994 or 2160i50 (or auto)");
        }
        plan.format = *format;
    }
    if (!o.fieldOrder.empty()) {
        const std::string order = lowerAscii(o.fieldOrder);
        if (order != "tff" && order != "bff") {
            throw CliError(kExitUsage, "--field-order " + o.fieldOrder + ": expected tff or bff");
        }
        plan.format.topFieldFirst = order == "tff";
    }
    if (!o.duration.empty()) {
        plan.frames = parseDurationFrames(o.duration, plan.format.rateNum, plan.format.rateDen);
    } else {
        // The animation clip's length, known once the set-up has opened it; without one, 2 s
        // (to the nearest frame).
        const double fps = static_cast<double>(plan.format.rateNum) / static_cast<double>(plan.format.rateDen);
        plan.frames = static_cast<uint32_t>(2.0 * fps + 0.5);
        plan.framesFromAnimation = o.anim != "none";
    }
    if (!o.fromIn.empty()) {
        plan.fromIn = parseTimeText("--from-in", o.fromIn);
    }
    if (!o.toIn.empty()) {
        plan.toIn = parseTimeText("--to-in", o.toIn);
    }
    if (!o.mode.empty() && !parseMode(o.mode)) {
        throw CliError(kExitUsage, "--mode " + o.mode + ": expected crossfade or wipe");
    }
    plan.mode = o.mode;
    if (!o.softness.empty()) {
        plan.softness = parseBoundedInt("--softness", o.softness, 0, 100);
    }
    // The default length shows the whole transition, so by default it comes with frames of
    // each clip around it; a length asked for comes alone unless frames around are asked for.
    const std::string around = !o.framesAround.empty() ? o.framesAround : o.duration.empty() ? "12" : "0";
    plan.around = static_cast<uint32_t>(parseBoundedInt("--frames-around", around, 0, 10000));
    if (!o.threads.empty()) {
        plan.threads = parseBoundedInt("--threads", o.threads, 1, 1024);
    }
    plan.kind = outputKindOf(o.out);
    plan.encoding = planEncoding(o, plan.kind);
    checkOutputSupported(o.out, plan.kind, plan.encoding.codec);
    plan.noAudio = o.noAudio;
    if (!plan.noAudio) {
        checkAudioSupported(o.out, plan.kind);
    }
    plan.out = o.out;
    plan.sheet = lowerAscii(o.sheet) == "none" ? std::string() : o.sheet.empty() ? defaultSheetPath(o.out, plan.kind) : o.sheet;
    // The sheet is a PNG picture: a name that says otherwise is refused rather than given PNG bytes.
    if (!plan.sheet.empty() && lowerAscii(utf8Of(pathOf(plan.sheet).extension())) != ".png") {
        throw CliError(kExitUsage, "--sheet " + plan.sheet + ": expected a .png file or none, found \"" +
                                       utf8Of(pathOf(plan.sheet).extension()) + "\"");
    }
    // A folder to write into must exist unless --mkdir (or the default output) asks for it: a
    // mistyped folder is reported rather than made.
    if (!o.mkdir && o.out != kDefaultOut) {
        const std::pair<const char*, std::string> targets[] = {
            {"--out", plan.writesFiles() ? o.out : std::string()}, {"--sheet", plan.sheet}};
        for (const auto& [option, target] : targets) {
            if (target.empty()) {
                continue;
            }
            fs::path folder = pathOf(target).parent_path();
            if (!pathOf(target).has_filename()) {
                folder = folder.parent_path();  // "frames/" is the folder "frames"
            }
            // A sheet inside the folder of frames is written with the frames, into the folder
            // the render makes.
            const fs::path outFolder = pathOf(o.out).lexically_normal();
            if (plan.kind == OutputKind::PngFolder && target != o.out &&
                (folder.lexically_normal() == outFolder || folder.lexically_normal() == outFolder.parent_path())) {
                continue;
            }
            std::error_code ec;
            if (!folder.empty() && !fs::is_directory(folder, ec)) {
                throw CliError(kExitOutput, "cannot write " + target + " (" + option + "): " + utf8Of(folder) +
                                                (fs::exists(folder, ec) ? " is not a folder" : " does not exist; create it or give --mkdir"));
            }
        }
    }

    plan.from = o.from;
    plan.to = o.to;
    plan.settings = o.settings;
    plan.mask = o.mask;
    plan.anim = o.anim;
    plan.noAnimation = lowerAscii(o.anim) == "none";
    plan.stretch = o.stretch;
    plan.module = o.module.empty() ? defaultModulePath() : o.module;
    plan.pool = poolRootFor(o.pool);
    plan.quiet = o.quiet;
    plan.verbose = o.verbose;
    return plan;
}

}  // namespace orvane::cli
