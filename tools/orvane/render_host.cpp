#include "orvane/render_host.hpp"

#include <omp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "orvanehost/pool.hpp"
#include "host/oplibcommon.h"
#include "host/txlib.h"
#include "orvane/clips.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/interrupt.hpp"
#include "orvane/media_source.hpp"
#include "orvane/module_path.hpp"
#include "orvane/paths.hpp"
#include "orvane/pool_media.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

// ": " and the last message the host logged, or nothing.
std::string lastLog()
{
    const auto records = host::logRecords();
    return records.empty() ? std::string() : ": " + records.back().message;
}

// A transparent clip of `frames` frames under kNoAnimationPath: the screen blend leaves every
// pixel under alpha 0 as it is.
void addTransparentClip(uint32_t frames)
{
    std::vector<OpImage*> clear;
    for (uint32_t i = 0; i < frames; ++i) {
        OpImage* image = host::newImage(16, 9, OP_TYPE_PIXEL32);
        if (image == nullptr) {
            for (OpImage* made : clear) {
                host::deleteImage(made);
            }
            throw CliError(kExitRender, "out of memory");
        }
        for (int r = 0; r < image->height; ++r) {
            std::memset(host::rowPointer(image, r), 0, static_cast<size_t>(4) * image->width);
        }
        clear.push_back(image);
    }
    host::addMemoryClip(kNoAnimationPath, std::move(clear));
}

}  // namespace

// ---- SheetMedia ------------------------------------------------------------------------------

void SheetMedia::startAnimationFrame(const std::string& poolPath, uint32_t frameCount)
{
    wait();
    if (frameCount == 0) {
        return;
    }
    animIndex_ = frameCount / 2;
    decoder_ = std::thread([this, poolPath] {
        std::string error;
        animFrame_ = host::decodeClipFrame(poolPath, animIndex_, &error);
        if (animFrame_ == nullptr) {
            host::hostLog(4, "contact sheet: animation frame " + std::to_string(animIndex_) + " of " + error);
        }
    });
}

void SheetMedia::wait()
{
    if (decoder_.joinable()) {
        decoder_.join();
    }
}

SheetMedia::~SheetMedia()
{
    wait();
    if (animFrame_ != nullptr) {
        opFreeImage(animFrame_);
    }
    if (mask_ != nullptr) {
        opFreeImage(mask_);
    }
}

// ---- RenderHost ------------------------------------------------------------------------------

RenderHost::HostScope::~HostScope()
{
    host::setFieldSink(nullptr);
    host::setFieldSource(0, nullptr);
    host::setFieldSource(1, nullptr);
    host::closeParkedAnims();
    host::clearMounts();
    host::clearMemoryPool();
}

RenderHost::RenderHost(const RenderPlan& plan)
{
    if (plan.threads) {
        omp_set_num_threads(*plan.threads);
    }
    av_log_set_level(plan.verbose ? AV_LOG_INFO : plan.quiet ? AV_LOG_QUIET : AV_LOG_ERROR);
    host::resetHost();
    // resetHost turns the call record and the 0xCD fill of new images back on; a render keeps
    // neither (see main).
    host::setCallRecording(false);
    host::setFillNewImages(false);
    // From here Ctrl-C raises the host's abort flag instead of ending the process.
    installInterruptHandler();
    host::setLogSink(host::LogSink::Capture);
    module_ = loadCheckedModule(plan.module);
    usePoolRoot(plan.pool);
    host::setFieldGeometry(plan.format.width, plan.format.frameHeight / 2, plan.format.aspect);
    host::setTopFieldFirst(plan.topFieldFirst());

    makeRecord(plan);
    checkMedia(plan);
    setAnimationTiming(plan);
    openInputs(plan);
    listInputs(plan);

    // From here the host's messages go to stderr (all of them with --verbose, which also shows
    // those of the set-up).
    host::setLogSink(plan.quiet ? host::LogSink::Silent : host::LogSink::Stderr, plan.verbose ? 0 : 4);
    if (plan.verbose) {
        for (const host::LogRecord& r : host::logRecords()) {
            std::fprintf(stderr, "orvane: log level %d location %d %s: %s\n", r.level, r.location,
                         r.source.c_str(), r.message.c_str());
        }
    }
}

RenderHost::~RenderHost() = default;

// The record to render with: the stored one or the operator's defaults, edited as the plan says,
// with the values the operator can render.
void RenderHost::makeRecord(const RenderPlan& plan)
{
    session_.emplace(*module_, record_.data(), plan.duration());
    std::string error;
    if (!plan.settings.empty()) {
        std::optional<SettingsRecord> stored = readSettingsFile(pathOf(plan.settings), error);
        if (!stored) {
            throw CliError(kExitInput, "--settings " + error);
        }
        record_ = *stored;
    } else {
        // Command 4 with a sub-command that shows nothing: the operator fills in its defaults.
        session_->settingsUi(2);
        if (!record_.initialised()) {
            throw CliError(kExitModule, module_->path() + ": the operator did not initialise the settings record");
        }
    }
    // The plan's mode and softness are checked already: these edits cannot fail.
    if (!plan.mode.empty() && !setMode(record_, plan.mode, error)) {
        throw CliError(kExitUsage, error);
    }
    if (plan.softness && !setSoftness(record_, *plan.softness, error)) {
        throw CliError(kExitUsage, error);
    }
    // --mask and --anim take a pool path, a file or a pool medium's short name (pool_media.hpp).
    if (!plan.mask.empty() &&
        !setMaskPath(record_, poolPathFor(resolvePoolMedium(plan.mask, PoolKind::Masks, "--mask"), "imagepool", "mask"),
                     error)) {
        throw CliError(kExitInput, "--mask " + plan.mask + ": the pool path is too long");
    }
    if (plan.noAnimation) {
        // kNoAnimationPath is a pool path that fits: this edit cannot fail either.
        setAnimPath(record_, "none", error);
    } else if (!plan.anim.empty() &&
               !setAnimPath(record_, poolPathFor(resolvePoolMedium(plan.anim, PoolKind::Anims, "--anim"), "animpool", "anim"),
                            error)) {
        throw CliError(kExitInput, "--anim " + plan.anim + ": the pool path is too long");
    }
    // "No animation", given here or stored by `settings --save --anim none`: a transparent clip
    // under the path the record names.
    if (host::prefsPath(record_.animPrefs()) == std::optional<std::string>(kNoAnimationPath)) {
        addTransparentClip(plan.frames);
    }
    if (const auto problem = recordProblem(record_)) {
        throw CliError(kExitInput, "settings record: " + *problem);
    }
}

// Decodes the mask and opens the animation once here, so that a file the host cannot read is
// reported by name instead of as a failed open of the transition.
void RenderHost::checkMedia(const RenderPlan& plan)
{
    const bool wipe = record_.mode() == 1;
    if (wipe) {
        checkPoolReference(record_.maskPrefs(), "mask");
    }
    checkPoolReference(record_.animPrefs(), "animation");
    if (wipe) {
        host::clearLogs();
        const TxPrefs maskPrefs = record_.maskPrefs();
        OpImage* mask = txGetOpImage(&maskPrefs, OP_TYPE_GREY16, 1);
        if (mask == nullptr) {
            const std::string given = plan.mask.empty() ? host::prefsPath(maskPrefs).value_or("?") : plan.mask;
            throw CliError(kExitInput, "mask " + given + ": expected an image the host can decode, it cannot" + lastLog());
        }
        // The operator asks for the same image when the transition opens: the pool hands it
        // this one (a copy per request) instead of decoding the file again.
        host::addMemoryStill(*host::prefsPath(maskPrefs), mask);
        if (plan.writesSheet()) {
            sheetMedia_.setMask(txGetOpImage(&maskPrefs, OP_TYPE_GREY16, 1));
        }
    }
    host::clearLogs();
    const TxPrefs animPrefs = record_.animPrefs();
    TxAnim* anim = txOpenAnim(&animPrefs, 0);
    if (anim == nullptr) {
        const std::string given = plan.anim.empty() ? host::prefsPath(animPrefs).value_or("?") : plan.anim;
        throw CliError(kExitInput, "animation " + given + ": expected a clip the host can open, it cannot" + lastLog());
    }
    animPath_ = host::prefsPath(animPrefs).value_or("");
    animFrames_ = anim->frameCount;
    // The overlay weights the screen blend by the clip's alpha: a clip without one is opaque
    // and lies over the whole frame, which is rarely what was meant.
    if (!plan.quiet && animPath_ != kNoAnimationPath) {
        const auto info = host::probePoolMedium(animPath_, nullptr, false);
        if (info && !info->alpha) {
            const std::string given = plan.anim.empty() ? animPath_ : plan.anim;
            std::fprintf(stderr, "orvane: warning: animation %s (%s) has no alpha channel: it is screened over the whole frame\n",
                         given.c_str(), info->pixelFormat.c_str());
        }
    }
    // The operator opens the same clip when the transition opens: it is handed this one
    // instead of opening the file again.
    if (!host::parkAnim(anim)) {
        txCloseAnim(anim, 0);
    }
}

void RenderHost::listInputs(const RenderPlan& plan)
{
    const std::pair<const std::string*, const char*> given[] = {
        {&plan.from, "the --from input"}, {&plan.to, "the --to input"}, {&plan.settings, "the --settings file"}};
    for (const auto& [file, what] : given) {
        if (!file->empty()) {
            // A clip may be given by its pool path: then it is the file that path resolves to.
            const bool poolPath = file->rfind("/imagepool/", 0) == 0 || file->rfind("/animpool/", 0) == 0;
            const auto poolFile = poolPath ? host::resolvePoolFile(*file) : std::nullopt;
            inputs_.push_back({what, poolFile ? *poolFile : pathOf(*file)});
        }
    }
    const std::pair<TxPrefs, const char*> references[] = {{record_.maskPrefs(), "the mask"},
                                                          {record_.animPrefs(), "the animation clip"}};
    for (const auto& [prefs, what] : references) {
        const auto path = host::prefsPath(prefs);
        if (!path || *path == kNoAnimationPath) {
            continue;
        }
        if (const auto file = host::resolvePoolFile(*path)) {
            inputs_.push_back({what, *file});
        }
    }
}

void RenderHost::setAnimationTiming(const RenderPlan& plan)
{
    // The animation timing option in the module's timing record; the operator reads it at
    // every render. A module without the record renders at its own pace unless --stretch asks.
    if (std::string timingError;
        !module_->setAnimationTiming(plan.stretch ? OPE_TIMING_SPREAD : OPE_TIMING_PER_FRAME, timingError) &&
        plan.stretch) {
        throw CliError(kExitModule, module_->path() + ": the module publishes no animation timing record for --stretch");
    }
}

// The transition overlaps the end of the outgoing clip and the start of the incoming one:
// `around` frames of the outgoing clip come first, then the transition (outgoing frames
// around.., incoming frames 0..), then incoming frames after the transition.
void RenderHost::openInputs(const RenderPlan& plan)
{
    const bool tff = plan.topFieldFirst();
    auto openInput = [&](const std::string& file, BuiltinClip clip, const char* tag, uint32_t offset,
                         uint32_t needFrames) -> std::shared_ptr<host::FieldSource> {
        if (file.empty()) {
            return makeBuiltinSource(clip, offset, tff);
        }
        MediaInput input = openMediaInput(file, tag, plan.format.width, plan.format.frameHeight, tff, offset);
        if (input.frames < needFrames) {
            throw CliError(kExitInput, "--" + std::string(tag) + " " + file + ": expected at least " +
                                           std::to_string(needFrames) + " frames (transition " + std::to_string(plan.frames) +
                                           " + frames around " + std::to_string(plan.around) + "), found " +
                                           std::to_string(input.frames));
        }
        return input.source;
    };
    const uint32_t around = plan.around;
    const uint32_t frames = plan.frames;
    fromDuring_ = openInput(plan.from, BuiltinClip::A, "from", plan.aroundFields(), around + frames);
    toDuring_ = openInput(plan.to, BuiltinClip::B, "to", 0, frames + around);
    fromBefore_ = around > 0 ? openInput(plan.from, BuiltinClip::A, "from", 0, around + frames) : nullptr;
    host::setFieldSource(0, fromDuring_);
    host::setFieldSource(1, toDuring_);
}

}  // namespace orvane::cli
