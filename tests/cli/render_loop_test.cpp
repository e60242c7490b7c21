// The render loop and the outputs, driven in this process over a short transition: every field
// of the output reaches the outputs, the files appear under their names only at the commit, and
// a failing render is reported with its field, closes the instance and leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_support.hpp"
#include "orvanehost/control.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/render_host.hpp"
#include "orvane/render_loop.hpp"
#include "orvane/render_outputs.hpp"
#include "orvane/render_plan.hpp"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
namespace h = orvane::host;
// A fixture of its own (not HostTest's name): the ThreadSanitizer run takes these.
using RenderLoopTest = HostTest;

cli::RenderPlan shortPlan(const fs::path& out)
{
    cli::RenderOptions options;
    options.module = ORVANE_MODULE_PATH;
    options.format = "pal";
    options.duration = "2";
    options.framesAround = "1";
    options.anim = "none";
    options.quiet = true;
    options.out = out.string();
    // One instance: the fault below falls on a known field of the transition.
    options.threads = "1";
    return cli::planRender(options);
}

TEST_F(RenderLoopTest, EveryFieldReachesTheOutputsWhichAppearAtTheCommit)
{
    const fs::path dir = scratchFolder("render-loop");
    const cli::RenderPlan plan = shortPlan(dir / "t.mkv");
    {
        cli::RenderHost host(plan);
        cli::RenderOutputs outputs(plan);
        EXPECT_GE(cli::runRenderLoop(plan, host, outputs), 0.0);
        // One frame around on each side and the two of the transition.
        EXPECT_EQ(4u, outputs.frames());
        EXPECT_FALSE(fs::exists(dir / "t.mkv"));
        EXPECT_FALSE(fs::exists(dir / "t.sheet.png"));
        outputs.commit(host.sheetMedia());
    }
    EXPECT_EQ((std::vector<std::string>{"t.mkv", "t.sheet.png"}), filesIn(dir));
    EXPECT_EQ(4u, decodeVideo(dir / "t.mkv", false).frames.size());
}

TEST_F(RenderLoopTest, AFailedRenderNamesItsFieldAndLeavesNothing)
{
    const fs::path dir = scratchFolder("render-loop-fail");
    const cli::RenderPlan plan = shortPlan(dir / "t.mkv");
    cli::RenderHost host(plan);
    try {
        cli::RenderOutputs outputs(plan);
        // The third input field the operator asks for (field 1 of the transition) is missing.
        h::failCall("opGetField", 3);
        cli::runRenderLoop(plan, host, outputs);
        ADD_FAILURE() << "rendered";
    } catch (const cli::CliError& e) {
        EXPECT_EQ(cli::kExitRender, e.code());
        EXPECT_NE(std::string(e.what()).find("the operator failed to render field 1 of 4"), std::string::npos) << e.what();
    }
    h::clearFaults();
    EXPECT_EQ(std::vector<std::string>{}, filesIn(dir));
}

}  // namespace
}  // namespace orvane::test
