// The host side of `orvane render`: a fresh host with the pool root, the operator module loaded
// and checked, the settings record made and edited as the plan says, the media it names checked
// by decoding them once (and handed on to the operator instead of being decoded again), the
// animation timing set, and the two inputs registered as the operator's field sources.
// Everything the host holds for the render is given back when the RenderHost goes.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvanehost/control.hpp"
#include "orvanehost/operator_module.hpp"
#include "orvanehost/pool.hpp"
#include "orvane/media_source.hpp"
#include "orvane/render_plan.hpp"
#include "orvane/settings_record.hpp"
#include "orvane/timeline.hpp"
#include "orvane/write_targets.hpp"

namespace orvane::cli {

// What the contact sheet shows besides the frames: the mask (a copy of the one the checks
// decoded) and the middle frame of the animation clip. That frame is decoded when the sheet is
// made, after the render, through the pool's embedder call (its own reader): the render's
// animation frames are given back by then, so the decoder's frames do not add to the render's
// peak, and the decode runs beside the encoder's flush. The images are given back on every path.
class SheetMedia {
public:
    SheetMedia() = default;
    SheetMedia(const SheetMedia&) = delete;
    SheetMedia& operator=(const SheetMedia&) = delete;
    ~SheetMedia();

    // Takes the mask image over.
    void setMask(OpImage* mask) { mask_ = mask; }
    // Asks for frame frameCount / 2 of the clip at poolPath (nothing for a clip without
    // frames), decoded by wait().
    void startAnimationFrame(const std::string& poolPath, uint32_t frameCount);
    // Decodes the frame asked for, if any. A failure is logged as an error; the sheet then goes
    // without the frame.
    void wait();

    const OpImage* mask() const { return mask_; }
    // Null when there is none (not asked for, or not decoded).
    const OpImage* animationFrame() const { return animFrame_; }
    uint32_t animationIndex() const { return animIndex_; }

private:
    OpImage* mask_ = nullptr;
    OpImage* animFrame_ = nullptr;
    uint32_t animIndex_ = 0;
    std::optional<std::string> animPath_;  // asked for, not yet decoded
};

// A clip or still given as a file, opened (demuxed, its frames counted, its timing probed) on a
// thread of its own while the set-up goes on: opening the two inputs is most of the set-up's
// time, and neither needs the other or the checks of the mask and the animation.
class InputOpening {
public:
    InputOpening() = default;
    InputOpening(const InputOpening&) = delete;
    InputOpening& operator=(const InputOpening&) = delete;
    ~InputOpening() { wait(); }

    // Starts opening `file` as openMediaInput does; `opened`, when given, is called with the
    // input on the opening's thread once it is open (to plan its reading early).
    void start(const std::string& file, const std::string& tag, int frameWidth, int frameHeight,
               std::function<void(const MediaInput&)> opened = nullptr);
    // Waits for the open to end (nothing when none was started).
    void wait();
    // The opened input. When the open beside the set-up failed, the file is opened again here,
    // alone, and that open's error is thrown: the host's last message is then this file's own,
    // never one that another thread logged at the same time.
    MediaInput take();

private:
    std::string file_, tag_;
    int width_ = 0, height_ = 0;
    std::function<void(const MediaInput&)> opened_;
    std::optional<MediaInput> input_;
    std::jthread thread_;
};

class RenderHost {
public:
    // Sets everything up in the order of the checks' messages: module (exit 3), pool, settings
    // record, its edits and values, mask and animation, the timing record, the inputs (exit 4).
    // The plan is kept with what only the media say filled in (the length of the animation
    // clip when no --duration was given). Announces each input's conversion on stderr (unless
    // quiet). Throws CliError; what was set up so far is given back.
    explicit RenderHost(const RenderPlan& plan);
    RenderHost(const RenderHost&) = delete;
    RenderHost& operator=(const RenderHost&) = delete;
    ~RenderHost();

    // The plan the render follows: the one given, with the transition's length resolved.
    const RenderPlan& plan() const { return plan_; }
    // Where each clip's material sits on the output (the sound follows it too).
    const Timeline& timeline() const { return timeline_; }
    // What each input's conversion to the format is, one line each (empty: none needed).
    const std::vector<std::string>& conversions() const { return conversions_; }
    const host::OperatorModule& module() const { return *module_; }
    host::OperatorSession& session() { return *session_; }
    const SettingsRecord& record() const { return record_; }
    SheetMedia& sheetMedia() { return sheetMedia_; }
    // The fields before the transition (those of the outgoing clip), null without frames around.
    host::FieldSource* fromBefore() const { return fromBefore_.get(); }
    // Input 1 of the transition, whose fields after the transition follow it in the output.
    host::FieldSource& toDuring() const { return *toDuring_; }
    // The pool path of the record's animation clip and its frames.
    const std::string& animationPath() const { return animPath_; }
    uint32_t animationFrames() const { return animFrames_; }
    // Bytes of one of its frames as the host holds them (4 a pixel); 0 without an animation.
    uint64_t animationFrameBytes() const { return animFrameBytes_; }
    // The clips' readers keep at most `frames` frames each for the instances' requests.
    void setClipCacheFrames(size_t frames);
    // The frames the clips' readers have taken from the host so far, added up.
    uint64_t clipFramesTaken() const;
    // Moved on by the render loop: the positions of the transition delivered so far.
    RenderProgress& progress() { return *progress_; }
    // Waits for the set-up's first fields (primeFirstFields) to be made: before the render
    // loop first moves progress() on, so that a priming delayed past the render's first
    // fields finds their pictures still kept rather than taking them from the host again.
    void finishPriming();
    // The files the render reads: the clips and stills given, the settings file, and the files
    // the record's mask and animation resolve to (given or from the pool). No output may be one.
    const std::vector<InputFile>& inputFiles() const { return inputs_; }

private:
    void makeRecord(const RenderPlan& plan);
    // Starts opening the clip inputs on threads of their own (see render_host.cpp).
    void startInputs(const RenderPlan& plan);
    void checkMedia(const RenderPlan& plan);
    void setAnimationTiming(const RenderPlan& plan);
    void openInputs(const RenderPlan& plan);
    void listInputs(const RenderPlan& plan);
    // Asks each input for the field it will be asked for first, on threads of their own, so
    // that their first frames decode beside the rest of the set-up and beside each other.
    void primeFirstFields();
    // Waits for the inputs being opened beside the set-up.
    void waitForInputs();

    RenderPlan plan_;
    Timeline timeline_;
    std::vector<std::string> conversions_;
    // Declared in the order they are set up; given back in the reverse order (the module last).
    std::unique_ptr<host::OperatorModule> module_;
    struct HostScope {
        ~HostScope();
    } scope_;
    SheetMedia sheetMedia_;
    SettingsRecord record_;
    std::optional<host::OperatorSession> session_;
    std::string animPath_;
    uint32_t animFrames_ = 0;
    uint64_t animFrameBytes_ = 0;
    std::vector<MediaInput> clipInputs_;
    std::shared_ptr<RenderProgress> progress_ = std::make_shared<RenderProgress>();
    std::vector<InputFile> inputs_;
    std::shared_ptr<host::FieldSource> fromBefore_;
    std::shared_ptr<host::FieldSource> fromDuring_;
    std::shared_ptr<host::FieldSource> toDuring_;
    // Declared after what they use, so that they end first.
    InputOpening fromOpening_, toOpening_;
    std::optional<host::MediumInfo> animInfo_;
    std::vector<std::jthread> primers_;
};

}  // namespace orvane::cli
