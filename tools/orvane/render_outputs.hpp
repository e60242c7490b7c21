// What `orvane render` leaves behind: the frames assembled from the delivered fields and
// written as they come, the progress on stderr, the contact sheet, and at the end the files moved
// into place (sheet first, then the video) and the summary printed. Until then everything is
// under temporary names; an interruption or a failure removes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/oplib.h"
#include "orvane/contact_sheet.hpp"
#include "orvane/frame.hpp"
#include "orvane/output.hpp"
#include "orvane/progress.hpp"
#include "orvane/render_plan.hpp"
#include "orvane/timeline.hpp"
#include "orvane/write_targets.hpp"

namespace orvane::cli {

class SheetMedia;

class RenderOutputs {
public:
    // Opens the clips' sound for the output (audio_mix.hpp: placed on the output as `timeline`
    // says; CliError(kExitInput) naming a clip whose sound cannot be decoded). Checks that the
    // plan's output and contact sheet may be written where the plan says: not
    // over a device, FIFO, socket or folder (write_targets.hpp), not over one of `inputs`, not
    // both under one name. Then opens the writer of the output and starts the progress. Throws
    // CliError(kExitOutput) naming the file when it cannot be written, before anything is. The
    // plan is kept by reference: it outlives the outputs.
    explicit RenderOutputs(const RenderPlan& plan, std::vector<InputFile> inputs = {}, const Timeline& timeline = {});

    // Takes field number `index` of the output (counted from 0); every second one completes a
    // frame, which is written and offered to the sheet. False, with nothing taken, for a field
    // not of the format's field size and type 1. Throws what the writer throws.
    bool put(const OpImage& field, uint64_t index);
    // Frames completed so far.
    uint32_t frames() const { return frames_; }
    // `done` fields of the output are finished.
    void progress(uint64_t done);

    // After a stop signal (Ctrl-C, SIGTERM, ...): ends the progress, removes the partial output
    // and throws CliError(128 + the signal's number). Returns when there was none.
    void stopIfInterrupted();

    // Once every field is in: the video is finished (on the writer's thread) while the contact
    // sheet is made with the media beside the frames, then the sheet is written and the video
    // moved into place. Either fails with CliError and leaves neither.
    void commit(SheetMedia& media);
    // The lines saying what was written and how fast the operator rendered (nothing when quiet).
    void printSummary(double renderSeconds) const;

private:
    // The checks of the constructor; commit() makes them again before it renames anything.
    void checkTargets() const;

    const RenderPlan& plan_;
    std::vector<InputFile> inputs_;
    bool sheetInFolder_ = false;  // the sheet is written into the folder of frames
    std::string sound_;  // the summary's line on the sound, if any
    std::unique_ptr<FrameWriter> writer_;
    ContactSheet sheet_;
    SheetThumbnailer thumbnails_{sheet_};  // after sheet_: stops before it goes
    Frame frame_;
    uint32_t frames_ = 0;
    Progress progress_;
};

}  // namespace orvane::cli
