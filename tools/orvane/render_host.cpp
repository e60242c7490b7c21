#include "orvane/render_host.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <utility>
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

// A transparent clip of `frames` frames of width x height (the output's frame, which the
// operator fits without resampling) under kNoAnimationPath: the screen blend leaves every pixel
// under alpha 0 as it is.
void addTransparentClip(uint32_t frames, int width, int height)
{
    OpImage* image = host::newImage(width, height, OP_TYPE_PIXEL32);
    if (image == nullptr) {
        throw CliError(kExitRender, "out of memory");
    }
    for (int r = 0; r < image->height; ++r) {
        std::memset(host::rowPointer(image, r), 0, static_cast<size_t>(4) * image->width);
    }
    host::addMemoryClip(kNoAnimationPath, image, frames);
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
    animPath_ = poolPath;
}

void SheetMedia::wait()
{
    if (!animPath_) {
        return;
    }
    const std::string poolPath = std::move(*animPath_);
    animPath_.reset();
    std::string error;
    animFrame_ = host::decodeClipFrame(poolPath, animIndex_, &error);
    if (animFrame_ == nullptr) {
        host::hostLog(4, "contact sheet: animation frame " + std::to_string(animIndex_) + " of " + error);
    }
}

SheetMedia::~SheetMedia()
{
    if (animFrame_ != nullptr) {
        opFreeImage(animFrame_);
    }
    if (mask_ != nullptr) {
        opFreeImage(mask_);
    }
}

// ---- InputOpening ----------------------------------------------------------------------------

void InputOpening::start(const std::string& file, const std::string& tag, int frameWidth, int frameHeight,
                         std::function<void(const MediaInput&)> opened)
{
    wait();
    file_ = file;
    tag_ = tag;
    width_ = frameWidth;
    height_ = frameHeight;
    opened_ = std::move(opened);
    input_.reset();
    thread_ = std::jthread([this] {
        omp_set_num_threads(1);  // see primeFirstFields
        try {
            input_ = openMediaInput(file_, tag_, width_, height_);
            if (opened_) {
                opened_(*input_);
            }
        } catch (...) {
            // take() opens the file again alone and throws that open's error.
        }
    });
}

void InputOpening::wait()
{
    if (thread_.joinable()) {
        thread_.join();
    }
}

MediaInput InputOpening::take()
{
    wait();
    if (input_) {
        MediaInput input = std::move(*input_);
        input_.reset();
        return input;
    }
    return openMediaInput(file_, tag_, width_, height_);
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

RenderHost::RenderHost(const RenderPlan& given) : plan_(given)
{
    const RenderPlan& plan = plan_;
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
    // The inputs open beside the checks of the mask and the animation; their errors still come
    // after those of the checks (openInputs takes them in order).
    startInputs(plan);
    checkMedia(plan);
    setAnimationTiming(plan);
    openInputs(plan);
    listInputs(plan);
    primeFirstFields();
    if (animInfo_) {
        animFrameBytes_ = uint64_t{4} * static_cast<uint64_t>(std::max(animInfo_->width, 0)) *
                          static_cast<uint64_t>(std::max(animInfo_->height, 0));
    }

    // From here the host's messages go to stderr (all of them with --verbose, which also shows
    // those of the set-up).
    host::setLogSink(plan.quiet ? host::LogSink::Silent : host::LogSink::Stderr, plan.verbose ? 0 : 4);
    if (plan.verbose) {
        for (const host::LogRecord& r : host::logRecords()) {
            std::fprintf(stderr, "orvane: log level %d location %d %s: %s\n", r.level, r.location,
                         r.source.c_str(), r.message.c_str());
        }
    }
    if (!plan.quiet) {
        // The overlay weights the screen blend by the clip's alpha: a clip without one is
        // opaque and lies over the whole frame, which is rarely what was meant.
        if (animInfo_ && !animInfo_->alpha) {
            const std::string given = plan.anim.empty() ? animPath_ : plan.anim;
            std::fprintf(stderr, "orvane: warning: animation %s (%s) has no alpha channel: it is screened over the whole frame\n",
                         given.c_str(), animInfo_->pixelFormat.c_str());
        }
        if (!plan.formatNote.empty()) {
            std::fprintf(stderr, "orvane: %s\n", plan.formatNote.c_str());
        }
        for (const std::string& line : conversions_) {
            std::fprintf(stderr, "orvane: %s\n", line.c_str());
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
        addTransparentClip(plan.frames, plan.format.width, plan.format.frameHeight);
    }
    if (const auto problem = recordProblem(record_)) {
        throw CliError(kExitInput, "settings record: " + *problem);
    }
}

namespace {

// txOpenAnim on a thread of its own; the clip is closed unless taken.
class AnimOpening {
public:
    explicit AnimOpening(TxPrefs prefs)
        : future_(std::async(std::launch::async, [prefs] {
              omp_set_num_threads(1);  // see primeFirstFields
              return txOpenAnim(&prefs, 0);
          }))
    {
    }
    AnimOpening(const AnimOpening&) = delete;
    AnimOpening& operator=(const AnimOpening&) = delete;
    ~AnimOpening()
    {
        wait();
        if (anim_ != nullptr) {
            txCloseAnim(anim_, 0);
        }
    }
    // Until the open has ended (its messages are logged).
    void wait()
    {
        if (future_.valid()) {
            anim_ = future_.get();
        }
    }
    // The clip opened, or null; the caller's from then on.
    TxAnim* take()
    {
        wait();
        return std::exchange(anim_, nullptr);
    }

private:
    std::future<TxAnim*> future_;
    TxAnim* anim_ = nullptr;
};

}  // namespace

// Decodes the mask and opens the animation once here, so that a file the host cannot read is
// reported by name instead of as a failed open of the transition.
void RenderHost::checkMedia(const RenderPlan& plan)
{
    const bool wipe = record_.mode() == 1;
    if (wipe) {
        checkPoolReference(record_.maskPrefs(), "mask");
    }
    checkPoolReference(record_.animPrefs(), "animation");
    const TxPrefs animPrefs = record_.animPrefs();
    // The animation is opened beside the mask's decoding: its open probes the clip with a
    // decode of its first frame.
    AnimOpening opening(animPrefs);
    if (wipe) {
        host::clearLogs();
        const TxPrefs maskPrefs = record_.maskPrefs();
        OpImage* mask = txGetOpImage(&maskPrefs, OP_TYPE_GREY16, 1);
        if (mask == nullptr) {
            // Decoded again alone, so that the host's last message is the mask's own.
            opening.wait();
            waitForInputs();
            host::clearLogs();
            mask = txGetOpImage(&maskPrefs, OP_TYPE_GREY16, 1);
        }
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
    TxAnim* anim = opening.take();
    if (anim == nullptr) {
        // Opened again alone, so that the host's last message is the clip's own.
        waitForInputs();
        host::clearLogs();
        anim = txOpenAnim(&animPrefs, 0);
    }
    if (anim == nullptr) {
        const std::string given = plan.anim.empty() ? host::prefsPath(animPrefs).value_or("?") : plan.anim;
        throw CliError(kExitInput, "animation " + given + ": expected a clip the host can open, it cannot" + lastLog());
    }
    animPath_ = host::prefsPath(animPrefs).value_or("");
    animFrames_ = anim->frameCount;
    if (plan.framesFromAnimation) {
        // Without --duration the transition lasts as long as its animation, one animation
        // frame per video frame, so that the animation plays out.
        if (animFrames_ == 0 || static_cast<double>(animFrames_) >
                                    3600.0 * plan.format.rateNum / static_cast<double>(plan.format.rateDen)) {
            txCloseAnim(anim, 0);
            throw CliError(kExitInput, "animation " + animPath_ + ": its " + std::to_string(animFrames_) +
                                           " frames cannot give the transition's length; give --duration");
        }
        plan_.frames = animFrames_;
        session_->setDuration(plan_.duration());
    }
    // Its size and whether it has alpha (for the warning at the end of the set-up), as its open
    // found them.
    if (animPath_ != kNoAnimationPath) {
        animInfo_ = host::describeAnim(anim);
    }
    // The operator opens the same clip when the transition opens: it is handed this one
    // instead of opening the file again.
    if (!host::parkAnim(anim)) {
        txCloseAnim(anim, 0);
    }
}

void RenderHost::waitForInputs()
{
    fromOpening_.wait();
    toOpening_.wait();
}

void RenderHost::primeFirstFields()
{
    // The first output field is the outgoing clip's first field around the transition when
    // there are frames around, else the transition's first, which asks both inputs for field 0.
    // A reader keeps the picture it made last, so the render's own request is then served at
    // once (or waits for the decode under way instead of starting another).
    host::FieldSource* first[] = {fromBefore_ ? fromBefore_.get() : fromDuring_.get(), toDuring_.get()};
    for (host::FieldSource* source : first) {
        if (source != nullptr) {
            primers_.emplace_back([source] {
                // A team of one: a thread that starts an OpenMP team of its own and ends leaves
                // the runtime's pool threads behind, which hang the process's exit on Windows
                // (seen under wine); one field does not need more.
                omp_set_num_threads(1);
                if (OpImage* field = source->field(0)) {
                    host::deleteImage(field);
                }
            });
        }
    }
}

void RenderHost::finishPriming()
{
    for (std::jthread& primer : primers_) {
        if (primer.joinable()) {
            primer.join();
        }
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

namespace {

int64_t gcd64(int64_t a, int64_t b)
{
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a < 0 ? -a : a;
}

// "1080i50" and the field order when it is not the format's own.
std::string formatName(const host::VideoFormat& format)
{
    const host::VideoFormat* standard = findRenderFormat(format.name);
    const bool own = standard == nullptr || standard->topFieldFirst == format.topFieldFirst;
    return format.name + (own ? "" : format.topFieldFirst ? " tff" : " bff");
}

// One input's pictures against the output's fields: the map of the positions of a field source
// whose position 0 shows picture `first` (in pictures * den), and the conversion's description.
struct ClipClock {
    int64_t step = 1;  // pictures per output field = step / den
    int64_t den = 1;
    int64_t picturesPerFrame = 1;
    double picturesPerSecond = 0.0;

    ClipClock(const ClipTiming& clip, const host::VideoFormat& format)
    {
        picturesPerFrame = clip.interlaced() ? 2 : 1;
        // (picturesPerFrame * rateNum / rateDen) / (2 * formatNum / formatDen), reduced; rates
        // are bounded to 65535 / 65535 by the probe and the formats, so neither overflows.
        step = picturesPerFrame * clip.rateNum * static_cast<int64_t>(format.rateDen);
        den = 2 * static_cast<int64_t>(clip.rateDen) * format.rateNum;
        const int64_t g = gcd64(step, den);
        step /= g;
        den /= g;
        picturesPerSecond = static_cast<double>(picturesPerFrame) * clip.rateNum / clip.rateDen;
    }
    PictureMap at(int64_t start) const { return PictureMap{start, step, den}; }
    // Seconds into the clip of a map's position 0.
    double seconds(int64_t start) const { return static_cast<double>(start) / static_cast<double>(den) / picturesPerSecond; }
};

// The line that announces a clip's conversion, or "" when its pictures are the format's fields.
std::string conversionOf(const std::string& option, const std::string& file, const ClipTiming& clip,
                         const host::VideoFormat& format, const ClipClock& clock)
{
    const bool sameRate = static_cast<int64_t>(clip.rateNum) * format.rateDen == static_cast<int64_t>(format.rateNum) * clip.rateDen;
    const bool sameOrder = clip.interlaced() && (clip.scan == Scan::TopFirst) == format.topFieldFirst;
    const bool sameSize = clip.width == format.width && clip.height == format.frameHeight;
    std::string how;
    if (!clip.interlaced()) {
        how = clock.step == clock.den       ? "one field per frame"
              : 2 * clock.step == clock.den ? "both fields of a frame from one frame"
                                            : "each field from the frame nearest in time";
    } else if (sameRate && sameOrder) {
        if (sameSize) {
            return "";
        }
        how = "field for field";
    } else if (sameRate) {
        how = "fields in their order, each on the output's parity";
    } else {
        how = "each field from the clip's field nearest in time, on the output's parity";
    }
    if (clip.interlaced() && !sameSize) {
        how += ", each field scaled on its own to " + std::to_string(format.width) + "x" +
               std::to_string(format.frameHeight / 2);
    }
    return option + " " + file + ": " + clip.describe() + " → " + formatName(format) + ", " + how;
}

}  // namespace

namespace {

// The outgoing clip's spans: the frames around, then the transition's, from its tail (the
// transition ends where the clip ends, its last picture shown for as long as it lasts: a 25p
// clip's last frame fills both fields of the last output frame; a clip of fewer pictures than
// half the fields would then put the last field nearer a picture past the end, so there the
// last field shows the last picture), or from the in point.
struct FromSpans {
    PictureMap before, during;
    int64_t beforeStart = 0;
};
FromSpans fromSpans(const RenderPlan& plan, const MediaInput& input, const ClipClock& clock, uint64_t in)
{
    const uint32_t duration = plan.duration();
    const auto pictures = static_cast<int64_t>(input.pictures());
    const int64_t perFrame = clock.picturesPerFrame * clock.den;
    const int64_t endAligned = pictures * clock.den - static_cast<int64_t>(duration) * clock.step;
    const int64_t lastAligned = (pictures - 1) * clock.den - static_cast<int64_t>(duration - 1) * clock.step;
    const int64_t duringStart = plan.fromIn ? static_cast<int64_t>(in) * perFrame
                                            : 2 * clock.step >= clock.den ? endAligned : lastAligned;
    FromSpans spans;
    spans.beforeStart = duringStart - static_cast<int64_t>(plan.aroundFields()) * clock.step;
    spans.during = clock.at(duringStart);
    spans.before = clock.at(spans.beforeStart);
    return spans;
}

// Whether the outgoing clip has the pictures of its spans: from the first frame around to the
// transition's last.
bool fromFits(const FromSpans& spans, uint32_t duration, int64_t pictures)
{
    return spans.before.picture(0) >= 0 && spans.during.picture(duration - 1) < pictures;
}

// The incoming clip's span (the transition's fields and those after it) from its in point.
PictureMap toSpan(const ClipClock& clock, uint64_t in)
{
    return clock.at(static_cast<int64_t>(in) * clock.picturesPerFrame * clock.den);
}

using ClipSpans = std::vector<std::pair<PictureMap, uint32_t>>;  // as planClipFrames takes them

}  // namespace

// The frames each clip input is read for, planned on its opening's thread as soon as it is open
// when the transition's length is already known (given, not the animation's): the outgoing
// clip's first frames (from a key frame well before its tail) then decode beside the checks of
// the mask and the animation. openInputs plans the same again, which keeps the reading's
// place, and refuses the spans that do not fit, as without this.
void RenderHost::startInputs(const RenderPlan& plan)
{
    // Plans the clip's frames once it is open, where they can be planned now: `spansOf` gives
    // them from the clip's clock and in point, or nothing where they do not fit.
    const auto planOnOpen = [&plan](const std::optional<TimeText>& time, auto spansOf) {
        return [plan, time, spansOf](const MediaInput& input) {
            if (plan.framesFromAnimation || input.still) {
                return;
            }
            const uint64_t in = time ? framesAt(*time, input.timing.rateNum, input.timing.rateDen) : 0;
            if (time && in >= input.frames) {
                return;
            }
            if (const std::optional<ClipSpans> spans = spansOf(input, ClipClock(input.timing, plan.format), in)) {
                planClipFrames(input, *spans);
            }
        };
    };
    if (!plan.from.empty()) {
        fromOpening_.start(plan.from, "from", plan.format.width, plan.format.frameHeight,
                           planOnOpen(plan.fromIn,
                                      [plan](const MediaInput& input, const ClipClock& clock,
                                             uint64_t in) -> std::optional<ClipSpans> {
                                          const FromSpans spans = fromSpans(plan, input, clock, in);
                                          if (!fromFits(spans, plan.duration(), static_cast<int64_t>(input.pictures()))) {
                                              return std::nullopt;
                                          }
                                          return ClipSpans{{spans.before, plan.aroundFields()},
                                                           {spans.during, plan.duration()}};
                                      }));
    }
    if (!plan.to.empty()) {
        toOpening_.start(plan.to, "to", plan.format.width, plan.format.frameHeight,
                         planOnOpen(plan.toIn,
                                    [plan](const MediaInput& input, const ClipClock& clock,
                                           uint64_t in) -> std::optional<ClipSpans> {
                                        const uint32_t count = plan.duration() + plan.aroundFields();
                                        const PictureMap map = toSpan(clock, in);
                                        if (map.picture(count - 1) >= static_cast<int64_t>(input.pictures())) {
                                            return std::nullopt;
                                        }
                                        return ClipSpans{{map, count}};
                                    }));
    }
}

// The output is `around` frames of the outgoing clip, the transition (the outgoing clip from its
// in point, the incoming clip from its in point), then `around` frames of the incoming clip.
// Without an in point the transition ends at the outgoing clip's last frame and starts at the
// incoming clip's first. Each clip is counted in its own frames and shown on the output's
// fields by its clock.
void RenderHost::openInputs(const RenderPlan& plan)
{
    const bool tff = plan.topFieldFirst();
    const uint32_t duration = plan.duration();
    const uint32_t aroundFields = plan.aroundFields();
    const double fps = static_cast<double>(plan.format.rateNum) / plan.format.rateDen;
    // What a clip must cover, for the messages: "the transition's 4 frames at pal and 2 frames
    // before it".
    auto spanText = [&](const char* side) {
        return "the transition's " + std::to_string(plan.frames) + " frames at " + formatName(plan.format) +
               (plan.around > 0 ? " and " + std::to_string(plan.around) + " frames " + side + " it" : std::string());
    };
    const std::string shape = spanText("before");
    const std::string shapeTo = spanText("after");
    // Beyond this many frames the clocks' sums could overflow; no real clip comes near it.
    auto checkLength = [this](const MediaInput& input, const std::string& option, const std::string& file) {
        if (!input.still) {
            clipInputs_.push_back(input);
        }
        if (!input.still && input.frames > 100000000u) {
            throw CliError(kExitInput, option + " " + file + ": " + std::to_string(input.frames) +
                                           " frames, expected at most 100000000");
        }
    };
    // An in point past the clip's end (which also keeps the clocks' sums small).
    auto refuseInPastEnd = [](const std::optional<TimeText>& time, uint64_t in, const MediaInput& input,
                              const std::string& file) {
        if (time && in >= input.frames) {
            throw CliError(kExitInput, time->option + " " + time->text + ": " + file + " has " +
                                           std::to_string(input.frames) + " frames, expected an in point before its end (frame " +
                                           std::to_string(in) + " asked for)");
        }
    };
    auto refuseStill = [](const std::optional<TimeText>& in, const std::string& file) {
        if (in) {
            throw CliError(kExitUsage, in->option + " " + in->text + ": " + file + " is a still, which has no in point");
        }
    };

    // The outgoing clip.
    if (plan.from.empty()) {
        // The built-in clip starts at its field 0 and has no end.
        const uint64_t in = plan.fromIn ? framesAt(*plan.fromIn, plan.format.rateNum, plan.format.rateDen) : plan.around;
        if (in < plan.around) {
            throw CliError(kExitUsage, plan.fromIn->option + " " + plan.fromIn->text + ": the built-in clip A starts at frame 0; " +
                                           shape + " need an in point of at least " + std::to_string(plan.around));
        }
        if (in > 86400u * 120u) {
            throw CliError(kExitUsage, plan.fromIn->option + " " + plan.fromIn->text + ": expected at most 24 hours");
        }
        const uint32_t offset = static_cast<uint32_t>(2 * in);
        fromDuring_ = makeBuiltinSource(BuiltinClip::A, offset, tff);
        fromBefore_ = aroundFields > 0 ? makeBuiltinSource(BuiltinClip::A, offset - aroundFields, tff) : nullptr;
        timeline_.from.startSeconds = static_cast<double>(offset - aroundFields) / (2.0 * fps);
    } else {
        MediaInput input = fromOpening_.take();
        checkLength(input, "--from", plan.from);
        if (input.still) {
            refuseStill(plan.fromIn, plan.from);
            fromDuring_ = makeMediaSource(input, PictureMap{}, tff);
            fromBefore_ = aroundFields > 0 ? fromDuring_ : nullptr;
        } else {
            const ClipClock clock(input.timing, plan.format);
            const auto pictures = static_cast<int64_t>(input.pictures());
            const int64_t perFrame = clock.picturesPerFrame * clock.den;
            const std::string clipShape = " (" + shape + ", from a " + input.timing.describe() + " clip)";
            const uint64_t in = plan.fromIn ? framesAt(*plan.fromIn, input.timing.rateNum, input.timing.rateDen) : 0;
            refuseInPastEnd(plan.fromIn, in, input, plan.from);
            const FromSpans spans = fromSpans(plan, input, clock, in);
            const int64_t beforeStart = spans.beforeStart;
            const PictureMap& during = spans.during;
            const PictureMap& before = spans.before;
            if (before.picture(0) < 0 && plan.fromIn) {
                // The least in point whose first frame around is picture 0 or later.
                const int64_t twice = 2 * static_cast<int64_t>(aroundFields) * clock.step - clock.den;
                const int64_t least = twice < 0 ? 0 : twice / (2 * perFrame) + 1;
                throw CliError(kExitInput, plan.fromIn->option + " " + plan.fromIn->text + ": " + plan.from +
                                               " has too few frames before it: expected an in point of at least " +
                                               std::to_string(least) + clipShape);
            }
            const int64_t last = during.picture(duration - 1);
            if (!fromFits(spans, duration, pictures)) {
                // Counted from frame 0: all of the span from the tail, or up to the in point's end.
                const int64_t lastNeeded = plan.fromIn ? last : clock.at(0).picture(aroundFields + duration - 1);
                throw CliError(kExitInput, "--from " + plan.from + ": expected at least " +
                                               std::to_string(lastNeeded / clock.picturesPerFrame + 1) + " frames" +
                                               (plan.fromIn ? " (its in point " + std::to_string(in) + ", " : " (") +
                                               clipShape.substr(2) + ", found " + std::to_string(input.frames));
            }
            fromDuring_ = makeMediaSource(input, during, tff, progress_);
            fromBefore_ = aroundFields > 0 ? makeMediaSource(input, before, tff) : nullptr;
            planClipFrames(input, {{before, aroundFields}, {during, duration}});
            timeline_.from.startSeconds = clock.seconds(beforeStart);
            if (std::string line = conversionOf("--from", plan.from, input.timing, plan.format, clock); !line.empty()) {
                conversions_.push_back(std::move(line));
            }
        }
    }

    // The incoming clip.
    if (plan.to.empty()) {
        const uint64_t in = plan.toIn ? framesAt(*plan.toIn, plan.format.rateNum, plan.format.rateDen) : 0;
        if (in > 86400u * 120u) {
            throw CliError(kExitUsage, plan.toIn->option + " " + plan.toIn->text + ": expected at most 24 hours");
        }
        toDuring_ = makeBuiltinSource(BuiltinClip::B, static_cast<uint32_t>(2 * in), tff);
        timeline_.to.startSeconds = static_cast<double>(in) / fps;
    } else {
        MediaInput input = toOpening_.take();
        checkLength(input, "--to", plan.to);
        if (input.still) {
            refuseStill(plan.toIn, plan.to);
            toDuring_ = makeMediaSource(input, PictureMap{}, tff);
        } else {
            const ClipClock clock(input.timing, plan.format);
            const uint64_t in = plan.toIn ? framesAt(*plan.toIn, input.timing.rateNum, input.timing.rateDen) : 0;
            refuseInPastEnd(plan.toIn, in, input, plan.to);
            const int64_t start = static_cast<int64_t>(in) * clock.picturesPerFrame * clock.den;
            const PictureMap map = toSpan(clock, in);
            const int64_t last = map.picture(duration + aroundFields - 1);
            if (last >= static_cast<int64_t>(input.pictures())) {
                throw CliError(kExitInput, "--to " + plan.to + ": expected at least " +
                                               std::to_string(last / clock.picturesPerFrame + 1) + " frames" +
                                               (plan.toIn ? " from frame 0 (its in point " + std::to_string(in) + ", " : " (") +
                                               shapeTo + ", from a " + input.timing.describe() + " clip), found " +
                                               std::to_string(input.frames));
            }
            toDuring_ = makeMediaSource(input, map, tff, progress_);
            planClipFrames(input, {{map, duration + aroundFields}});
            timeline_.to.startSeconds = clock.seconds(start);
            if (std::string line = conversionOf("--to", plan.to, input.timing, plan.format, clock); !line.empty()) {
                conversions_.push_back(std::move(line));
            }
        }
    }
    host::setFieldSource(0, fromDuring_);
    host::setFieldSource(1, toDuring_);
}

void RenderHost::setClipCacheFrames(size_t frames)
{
    for (const MediaInput& input : clipInputs_) {
        orvane::cli::setClipCacheFrames(input, frames);
    }
}

uint64_t RenderHost::clipFramesTaken() const
{
    uint64_t taken = 0;
    for (const MediaInput& input : clipInputs_) {
        taken += orvane::cli::clipFramesTaken(input);
    }
    return taken;
}

}  // namespace orvane::cli
