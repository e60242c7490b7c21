// `orvane settings --save` writes only records that render: the media it names are resolved as
// render resolves them (pool names, pool paths), a reference that does not resolve is refused
// with render's message, and "no animation" is a record that renders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

TEST(CliSettingsSaveTest, SavedRecordsRenderAndUnresolvedMediaAreRefused)
{
    const fs::path dir = scratchFolder("settings-save");
    const std::string d = dir.string();
    // A pool of its own with one clip, for a record whose animation the default pool lacks.
    fs::create_directories(dir / "pool" / "animpool" / "own");
    const RunResult clip = runOrvane({"render", "-q", "--format", "pal", "--duration", "2", "--anim", "none", "--sheet",
                                      "none", "--out", (dir / "pool" / "animpool" / "own" / "spin.mkv").string()});
    ASSERT_EQ(clip.exitCode, 0) << clip.err;
    std::ofstream(dir / "mine.png") << "a mask of the user's, outside the pool";

    struct Saved {
        std::vector<std::string> args;
        std::string shown;  // a line `settings --show` prints of the saved record
    };
    const std::vector<Saved> saved{
        {{"--anim", "none"}, "/animpool/orvane-cli/none.mov (none)"},
        {{"--mode", "Wipe", "--mask", "clock"}, "/imagepool/alpha/sys/clock.png"},
        {{"--mask", "/imagepool/alpha/sys/box.png", "--anim", "halcyone_4k_01-v"}, "/animpool/anim/halcyone/halcyone_4k_01-v.mp4"},
        {{"--pool", d + "/pool", "--mode", "crossfade", "--anim", "spin"}, "/animpool/own/spin.mkv"},
    };
    for (size_t i = 0; i < saved.size(); ++i) {
        const Saved& s = saved[i];
        SCOPED_TRACE(s.shown);
        const std::string file = d + "/" + std::to_string(i) + ".set";
        std::vector<std::string> args{"settings", "--save", file};
        args.insert(args.end(), s.args.begin(), s.args.end());
        const RunResult run = runOrvane(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(runOrvane({"settings", "--show", file}).out.find(s.shown), std::string::npos);
        std::vector<std::string> render{"render", "-q", "--format", "pal", "--duration", "1", "--settings", file, "--out", "null"};
        if (s.args[0] == "--pool") {
            render.insert(render.end(), {"--pool", d + "/pool"});
        }
        const RunResult rendered = runOrvane(render);
        EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
    }

    struct Refused {
        std::vector<std::string> args;
        std::string message;
        bool renderSaysSo;  // render refuses the same value with the same message
    };
    const std::vector<Refused> refused{
        {{"--mask", "/imagepool/alpha/sys/clock"},
         "--mask /imagepool/alpha/sys/clock: expected a medium inside the pool", true},
        {{"--mask", "clok"}, "--mask clok: expected a file, a pool path or the name of a mask in the pool", true},
        {{"--anim", "/animpool/no/such.mov"}, "--anim /animpool/no/such.mov: expected a medium inside the pool", true},
        {{"--mask", d + "/mine.png"}, "--mask " + d + "/mine.png: a settings record names its media by pool path", false},
        // Read from a file and not edited: its animation is not in the default pool.
        {{"--settings", d + "/3.set"}, "animation /animpool/own/spin.mkv: expected a medium in the pool", false},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.message);
        std::vector<std::string> args{"settings", "--save", d + "/refused.set"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const RunResult run = runOrvane(args);
        EXPECT_EQ(run.exitCode, 4) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "refused.set"));
        if (r.renderSaysSo) {
            std::vector<std::string> render{"render", "-q", "--format", "pal", "--duration", "1", "--mode", "wipe", "--out", "null"};
            render.insert(render.end(), r.args.begin(), r.args.end());
            const RunResult rendered = runOrvane(render);
            EXPECT_EQ(rendered.exitCode, 4) << rendered.err;
            EXPECT_EQ(firstLine(run.err), firstLine(rendered.err));
        }
    }
}

}  // namespace
}  // namespace orvane::test
