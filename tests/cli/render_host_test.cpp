// The host set-up of a render, driven in this process: the settings record as the plan edits
// it, the media the checks decode handed on, everything given back on every path; and the
// contact sheet's animation frame decoded on a thread of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"
#include "orvanehost/pool.hpp"
#include "host/txlib.h"
#include "orvane/exit_codes.hpp"
#include "orvane/paths.hpp"
#include "orvane/render_host.hpp"
#include "orvane/render_plan.hpp"
#include "orvane/settings_record.hpp"
#include "support/host_fixture.hpp"
#include "support/operator_harness.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
namespace h = orvane::host;
using cli::RenderOptions;
// Fixtures of their own (not HostTest's name): the ThreadSanitizer run takes these.
using RenderHostTest = HostTest;
using SheetMediaTest = HostTest;

RenderOptions quietPalOptions()
{
    RenderOptions options;
    options.module = ORVANE_MODULE_PATH;
    options.format = "pal";
    options.duration = "3";
    options.quiet = true;
    options.out = (scratchFolder("render-host") / "t.mkv").string();
    return options;
}

// A stored record: the operator's defaults with a mode and a softness.
std::string storedRecord(const std::string& mode, int softness)
{
    cli::SettingsRecord record;
    h::OperatorSession session(operatorModule(), record.data(), 2);
    EXPECT_EQ(0, session.settingsUi(2));
    std::string error;
    EXPECT_TRUE(cli::setMode(record, mode, error)) << error;
    EXPECT_TRUE(cli::setSoftness(record, softness, error)) << error;
    const fs::path file = scratchFolder("render-host-record") / "r.set";
    EXPECT_TRUE(cli::writeSettingsFile(file, record, error)) << error;
    return file.string();
}

TEST_F(RenderHostTest, EditsTheRecordAndHandsTheCheckedMediaOn)
{
    const std::string stored = storedRecord("crossfade", 40);
    struct Case {
        const char* name;
        std::function<void(RenderOptions&)> edit;
        uint32_t mode;
        int32_t softness;
        bool noAnimation;
        bool sheetMask;    // the sheet gets a copy of the mask
        bool framesBefore; // a source for the frames before the transition
    };
    const std::vector<Case> cases{
        {"the operator's defaults", [](RenderOptions&) {}, 1, 10, false, true, false},
        {"crossfade, hard edge, around", [](RenderOptions& o) { o.mode = "crossfade"; o.softness = "0"; o.framesAround = "1"; }, 0, 0, false, false, true},
        {"stored record, mode edited", [&](RenderOptions& o) { o.settings = stored; o.mode = "wipe"; }, 1, 40, false, true, false},
        {"no animation, nothing written", [](RenderOptions& o) { o.anim = "none"; o.out = "null"; }, 1, 10, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions options = quietPalOptions();
        c.edit(options);
        const cli::RenderPlan plan = cli::planRender(options);
        cli::RenderHost host(plan);
        EXPECT_EQ(c.mode, host.record().mode());
        EXPECT_EQ(c.softness, host.record().softness());
        EXPECT_EQ(h::prefsPath(host.record().animPrefs()).value_or("?"), host.animationPath());
        if (c.noAnimation) {
            EXPECT_EQ(cli::kNoAnimationPath, host.animationPath());
            EXPECT_EQ(plan.frames, host.animationFrames());
        } else {
            EXPECT_NE(cli::kNoAnimationPath, host.animationPath());
            EXPECT_GT(host.animationFrames(), 0u);
        }
        const OpImage* mask = host.sheetMedia().mask();
        EXPECT_EQ(c.sheetMask, mask != nullptr);
        if (mask != nullptr) {
            EXPECT_EQ(OP_TYPE_GREY16, mask->type);
        }
        EXPECT_EQ(c.framesBefore, host.fromBefore() != nullptr);
        // The clip opened by the check is parked for the operator's open.
        const TxPrefs anim = host.record().animPrefs();
        TxAnim* parked = txOpenAnim(&anim, 0);
        ASSERT_NE(nullptr, parked);
        EXPECT_EQ(host.animationFrames(), parked->frameCount);
        EXPECT_EQ(1u, h::liveHandles("anim"));
        txCloseAnim(parked, 0);
    }
}

// Failures late in the set-up (after the mask is registered and the clip parked) and early
// (before the module is loaded) leave no handle, image, mount or medium behind.
TEST_F(RenderHostTest, GivesEverythingBackWhenASetUpStepFails)
{
    struct Case {
        const char* name;
        std::function<void(RenderOptions&)> edit;
        cli::ExitCode code;
        std::string message;
    };
    const std::vector<Case> cases{
        {"missing input", [](RenderOptions& o) { o.from = "/nonexistent/a.mov"; }, cli::kExitInput, "/nonexistent/a.mov"},
        {"missing module", [](RenderOptions& o) { o.module = "/nonexistent/op.so"; }, cli::kExitModule, "/nonexistent/op.so"},
        {"no such animation", [](RenderOptions& o) { o.anim = "/animpool/no/such.mp4"; }, cli::kExitInput, "/animpool/no/such.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions options = quietPalOptions();
        const fs::path pool = h::defaultPoolRoot().empty() ? fs::path(ORVANE_BINARY_DIR) / "pool" : h::defaultPoolRoot();
        options.mask = cli::utf8Of(pool / "imagepool/alpha/sys/circle.png");
        c.edit(options);
        try {
            cli::RenderHost host(cli::planRender(options));
            ADD_FAILURE() << "set up";
        } catch (const cli::CliError& e) {
            EXPECT_EQ(c.code, e.code());
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(0u, h::liveHandles("anim"));
        EXPECT_EQ(0u, h::liveHandles("image"));
        // The user's mask was mounted, decoded and registered for the render only.
        const TxPrefs mask = h::makePrefs("/imagepool/orvane-cli/mask.png").value();
        OpImage* left = txGetOpImage(&mask, OP_TYPE_GREY16, 1);
        EXPECT_EQ(nullptr, left);
        h::deleteImage(left);
    }
}

TEST_F(SheetMediaTest, DecodesTheMiddleFrameWhenTheSheetWaitsForIt)
{
    std::vector<OpImage*> frames;
    for (uint32_t i = 0; i < 5; ++i) {
        frames.push_back(makeField(4, 2, [i](int x, int y) { return pixel(static_cast<uint8_t>(20 * i + x), 128, 128, static_cast<uint8_t>(y)); }));
    }
    const OpImage* middle = nullptr;
    h::addMemoryClip("/animpool/five.mov", frames);
    {
        cli::SheetMedia media;
        media.startAnimationFrame("/animpool/five.mov", 5);
        EXPECT_EQ(nullptr, media.animationFrame());  // decoded when the sheet is made
        // The command thread still has the same clip open through a handle, as the operator does.
        const TxPrefs prefs = h::makePrefs("/animpool/five.mov").value();
        TxAnim* anim = txOpenAnim(&prefs, 0);
        ASSERT_NE(nullptr, anim);
        OpImage* expected = txGetAnimImage(anim, 1, 2, 4);
        txCloseAnim(anim, 0);
        media.wait();
        middle = media.animationFrame();
        ASSERT_NE(nullptr, middle) << (h::logRecords().empty() ? "" : h::logRecords().back().message);
        EXPECT_EQ(2u, media.animationIndex());
        EXPECT_TRUE(sameImage(expected, middle));
        h::deleteImage(expected);
    }
    // Released with the media; a clip that cannot be decoded is logged and leaves no frame; a
    // clip without frames starts nothing.
    EXPECT_EQ(0u, h::liveHandles("image"));
    h::clearLogs();
    cli::SheetMedia missing;
    missing.startAnimationFrame("/animpool/no/such.mov", 4);
    missing.wait();
    EXPECT_EQ(nullptr, missing.animationFrame());
    ASSERT_FALSE(h::logRecords().empty());
    EXPECT_EQ(4, h::logRecords().back().level);
    EXPECT_NE(std::string::npos, h::logRecords().back().message.find("/animpool/no/such.mov"));
    cli::SheetMedia empty;
    empty.startAnimationFrame("/animpool/five.mov", 0);
    empty.wait();
    EXPECT_EQ(nullptr, empty.animationFrame());
    h::clearMemoryPool();
}

}  // namespace
}  // namespace orvane::test
