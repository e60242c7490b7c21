#include "orvane/render_plan.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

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

RenderPlan planRender(const RenderOptions& o)
{
    RenderPlan plan;
    const host::VideoFormat* format = findRenderFormat(o.format);
    if (format == nullptr) {
        throw CliError(kExitUsage, "--format " + o.format + ": expected pal, pal169, 1080i50, 1080i5994 or 2160i50");
    }
    plan.format = *format;
    if (!o.fieldOrder.empty()) {
        const std::string order = lowerAscii(o.fieldOrder);
        if (order != "tff" && order != "bff") {
            throw CliError(kExitUsage, "--field-order " + o.fieldOrder + ": expected tff or bff");
        }
        plan.format.topFieldFirst = order == "tff";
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
    checkOutputSupported(o.out, plan.kind);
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
