// The render plan: what a command line of `orvane render` decides before the host is touched,
// and the bad usage it refuses, in the order the options are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/module_path.hpp"
#include "orvane/output.hpp"
#include "orvane/render_cmd.hpp"
#include "orvane/render_plan.hpp"

namespace orvane::test {
namespace {

using cli::OutputKind;
using cli::RenderOptions;

TEST(RenderPlanTest, TheCommandLineBecomesFormatLengthEditsAndOutputs)
{
    struct Case {
        const char* name;
        std::function<void(RenderOptions&)> edit;
        const char* format;
        int width, height;
        bool tff;
        uint32_t frames, around;
        uint64_t totalFields;
        OutputKind kind;
        std::string sheet;
        std::optional<int> softness;
        bool noAnimation;
    };
    // A path as a user of this platform types it: with its own separator (a backslash on
    // Windows, where either is accepted).
    const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
    const std::vector<Case> cases{
        // The length is the animation's, known at the set-up (2 s until then), with 12 frames
        // of each clip around it.
        {"defaults", [](RenderOptions&) {}, "1080i50", 1920, 1080, true, 50, 12, 100 + 48, OutputKind::Mp4,
         "orvane-out/transition.sheet.png", std::nullopt, false},
        // 0.52 s at 25 frames/s is 13 frames; the format's bff overridden.
        {"pal tff 0.52s around 3, softness 0", [](RenderOptions& o) { o.format = "pal"; o.fieldOrder = "tff"; o.duration = "0.52s"; o.framesAround = "3"; o.softness = "0"; o.out = "a/b/t.mkv"; o.mkdir = true; },
         "pal", 720, 576, true, 13, 3, 26 + 12, OutputKind::Mkv, "a/b/t.sheet.png", 0, false},
        // Without an animation the default length is 2 s, to the nearest frame.
        {"1080i5994 bff, no animation, the default length", [](RenderOptions& o) { o.format = "1080i5994"; o.fieldOrder = "bff"; o.out = "frames/"; o.anim = "none"; },
         "1080i5994", 1920, 1080, false, 60, 12, 120 + 48, OutputKind::PngFolder, "frames/sheet.png", std::nullopt, true},
        {"pal, the output named with the platform's separators", [&sep](RenderOptions& o) { o.format = "pal"; o.duration = "1s"; o.out = "a" + sep + "b" + sep + "t.mkv"; o.mkdir = true; },
         "pal", 720, 576, false, 25, 0, 50, OutputKind::Mkv, "a" + sep + "b" + sep + "t.sheet.png", std::nullopt, false},
        {"pal, a folder named without a trailing separator", [](RenderOptions& o) { o.format = "pal"; o.duration = "1s"; o.out = "frames"; },
         "pal", 720, 576, false, 25, 0, 50, OutputKind::PngFolder, "frames" + sep + "sheet.png", std::nullopt, false},
        {"2160i50 to null with a sheet", [](RenderOptions& o) { o.format = "2160i50"; o.duration = "7"; o.out = "null"; o.sheet = "s.png"; o.softness = "100"; },
         "2160i50", 3840, 2160, true, 7, 0, 14, OutputKind::Null, "s.png", 100, false},
        // Names of formats, field orders and extensions whatever their case; no sheet asked.
        {"PAL TFF to an .MP4 without a sheet", [](RenderOptions& o) { o.format = "PAL"; o.fieldOrder = "TFF"; o.out = "T.MP4"; o.sheet = "none"; o.duration = "1s"; },
         "pal", 720, 576, true, 25, 0, 50, OutputKind::Mp4, "", std::nullopt, false},
        {"1080I5994 to a .Mov, its sheet named after it", [](RenderOptions& o) { o.format = "1080I5994"; o.out = "Cut.Mov"; o.duration = "30"; },
         "1080i5994", 1920, 1080, true, 30, 0, 60, OutputKind::Mov, "Cut.sheet.png", std::nullopt, false},
        {"null without a sheet", [](RenderOptions& o) { o.out = "null"; o.duration = "1s"; },
         "1080i50", 1920, 1080, true, 25, 0, 50, OutputKind::Null, "", std::nullopt, false},
        {"a sheet of any case of .png", [](RenderOptions& o) { o.sheet = "S.PNG"; o.out = "t.mkv"; o.duration = "1s"; },
         "1080i50", 1920, 1080, true, 25, 0, 50, OutputKind::Mkv, "S.PNG", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions options;
        c.edit(options);
        const cli::RenderPlan plan = cli::planRender(options);
        EXPECT_EQ(c.format, plan.format.name);
        EXPECT_EQ(c.width, plan.format.width);
        EXPECT_EQ(c.height, plan.format.frameHeight);
        EXPECT_EQ(c.tff, plan.topFieldFirst());
        EXPECT_EQ(c.frames, plan.frames);
        EXPECT_EQ(2 * c.frames, plan.duration());
        EXPECT_EQ(c.around, plan.around);
        EXPECT_EQ(c.totalFields, plan.totalFields());
        EXPECT_EQ(c.kind, plan.kind);
        EXPECT_EQ(c.kind != OutputKind::Null, plan.writesFiles());
        EXPECT_EQ(c.sheet, plan.sheet);
        EXPECT_EQ(!c.sheet.empty(), plan.writesSheet());
        EXPECT_EQ(c.softness, plan.softness);
        EXPECT_EQ(c.noAnimation, plan.noAnimation);
    }
}

TEST(RenderPlanTest, DefaultModuleAndPoolAreResolvedAndGivenOnesKept)
{
    RenderOptions options;
    EXPECT_EQ(cli::defaultModulePath(), cli::planRender(options).module);
    EXPECT_EQ(cli::poolRootFor(""), cli::planRender(options).pool);
    EXPECT_FALSE(cli::planRender(options).pool.empty());
    options.module = "/m/op.so";
    options.pool = "/p";
    EXPECT_EQ("/m/op.so", cli::planRender(options).module);
    EXPECT_EQ("/p", cli::planRender(options).pool);
}

// Each case holds two bad values: the one checked first is the one reported.
TEST(RenderPlanTest, BadUsageIsReportedForTheFirstBadOptionInCheckingOrder)
{
    struct Case {
        std::function<void(RenderOptions&)> edit;
        std::string message;
    };
    const std::vector<Case> cases{
        {[](RenderOptions& o) { o.format = "ntsc"; o.fieldOrder = "top"; }, "--format ntsc: expected pal, pal169, 1080i50, 1080i5994 or 2160i50"},
        {[](RenderOptions& o) { o.fieldOrder = "top"; o.duration = "0"; }, "--field-order top: expected tff or bff"},
        {[](RenderOptions& o) { o.duration = "2x"; o.mode = "dissolve"; }, "--duration 2x: expected a number of frames"},
        {[](RenderOptions& o) { o.mode = "dissolve"; o.softness = "101"; }, "--mode dissolve: expected crossfade or wipe"},
        {[](RenderOptions& o) { o.softness = "-1"; o.framesAround = "x"; }, "--softness -1: expected a whole number from 0 to 100"},
        {[](RenderOptions& o) { o.framesAround = "10001"; o.threads = "0"; }, "--frames-around 10001: expected a whole number from 0 to 10000"},
        {[](RenderOptions& o) { o.threads = "0"; o.out = "t.avi"; }, "--threads 0: expected a whole number from 1 to 1024"},
        {[](RenderOptions& o) { o.out = "t.avi"; o.sheet = "s.jpg"; }, "t.avi: expected a .mp4, .mov or .mkv file or a folder, found \".avi\""},
        {[](RenderOptions& o) { o.out = "t.mkv"; o.sheet = "s.jpg"; }, "--sheet s.jpg: expected a .png file or none, found \".jpg\""},
        {[](RenderOptions& o) { o.out = "null"; o.sheet = "sheet"; }, "--sheet sheet: expected a .png file or none, found \"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RenderOptions options;
        c.edit(options);
        try {
            cli::planRender(options);
            ADD_FAILURE() << "no error";
        } catch (const cli::CliError& e) {
            EXPECT_EQ(cli::kExitUsage, e.code());
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A folder to write into that does not exist is an output error naming it, unless --mkdir asks
// for it (the default orvane-out/ is always made); a sheet inside a folder of frames goes into
// the folder the render makes.
TEST(RenderPlanTest, AMissingOutputFolderIsRefusedUnlessAskedFor)
{
    const std::filesystem::path dir = scratchFolder("missing-folder");
    const std::string missing = (dir / "no" / "such").string();
    std::ofstream(dir / "plain") << "a file, not a folder";
    struct Case {
        std::string out, sheet;
        bool mkdir;
        std::string refused;  // the message's start; empty: planned
    };
    const std::vector<Case> cases{
        {missing + "/t.mkv", "", false, "cannot write " + missing + "/t.mkv (--out): " + missing + " does not exist; create it or give --mkdir"},
        {missing + "/frames/", "", false, "cannot write " + missing + "/frames/ (--out): " + missing + " does not exist"},
        {(dir / "t.mkv").string(), missing + "/s.png", false, "cannot write " + missing + "/s.png (--sheet): " + missing + " does not exist"},
        {"null", missing + "/s.png", false, "cannot write " + missing + "/s.png (--sheet)"},
        {(dir / "plain" / "x.mkv").string(), "none", false, "cannot write " + (dir / "plain" / "x.mkv").string() + " (--out): " + (dir / "plain").string() + " is not a folder"},
        {missing + "/t.mkv", "", true, ""},
        {(dir / "frames/").string(), (dir / "frames" / "s.png").string(), false, ""},
        {(dir / "t.mkv").string(), "", false, ""},
        {"null", missing + "/s.png", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out + " " + c.sheet + (c.mkdir ? " --mkdir" : ""));
        RenderOptions options;
        options.out = c.out;
        options.sheet = c.sheet;
        options.mkdir = c.mkdir;
        try {
            cli::planRender(options);
            EXPECT_EQ("", c.refused);
        } catch (const cli::CliError& e) {
            EXPECT_EQ(cli::kExitOutput, e.code()) << e.what();
            EXPECT_NE("", c.refused) << e.what();
            EXPECT_EQ(0u, std::string(e.what()).find(c.refused)) << e.what();
        }
    }
    // Planning makes nothing.
    EXPECT_EQ(std::vector<std::string>{"plain"}, filesIn(dir));
}

// An output this build of FFmpeg cannot write is bad usage: the whole render refuses it at the
// plan, naming the format and what is missing, before the host is touched or any file or
// folder is made. The encoder is made to look absent through the outputs' test-only seam.
TEST(RenderPlanTest, AnOutputTheFfmpegBuildCannotEncodeIsRefusedBeforeAnythingIsMade)
{
    struct Case {
        const char* out;
        const char* missing;
        const char* message;  // after "--out <path>: "
    };
    const Case cases[] = {
        {"t.mp4", "libx264", "H.264 video (.mp4) needs FFmpeg's libx264 encoder, which this build of FFmpeg does not have"},
        {"t.mov", "prores_ks", "ProRes 4444 video (.mov) needs FFmpeg's prores_ks encoder, which this build"},
        {"frames/", "png", "a folder of PNG frames needs FFmpeg's png encoder, which this build"},
        {"t.mkv", "png", "the contact sheet needs FFmpeg's png encoder, which this build"},
        {"t.mp4", "aac", "its sound needs FFmpeg's aac encoder, which this build of FFmpeg does not have"},
        {"t.mov", "pcm_s24le", "its sound needs FFmpeg's pcm_s24le encoder, which this build"},
    };
    struct Undo {
        ~Undo() { cli::pretendEncoderMissingForTesting(""); }
    } undo;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " without " + c.missing);
        const std::filesystem::path dir = scratchFolder("refused");
        RenderOptions options;
        options.out = (dir / "made" / c.out).string();
        cli::pretendEncoderMissingForTesting(c.missing);
        try {
            cli::runRender(options);
            ADD_FAILURE() << "no error";
        } catch (const cli::CliError& e) {
            EXPECT_EQ(cli::kExitUsage, e.code());
            EXPECT_NE(std::string(e.what()).find("--out " + options.out + ": " + c.message), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(std::vector<std::string>{}, filesIn(dir));
    }
    // The outputs that do not need the missing encoder are planned as before.
    cli::pretendEncoderMissingForTesting("libx264");
    RenderOptions options;
    options.out = "t.mkv";
    EXPECT_EQ(OutputKind::Mkv, cli::planRender(options).kind);
    // Without sound, its encoder is not needed.
    cli::pretendEncoderMissingForTesting("aac");
    options.out = "t.mp4";
    options.noAudio = true;
    EXPECT_TRUE(cli::planRender(options).noAudio);
}

}  // namespace
}  // namespace orvane::test
