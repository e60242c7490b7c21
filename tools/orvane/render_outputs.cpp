/*
 * Takes the rendered fields in output order, assembles each pair into one frame, and hands that
 * frame to the contact sheet's thumbnails and then to the writer for the chosen output kind. The
 * render loop calls put, progress and stopIfInterrupted for each field, then commit ends the
 * writing, makes the sheet and puts the results in place. Between calls, frame_ holds the first
 * field of a pair until the second arrives, and frames_ counts the finished pairs. The targets are
 * checked before the writer is opened and again before anything is committed.
 */
#include "orvane/render_outputs.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/audio_mix.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/interrupt.hpp"
#include "orvane/clips.hpp"
#include "orvane/paths.hpp"
#include "orvane/render_host.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

// The order of the steps matters: sheetInFolder_ is set before checkTargets reads it, a refused
// target throws before the writer is opened, and the sound line is worked out while the mix is
// still here, since the writer takes it over.
RenderOutputs::RenderOutputs(const RenderPlan& plan, std::vector<InputFile> inputs, const Timeline& timeline)
    : plan_(plan),
      inputs_(std::move(inputs)),
      sheet_(plan.around, plan.writesSheet() ? plan.frames : 0, plan.duration(), plan.format.width,
             plan.format.frameHeight, plan.format.aspect),
      frame_(plan.format.width, plan.format.frameHeight),
      progress_(Progress::styleFor(plan.quiet), static_cast<uint32_t>(plan.totalFields()))
{
    // A sheet given as a bare name has an empty parent path, so "." stands in for it: with --out .
    // and --sheet sheet.png the sheet counts as lying in the folder of frames.
    if (plan.writesSheet() && plan.kind == OutputKind::PngFolder) {
        const fs::path sheetFolder = pathOf(plan.sheet).parent_path();
        sheetInFolder_ = sameFile(sheetFolder.empty() ? fs::path(".") : sheetFolder, pathOf(plan.out));
    }
    std::unique_ptr<AudioMix> audio = openAudioMix(plan, timeline);
    if (audio != nullptr) {
        sound_ = std::string("sound: 48 kHz stereo ") + (plan.kind == OutputKind::Mp4 ? "AAC" : "24-bit PCM") + " from " +
                 (audio->fromSounds() && audio->toSounds() ? "both clips"
                  : audio->fromSounds()                    ? "the --from clip (the --to clip has none)"
                                                           : "the --to clip (the --from clip has none)");
    } else if (!plan.noAudio && audioEncoderOf(plan.kind) != nullptr) {
        // Reached only when sound was wanted and the output kind has an audio encoder; otherwise
        // sound_ stays empty and the summary leaves its line out.
        sound_ = "no sound: neither clip has an audio stream";
    }
    checkTargets();
    writer_ = openFrameWriter(plan.out, plan.kind, plan.format, plan.format.width, plan.format.frameHeight,
                              plan.encoding, std::move(audio));
}

// Throws on the first target that is refused. It changes nothing, so it can run both before the
// render and at commit.
void RenderOutputs::checkTargets() const
{
    if (!plan_.writesFiles()) {
        if (plan_.writesSheet()) {
            checkFileTarget("--sheet", plan_.sheet, inputs_, kExitOutput);
        }
        return;
    }
    const bool folder = plan_.kind == OutputKind::PngFolder;
    if (!plan_.writesSheet()) {
        if (folder) {
            checkFolderTarget("--out", plan_.out, inputs_, "");
        } else {
            checkFileTarget("--out", plan_.out, inputs_, kExitOutput);
        }
        return;
    }
    if (sameFile(pathOf(plan_.sheet), pathOf(plan_.out))) {
        throw CliError(kExitOutput, "cannot write " + plan_.sheet + " (--sheet): it is the --out " +
                                        (folder ? "folder " : "file ") + plan_.out +
                                        " as well; give the contact sheet a name of its own");
    }
    // A copy, so that the --out file can join the files the sheet must not overwrite without being
    // counted as an input of the render.
    std::vector<InputFile> others = inputs_;
    if (folder) {
        const std::string sheetName = utf8Of(pathOf(plan_.sheet).filename());
        if (sheetInFolder_ && isFrameName(sheetName)) {
            throw CliError(kExitOutput, "cannot write " + plan_.sheet + " (--sheet): its name is that of a frame of the --out folder " + plan_.out);
        }
        // A sheet directly in the folder is already ruled out by sheetInFolder_, so being inside
        // here means at least one level deeper.
        if (!sheetInFolder_ && isInside(pathOf(plan_.sheet), pathOf(plan_.out))) {
            throw CliError(kExitOutput, "cannot write " + plan_.sheet + " (--sheet): it is inside a subfolder of the --out folder " +
                                            plan_.out + ", which is replaced as a whole; put it directly in the folder or outside it");
        }
        checkFolderTarget("--out", plan_.out, inputs_, sheetInFolder_ ? sheetName : "");
    } else {
        checkFileTarget("--out", plan_.out, inputs_, kExitOutput);
        others.push_back({"the --out file", pathOf(plan_.out)});
    }
    checkFileTarget("--sheet", plan_.sheet, others, kExitOutput);
}

// Indexes must run from 0 without gaps, as their lowest bit pairs the fields: 0 and 1 make frame
// 0, 2 and 3 make frame 1. frames_ moves on only after the second field, so both fields of a pair
// ask the sheet about the same frame. The field stays the caller's; false means it does not fit
// the format.
bool RenderOutputs::put(const OpImage& field, uint64_t index)
{
    // A frame nobody reads (the null output's, outside the contact sheet) is not assembled.
    const bool read = writer_->readsPixels() || sheet_.wants(frames_);
    // A field that is not assembled is still checked for fit, so a wrong one fails the render with
    // the null output too.
    if (!(read ? putField(frame_, field, frameParityOf(static_cast<uint32_t>(index & 1u), plan_.topFieldFirst()))
               : fitsFrame(frame_, field))) {
        return false;
    }
    if ((index & 1u) != 0) {
        // The thumbnails come first, because the writer may take the frame's pixels away.
        thumbnails_.add(frames_, frame_);
        writer_->writeTaking(frame_);  // every row of frame_ is written again for the next frame
        ++frames_;
    }
    return true;
}

void RenderOutputs::progress(uint64_t done)
{
    progress_.update(static_cast<uint32_t>(done));
}

// Returns at once without a signal. The partial output is discarded before the throw, so the
// message holds when it is shown.
void RenderOutputs::stopIfInterrupted()
{
    if (interruptRequested()) {
        progress_.finish();
        writer_->discard();
        throw CliError(interruptExitCode(), std::string("interrupted by ") + interruptSignalName() +
                                                ": removed the partial output " + plan_.out);
    }
}

void RenderOutputs::commit(SheetMedia& media)
{
    progress_.finish();
    // The encoder flushes the frames it holds back while the contact sheet is made.
    writer_->finish();

    if (!plan_.writesSheet()) {
        stopIfInterrupted();
        checkTargets();
        writer_->commit();
        return;
    }
    // Beside the frames: the mask (wipe only) and one animation frame.
    thumbnails_.finish();
    // The mask and the animation frame are read only after this wait; a frame that could not be
    // decoded is null and is left out.
    media.wait();
    sheet_.setMask(media.mask());
    if (media.animationFrame() != nullptr) {
        sheet_.setAnimation(media.animationFrame(), media.animationIndex());
    }
    int sheetWidth = 0;
    int sheetHeight = 0;
    const std::vector<uint8_t> sheetRgb = sheet_.render(sheetWidth, sheetHeight);
    const std::vector<uint8_t> sheetPng = encodePng(sheetRgb, sheetWidth, sheetHeight, 3);
    // An empty result means the encoding failed; throwing here comes before the writer's commit,
    // so no video goes into place without its sheet.
    if (sheetPng.empty()) {
        throw CliError(kExitOutput, "cannot write " + plan_.sheet + ": PNG encoding failed");
    }
    // The last look at a stop signal: from here on the files go into place.
    stopIfInterrupted();
    if (!plan_.writesFiles()) {
        // --out null with --sheet FILE: the sheet alone.
        checkTargets();
        writer_->commit();
        writeFileAtomically(plan_.sheet, sheetPng);
        return;
    }
    // Whatever came under the names during the render is refused as well.
    checkTargets();
    // The sheet is written first, under its temporary name (or into the folder of frames, to be
    // committed with them): if it cannot be, the video is discarded with it. Then the video
    // goes into place, then the sheet; if the sheet's rename fails, the video is taken back.
    std::optional<ffutil::PendingFile> sheetFile;
    // When the writer takes the sheet into its folder, sheetFile stays empty and the writer's
    // commit covers both; in the other cases the sheet waits as a pending file.
    if (!(sheetInFolder_ && writer_->addFile(plan_.sheet, sheetPng))) {
        sheetFile = writePendingFile(plan_.sheet, sheetPng);
    }
    writer_->commit();
    if (sheetFile) {
        if (const std::error_code ec = sheetFile->commit()) {
            std::error_code ignored;
            // Removes a folder of frames as well as a single file, and does not throw, so the
            // error reported is the one from the rename.
            fs::remove_all(pathOf(plan_.out), ignored);
            throw CliError(kExitOutput, "cannot write " + plan_.sheet + ": " + ec.message() + "; " + plan_.out + " removed again");
        }
    }
}

void RenderOutputs::printSummary(double renderSeconds) const
{
    if (plan_.quiet) {
        return;
    }
    const bool files = plan_.writesFiles();
    const uint32_t duration = plan_.duration();
    std::printf("orvane: %s %s (%dx%d %s %s, %u frames; transition %u fields, %u frames around)\n",
                files ? "wrote" : "rendered and discarded", files ? plan_.out.c_str() : "the frames",
                plan_.format.width, plan_.format.frameHeight, plan_.format.name.c_str(),
                plan_.topFieldFirst() ? "tff" : "bff", frames_, duration, plan_.around);
    if (files && !sound_.empty()) {
        std::printf("orvane: %s\n", sound_.c_str());
    }
    if (plan_.writesSheet()) {
        std::printf("orvane: contact sheet %s\n", plan_.sheet.c_str());
    }
    // Only the transition's fields and the operator's time count, not the fields copied around it:
    // 50 fields in 2 s print 25.0 fields/s. A time of zero prints 0.0 instead of dividing by it.
    std::printf("orvane: rendered %u fields in %.2f s: %.1f fields/s\n", duration, renderSeconds,
                renderSeconds > 0.0 ? duration / renderSeconds : 0.0);
}

}  // namespace orvane::cli
