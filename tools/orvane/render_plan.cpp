#include "orvane/render_plan.hpp"

#include <filesystem>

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
    checkOutputSupported(o.out, plan.kind);
    plan.noAudio = o.noAudio;
    if (!plan.noAudio) {
        checkAudioSupported(o.out, plan.kind);
    }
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
