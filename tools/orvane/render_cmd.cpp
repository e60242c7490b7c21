#include "orvane/render_cmd.hpp"

#include <omp.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "host/oplibcommon.h"
#include "orvanehost/operator_module.hpp"
#include "host/txlib.h"
#include "orvane/clips.hpp"
#include "orvane/contact_sheet.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/media_source.hpp"
#include "orvane/module_path.hpp"
#include "orvane/output.hpp"
#include "orvane/progress.hpp"
#include "orvane/settings_record.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int)
{
    interrupted = 1;
    host::setAbort(true);
}

SettingsRecord readSettings(const std::string& path)
{
    std::string error;
    std::optional<SettingsRecord> record = readSettingsFile(path, error);
    if (!record) {
        throw CliError(kExitInput, "--settings " + error);
    }
    return *record;
}

// Checks that a reference of the record names a medium the pool has.
void checkReference(const SettingsRecord& record, size_t offset, const char* what)
{
    std::string error;
    const auto path = host::prefsPath(record.prefs(offset), &error);
    if (!path) {
        throw CliError(kExitInput, std::string(what) + " reference: " + error);
    }
    if (*path == kNoAnimationPath) {
        return;
    }
    const auto file = host::resolvePoolFile(*path, &error);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) {
        throw CliError(kExitInput, std::string(what) + " " + *path + ": expected a medium in the pool " +
                                       host::poolRoot().string() + ", found " +
                                       (file ? "no file " + file->string() : error));
    }
}

// Assembles delivered fields into frames and hands each finished frame on.
class FrameAssembler {
public:
    FrameAssembler(FrameWriter& writer, ContactSheet& sheet, int width, int height, bool tff)
        : writer_(writer), sheet_(sheet), frame_(width, height), tff_(tff)
    {
    }
    // Takes field number `index` of the output (counted from 0).
    bool put(const OpImage& field, uint64_t index)
    {
        if (!putField(frame_, field, frameParityOf(static_cast<uint32_t>(index & 1u), tff_))) {
            return false;
        }
        if ((index & 1u) != 0) {
            writer_.write(frame_);
            sheet_.add(frames_, frame_);
            ++frames_;
        }
        return true;
    }
    uint32_t frames() const { return frames_; }

private:
    FrameWriter& writer_;
    ContactSheet& sheet_;
    Frame frame_;
    bool tff_;
    uint32_t frames_ = 0;
};

// Everything the host holds for this render is given back on every path.
struct HostScope {
    ~HostScope()
    {
        host::setFieldSink(nullptr);
        host::setFieldSource(0, nullptr);
        host::setFieldSource(1, nullptr);
        host::closeParkedAnims();
        host::clearMounts();
        host::clearMemoryPool();
    }
};

// Closes the instance if it was opened, whatever happens in between.
struct OpenInstance {
    host::OperatorSession* session = nullptr;
    ~OpenInstance()
    {
        if (session != nullptr) {
            session->close();
        }
    }
};

std::string fieldOrderName(bool tff) { return tff ? "tff" : "bff"; }

// What the contact sheet shows besides the frames, made before the sheet is needed: the mask
// (a copy of the one the checks decoded), and the middle frame of the animation clip, decoded on
// a thread of its own while the transition renders. Everything is given back on every path
// (the thread joined first).
struct SheetExtras {
    OpImage* mask = nullptr;
    OpImage* animFrame = nullptr;
    uint32_t animIndex = 0;
    std::thread decoder;

    void startAnimationFrame(const TxPrefs& prefs)
    {
        // The clip is closed as soon as its frame is out: its decoder's memory is not held
        // through the render.
        decoder = std::thread([this, prefs] {
            TxAnim* anim = txOpenAnim(&prefs, 0);
            if (anim == nullptr) {
                return;
            }
            if (anim->frameCount > 0) {
                animIndex = anim->frameCount / 2;
                animFrame = txGetAnimImage(anim, 1, animIndex, 4);
            }
            txCloseAnim(anim, 0);
        });
    }
    void wait()
    {
        if (decoder.joinable()) {
            decoder.join();
        }
    }
    ~SheetExtras()
    {
        wait();
        if (animFrame != nullptr) {
            opFreeImage(animFrame);
        }
        if (mask != nullptr) {
            opFreeImage(mask);
        }
    }
};

}  // namespace

void installInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void runRender(const RenderOptions& o)
{
    // ---- Values ------------------------------------------------------------------------
    // The host's formats, and one the CLI adds for timing large frames against peers.
    static const host::VideoFormat k2160i50{"2160i50", 3840, 2160, 25, 1, true, 1000};
    const host::VideoFormat* found = o.format == k2160i50.name ? &k2160i50 : host::findVideoFormat(o.format);
    if (found == nullptr) {
        throw CliError(kExitUsage, "--format " + o.format + ": expected pal, pal169, 1080i50, 1080i5994 or 2160i50");
    }
    host::VideoFormat format = *found;
    if (!o.fieldOrder.empty()) {
        if (o.fieldOrder != "tff" && o.fieldOrder != "bff") {
            throw CliError(kExitUsage, "--field-order " + o.fieldOrder + ": expected tff or bff");
        }
        format.topFieldFirst = o.fieldOrder == "tff";
    }
    const bool tff = format.topFieldFirst;
    const uint32_t frames = parseDurationFrames(o.duration, format.rateNum, format.rateDen);
    const uint32_t duration = 2 * frames;
    std::optional<uint32_t> mode;
    if (!o.mode.empty()) {
        if (o.mode != "crossfade" && o.mode != "wipe") {
            throw CliError(kExitUsage, "--mode " + o.mode + ": expected crossfade or wipe");
        }
        mode = o.mode == "crossfade" ? 0u : 1u;
    }
    std::optional<int> softness;
    if (!o.softness.empty()) {
        softness = parseBoundedInt("--softness", o.softness, 0, 100);
    }
    const uint32_t around = static_cast<uint32_t>(parseBoundedInt("--frames-around", o.framesAround, 0, 10000));
    if (!o.threads.empty()) {
        omp_set_num_threads(parseBoundedInt("--threads", o.threads, 1, 1024));
    }
    const OutputKind kind = outputKindOf(o.out);
    const std::string sheetPath =
        !o.sheet.empty() ? o.sheet
        : kind == OutputKind::PngFolder ? (fs::path(o.out) / "contact-sheet.png").string()
                                        : (fs::path(o.out).parent_path() / "contact-sheet.png").string();

    // ---- Host and module ---------------------------------------------------------------
    av_log_set_level(o.verbose ? AV_LOG_INFO : o.quiet ? AV_LOG_QUIET : AV_LOG_ERROR);
    host::resetHost();
    // resetHost turns the call record and the 0xCD fill of new images back on; a render keeps
    // neither (see main).
    host::setCallRecording(false);
    host::setFillNewImages(false);
    // From here Ctrl-C raises the host's abort flag instead of ending the process.
    installInterruptHandler();
    host::setLogSink(host::LogSink::Capture);
    const auto module = loadModule(o.module);
    const host::OperatorDescriptor& descriptor = module->descriptor();
    if (descriptor.settingsSize != kSettingsRecordSize) {
        throw CliError(kExitModule, module->path() + ": expected a " + std::to_string(kSettingsRecordSize) +
                                        "-byte settings record, the module publishes " +
                                        std::to_string(descriptor.settingsSize));
    }
    HostScope hostScope;
    SheetExtras extras;
    const std::string pool = !o.pool.empty() ? o.pool
                             : !host::defaultPoolRoot().empty() ? host::defaultPoolRoot().string()
                                                                : defaultPoolPath();
    std::string error;
    if (!host::setPoolRoot(pool, &error)) {
        throw CliError(kExitInput, "--pool " + pool + ": expected an existing folder: " + error);
    }
    host::setFieldGeometry(format.width, format.frameHeight / 2, format.aspect);
    host::setTopFieldFirst(tff);

    // ---- Settings record ---------------------------------------------------------------
    SettingsRecord record;
    host::OperatorSession session(*module, record.data(), duration);
    if (!o.settings.empty()) {
        record = readSettings(o.settings);
    } else {
        // Command 4 with a sub-command that shows nothing: the operator fills in its defaults.
        session.settingsUi(2);
        if (!record.initialised()) {
            throw CliError(kExitModule, module->path() + ": the operator did not initialise the settings record");
        }
    }
    if (mode) {
        record.setWord(kOffsetMode, *mode);
    }
    if (softness) {
        record.setWord(kOffsetSoftness, static_cast<uint32_t>(*softness));
    }
    if (!o.mask.empty()) {
        const auto prefs = host::makePrefs(poolPathFor(o.mask, "imagepool", "mask"));
        if (!prefs) {
            throw CliError(kExitInput, "--mask " + o.mask + ": the pool path is too long");
        }
        record.setPrefs(kOffsetMaskPrefs, *prefs);
    }
    if (o.anim == "none") {
        // A transparent clip: the screen blend leaves every pixel under alpha 0 as it is.
        std::vector<OpImage*> clear;
        for (uint32_t i = 0; i < frames; ++i) {
            OpImage* image = host::newImage(16, 9, OP_TYPE_PIXEL32);
            if (image == nullptr) {
                throw CliError(kExitRender, "out of memory");
            }
            for (int r = 0; r < image->height; ++r) {
                std::memset(host::rowPointer(image, r), 0, static_cast<size_t>(4) * image->width);
            }
            clear.push_back(image);
        }
        host::addMemoryClip(kNoAnimationPath, std::move(clear));
        record.setPrefs(kOffsetAnimPrefs, *host::makePrefs(kNoAnimationPath));
    } else if (!o.anim.empty()) {
        const auto prefs = host::makePrefs(poolPathFor(o.anim, "animpool", "anim"));
        if (!prefs) {
            throw CliError(kExitInput, "--anim " + o.anim + ": the pool path is too long");
        }
        record.setPrefs(kOffsetAnimPrefs, *prefs);
    }
    if (record.word(kOffsetMode) > 1) {
        throw CliError(kExitInput, "settings record: expected mode 0 (crossfade) or 1 (wipe), found " +
                                       std::to_string(record.word(kOffsetMode)));
    }
    const auto recordSoftness = static_cast<int32_t>(record.word(kOffsetSoftness));
    if (recordSoftness < 0 || recordSoftness > 100) {
        throw CliError(kExitInput, "settings record: expected softness 0..100, found " + std::to_string(recordSoftness));
    }
    if (record.word(kOffsetMode) == 1) {
        checkReference(record, kOffsetMaskPrefs, "mask");
    }
    checkReference(record, kOffsetAnimPrefs, "animation");
    // Decode the mask and open the animation once here, so that a file the host cannot read is
    // reported by name instead of as a failed open of the transition.
    auto lastLog = []() {
        const auto records = host::logRecords();
        return records.empty() ? std::string() : ": " + records.back().message;
    };
    if (record.word(kOffsetMode) == 1) {
        host::clearLogs();
        const TxPrefs maskPrefs = record.prefs(kOffsetMaskPrefs);
        OpImage* mask = txGetOpImage(&maskPrefs, OP_TYPE_GREY16, 1);
        if (mask == nullptr) {
            const std::string given = o.mask.empty() ? host::prefsPath(maskPrefs).value_or("?") : o.mask;
            throw CliError(kExitInput, "mask " + given + ": expected an image the host can decode, it cannot" + lastLog());
        }
        // The operator asks for the same image when the transition opens: the pool hands it
        // this one (a copy per request) instead of decoding the file again.
        host::addMemoryStill(*host::prefsPath(maskPrefs), mask);
        if (kind != OutputKind::Null) {
            extras.mask = txGetOpImage(&maskPrefs, OP_TYPE_GREY16, 1);
        }
    }
    {
        host::clearLogs();
        const TxPrefs animPrefs = record.prefs(kOffsetAnimPrefs);
        TxAnim* anim = txOpenAnim(&animPrefs, 0);
        if (anim == nullptr) {
            const std::string given = o.anim.empty() ? host::prefsPath(animPrefs).value_or("?") : o.anim;
            throw CliError(kExitInput, "animation " + given + ": expected a clip the host can open, it cannot" + lastLog());
        }
        // The operator opens the same clip when the transition opens: it is handed this one
        // instead of opening the file again.
        if (!host::parkAnim(anim)) {
            txCloseAnim(anim, 0);
        }
    }

    // The animation timing option in the module's timing record; the operator reads it at
    // every render. A module without the record renders at its own pace unless --stretch asks.
    if (std::string timingError;
        !module->setAnimationTiming(o.stretch ? OPE_TIMING_SPREAD : OPE_TIMING_PER_FRAME, timingError) &&
        o.stretch) {
        throw CliError(kExitModule, module->path() + ": the module publishes no animation timing record for --stretch");
    }

    // ---- Inputs ------------------------------------------------------------------------
    // The transition overlaps the end of the outgoing clip and the start of the incoming one:
    // `around` frames of the outgoing clip come first, then the transition (outgoing frames
    // around.., incoming frames 0..), then incoming frames after the transition.
    const uint32_t aroundFields = 2 * around;
    std::shared_ptr<host::FieldSource> fromBefore;
    std::shared_ptr<host::FieldSource> fromDuring;
    std::shared_ptr<host::FieldSource> toDuring;
    auto openInput = [&](const std::string& file, BuiltinClip clip, const char* tag, uint32_t offset,
                         uint32_t needFrames) -> std::shared_ptr<host::FieldSource> {
        if (file.empty()) {
            return makeBuiltinSource(clip, offset, tff);
        }
        MediaInput input = openMediaInput(file, tag, format.width, format.frameHeight, tff, offset);
        if (input.frames < needFrames) {
            throw CliError(kExitInput, "--" + std::string(tag) + " " + file + ": expected at least " +
                                           std::to_string(needFrames) + " frames (transition " + std::to_string(frames) +
                                           " + frames around " + std::to_string(around) + "), found " +
                                           std::to_string(input.frames));
        }
        return input.source;
    };
    fromDuring = openInput(o.from, BuiltinClip::A, "from", aroundFields, around + frames);
    toDuring = openInput(o.to, BuiltinClip::B, "to", 0, frames + around);
    fromBefore = around > 0 ? openInput(o.from, BuiltinClip::A, "from", 0, around + frames) : nullptr;
    host::setFieldSource(0, fromDuring);
    host::setFieldSource(1, toDuring);

    // ---- Output ------------------------------------------------------------------------
    host::setLogSink(o.quiet ? host::LogSink::Silent : host::LogSink::Stderr, o.verbose ? 0 : 4);
    if (o.verbose) {
        for (const host::LogRecord& r : host::logRecords()) {
            std::fprintf(stderr, "orvane: log level %d location %d %s: %s\n", r.level, r.location,
                         r.source.c_str(), r.message.c_str());
        }
    }
    std::unique_ptr<FrameWriter> writer = openFrameWriter(o.out, kind, format, format.width, format.frameHeight);
    ContactSheet sheet(around, kind == OutputKind::Null ? 0 : frames, duration, format.width, format.frameHeight, format.aspect);
    FrameAssembler assembler(*writer, sheet, format.width, format.frameHeight, tff);
    const uint64_t totalFields = static_cast<uint64_t>(duration) + 2 * static_cast<uint64_t>(aroundFields);
    Progress progress(Progress::styleFor(o.quiet), static_cast<uint32_t>(totalFields));
    uint64_t fieldIndex = 0;
    std::optional<CliError> sinkError;

    auto stopIfInterrupted = [&]() {
        if (interrupted != 0) {
            progress.finish();
            writer->discard();
            throw CliError(kExitInterrupted, "interrupted: removed the partial output " + o.out);
        }
    };
    auto takeField = [&](OpImage* field) -> int32_t {
        // Called from inside opPutField: nothing may be thrown through the operator.
        int32_t result = 0;
        try {
            if (!assembler.put(*field, fieldIndex)) {
                sinkError = CliError(kExitRender, "field " + std::to_string(fieldIndex) + " came back as " +
                                                      std::to_string(field->width) + "x" + std::to_string(field->height) +
                                                      " type " + std::to_string(field->type) + ", expected " +
                                                      std::to_string(format.width) + "x" + std::to_string(format.frameHeight / 2) + " type 1");
                result = -1;
            }
        } catch (const CliError& e) {
            sinkError = e;
            result = -1;
        } catch (const std::exception& e) {
            sinkError = CliError(kExitOutput, e.what());
            result = -1;
        }
        host::deleteImage(field);
        return result;
    };
    auto copyFrom = [&](host::FieldSource& source, uint32_t position, const std::string& which) {
        OpImage* field = source.field(position);
        if (field == nullptr) {
            throw CliError(kExitInput, which + ": cannot read field " + std::to_string(position));
        }
        takeField(field);
        if (sinkError) {
            throw *sinkError;
        }
        ++fieldIndex;
        progress.update(static_cast<uint32_t>(fieldIndex));
        stopIfInterrupted();
    };

    for (uint32_t i = 0; i < aroundFields; ++i) {
        copyFrom(*fromBefore, i, o.from.empty() ? "built-in clip A" : o.from);
    }

    host::setFieldSink(takeField);
    const auto renderStart = std::chrono::steady_clock::now();
    OpenInstance instance;
    const int32_t opened = session.open(0);
    instance.session = &session;
    if (opened != 0) {
        stopIfInterrupted();
        throw CliError(kExitRender, "the operator could not open the transition (result " + std::to_string(opened) +
                                        "); the host log above says why");
    }
    // Once the operator has taken the clip opened by the check: the sheet's animation frame
    // decodes beside the render (a failure goes to the log shown; the sheet goes without it).
    if (kind != OutputKind::Null && o.anim != "none") {
        extras.startAnimationFrame(record.prefs(kOffsetAnimPrefs));
    }
    for (uint32_t position = 0; position < duration; ++position) {
        const uint32_t flags = frameParityOf(position, tff) == 1 ? OP_FLAG_SECOND_FIELD : 0u;
        const int32_t result = session.render(position, flags);
        stopIfInterrupted();
        if (sinkError) {
            throw *sinkError;
        }
        if (result != 0) {
            throw CliError(kExitRender, "the operator failed to render field " + std::to_string(position) + " of " +
                                            std::to_string(duration) + " (result " + std::to_string(result) + ")");
        }
        ++fieldIndex;
        progress.update(static_cast<uint32_t>(fieldIndex));
    }
    instance.session = nullptr;
    session.close();
    const double renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - renderStart).count();
    host::setFieldSink(nullptr);

    for (uint32_t i = 0; i < aroundFields; ++i) {
        copyFrom(*toDuring, duration + i, o.to.empty() ? "built-in clip B" : o.to);
    }
    progress.finish();
    // The encoder flushes the frames it holds back while the contact sheet is made.
    writer->finish();

    // ---- Contact sheet extras: the mask (wipe only) and one animation frame ------------
    extras.wait();
    sheet.setMask(extras.mask);
    if (extras.animFrame != nullptr) {
        sheet.setAnimation(extras.animFrame, extras.animIndex);
    }
    int sheetWidth = 0;
    int sheetHeight = 0;
    const std::vector<uint8_t> sheetRgb = sheet.render(sheetWidth, sheetHeight);
    const std::vector<uint8_t> sheetPng = encodePng(sheetRgb, sheetWidth, sheetHeight, 3);
    if (sheetPng.empty()) {
        throw CliError(kExitOutput, "cannot write " + sheetPath + ": PNG encoding failed");
    }
    stopIfInterrupted();
    // The sheet first: if it cannot be written the video is discarded with it; if the video
    // cannot be finished, the sheet is taken back.
    if (kind != OutputKind::Null) {
        writeFileAtomically(sheetPath, sheetPng);
    }
    try {
        writer->commit();
    } catch (const CliError&) {
        std::error_code ec;
        if (kind != OutputKind::Null) {
            fs::remove(sheetPath, ec);
        }
        throw;
    }

    if (!o.quiet) {
        std::printf("orvane: %s %s (%dx%d %s %s, %u frames; transition %u fields, %u frames around)\n",
                    kind == OutputKind::Null ? "rendered and discarded" : "wrote",
                    kind == OutputKind::Null ? "the frames" : o.out.c_str(), format.width, format.frameHeight, format.name.c_str(),
                    fieldOrderName(tff).c_str(), assembler.frames(), duration, around);
        if (kind != OutputKind::Null) {
            std::printf("orvane: contact sheet %s\n", sheetPath.c_str());
        }
        std::printf("orvane: rendered %u fields in %.2f s: %.1f fields/s\n", duration, renderSeconds,
                    renderSeconds > 0.0 ? duration / renderSeconds : 0.0);
    }
}

void addRenderCommand(CLI::App& app, RenderOptions& options)
{
    CLI::App* render = app.add_subcommand(
        "render", "Render a transition between two clips (built-in ones by default) into a video file and a contact sheet");
    addRenderOptions(*render, options);
    render->footer(exitCodeHelp());
    render->callback([&options]() { runRender(options); });
}

}  // namespace orvane::cli
