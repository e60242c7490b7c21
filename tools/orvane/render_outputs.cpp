#include "orvane/render_outputs.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "orvane/exit_codes.hpp"
#include "orvane/interrupt.hpp"
#include "orvane/clips.hpp"
#include "orvane/render_host.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

RenderOutputs::RenderOutputs(const RenderPlan& plan)
    : plan_(plan),
      writer_(openFrameWriter(plan.out, plan.kind, plan.format, plan.format.width, plan.format.frameHeight)),
      sheet_(plan.around, plan.writesFiles() ? plan.frames : 0, plan.duration(), plan.format.width,
             plan.format.frameHeight, plan.format.aspect),
      frame_(plan.format.width, plan.format.frameHeight),
      progress_(Progress::styleFor(plan.quiet), static_cast<uint32_t>(plan.totalFields()))
{
}

bool RenderOutputs::put(const OpImage& field, uint64_t index)
{
    if (!putField(frame_, field, frameParityOf(static_cast<uint32_t>(index & 1u), plan_.topFieldFirst()))) {
        return false;
    }
    if ((index & 1u) != 0) {
        writer_->write(frame_);
        sheet_.add(frames_, frame_);
        ++frames_;
    }
    return true;
}

void RenderOutputs::progress(uint64_t done)
{
    progress_.update(static_cast<uint32_t>(done));
}

void RenderOutputs::stopIfInterrupted()
{
    if (interruptRequested()) {
        progress_.finish();
        writer_->discard();
        throw CliError(kExitInterrupted, "interrupted: removed the partial output " + plan_.out);
    }
}

void RenderOutputs::commit(SheetMedia& media)
{
    progress_.finish();
    // The encoder flushes the frames it holds back while the contact sheet is made.
    writer_->finish();

    // Beside the frames: the mask (wipe only) and one animation frame.
    media.wait();
    sheet_.setMask(media.mask());
    if (media.animationFrame() != nullptr) {
        sheet_.setAnimation(media.animationFrame(), media.animationIndex());
    }
    int sheetWidth = 0;
    int sheetHeight = 0;
    const std::vector<uint8_t> sheetRgb = sheet_.render(sheetWidth, sheetHeight);
    const std::vector<uint8_t> sheetPng = encodePng(sheetRgb, sheetWidth, sheetHeight, 3);
    if (sheetPng.empty()) {
        throw CliError(kExitOutput, "cannot write " + plan_.sheet + ": PNG encoding failed");
    }
    stopIfInterrupted();
    // The sheet first: if it cannot be written the video is discarded with it; if the video
    // cannot be finished, the sheet is taken back.
    if (plan_.writesFiles()) {
        writeFileAtomically(plan_.sheet, sheetPng);
    }
    try {
        writer_->commit();
    } catch (const CliError&) {
        std::error_code ec;
        if (plan_.writesFiles()) {
            fs::remove(plan_.sheet, ec);
        }
        throw;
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
    if (files) {
        std::printf("orvane: contact sheet %s\n", plan_.sheet.c_str());
    }
    std::printf("orvane: rendered %u fields in %.2f s: %.1f fields/s\n", duration, renderSeconds,
                renderSeconds > 0.0 ? duration / renderSeconds : 0.0);
}

}  // namespace orvane::cli
