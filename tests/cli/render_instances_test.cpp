// Several operator instances rendering one transition at once: the window that puts their
// fields back in order, the split of --threads, and whole renders whose frames and contact sheet
// must be those of one instance, whatever the number of instances and however the transition's
// ranges fall among them; a failing instance stops the others and is reported once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"
#include "numbered_clip.hpp"
#include "orvanehost/control.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/field_window.hpp"
#include "orvane/media_source.hpp"
#include "orvane/paths.hpp"
#include "orvane/render_host.hpp"
#include "orvane/render_loop.hpp"
#include "orvane/render_outputs.hpp"
#include "orvane/render_plan.hpp"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
namespace h = orvane::host;
using namespace std::chrono_literals;
using RenderInstancesTest = HostTest;

// A field whose first pixel holds its position.
OpImage* markedField(uint32_t position)
{
    return makePixelImage(4, 2, [position](int, int) { return position; });
}

TEST_F(RenderInstancesTest, FieldsDeliveredOutOfOrderAreTakenInOrder)
{
    cli::FieldWindow window(7, 3, 4);
    // Three ranges, 0..2, 3..5, 6; delivered last range first, each range backwards.
    std::vector<cli::FieldRange> ranges;
    while (const auto range = window.claim()) {
        ranges.push_back(*range);
    }
    ASSERT_EQ(3u, ranges.size());
    EXPECT_EQ(6u, ranges[2].first);
    EXPECT_EQ(7u, ranges[2].end);
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
        for (uint32_t p = range->end; p-- > range->first;) {
            EXPECT_TRUE(window.deliver(p, markedField(p)));
        }
    }
    // A second delivery of a position and one past the end are refused (and released).
    EXPECT_FALSE(window.deliver(4, markedField(4)));
    EXPECT_FALSE(window.deliver(7, markedField(7)));
    for (uint32_t p = 0; p < 7; ++p) {
        OpImage* field = window.take(p, 0ms);
        ASSERT_NE(nullptr, field) << p;
        EXPECT_EQ(p, pixelAt(field, 0, 0));
        h::deleteImage(field);
    }
}

TEST_F(RenderInstancesTest, TheWindowHoldsClaimsBackUntilTheWriterCatchesUp)
{
    // Ranges of 2 fields, 1 range beyond the writer's: ranges 0 and 1 go out at once, range 2
    // only once the writer has taken range 0.
    cli::FieldWindow window(8, 2, 1);
    ASSERT_TRUE(window.claim());
    ASSERT_TRUE(window.claim());
    std::atomic<bool> claimed{false};
    std::thread instance([&] {
        const auto range = window.claim();
        claimed = range.has_value() && range->first == 4;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(claimed);
    for (uint32_t p = 0; p < 2; ++p) {
        window.deliver(p, markedField(p));
        h::deleteImage(window.take(p, 0ms));
    }
    instance.join();
    EXPECT_TRUE(claimed);
}

TEST_F(RenderInstancesTest, AFailureStopsEverySideKeepsTheFirstMessageAndReleasesTheFields)
{
    cli::FieldWindow window(6, 2, 1);
    ASSERT_TRUE(window.claim());
    ASSERT_TRUE(window.claim());
    window.deliver(1, markedField(1));
    std::thread waiting([&] { EXPECT_FALSE(window.claim()); });  // blocked on the full window
    window.fail(cli::CliError(cli::kExitRender, "first"));
    window.fail(cli::CliError(cli::kExitOutput, "second"));
    waiting.join();
    EXPECT_TRUE(window.stopped());
    ASSERT_TRUE(window.failure());
    EXPECT_STREQ("first", window.failure()->what());
    EXPECT_EQ(nullptr, window.take(1, 0ms));
    // Delivered after the stop: released at once. Field 1 goes with the window (the fixture
    // fails the test for an image left live).
    EXPECT_TRUE(window.deliver(2, markedField(2)));
    EXPECT_EQ(1u, h::liveHandles("image"));
}

TEST(RenderInstancesSplitTest, ThreadsAndRanges)
{
    struct Case {
        std::optional<int> threads;
        uint32_t duration;
        unsigned hardware;
        uint32_t instances;
        int openmp;
        uint64_t animationFrameBytes = 0;
    };
    const Case cases[] = {
        {1, 100, 16, 1, 1},
        {8, 100, 16, 8, 1},
        // By default the machine's threads in teams of three, one instance a team (a 32-bit
        // process holds fewer instances' media: their teams are larger).
        {std::nullopt, 100, 15, sizeof(void*) < 8 ? cli::kMaxDefaultInstances32 : 5, 3},
        {std::nullopt, 100, 16, sizeof(void*) < 8 ? cli::kMaxDefaultInstances32 : 5, sizeof(void*) < 8 ? 4 : 3},
        {std::nullopt, 100, 8, 2, 4},
        {std::nullopt, 100, 2, 1, 2},
        {std::nullopt, 100, 0, 1, 1},
        // Fewer fields than instances: the threads go to the teams of those there are.
        {std::nullopt, 2, 15, 2, 7},
        // No more instances than the animation budget holds beside the one decode they share:
        // 3840x2160 and 5760x3240 frames leave a team's worth (the budget holds 24 and 6),
        // 7680x4320 frames (the shared decode alone fills it) one with every thread.
        {std::nullopt, 100, 15, sizeof(void*) < 8 ? cli::kMaxDefaultInstances32 : 5, 3, 3840u * 2160u * 4u},
        {std::nullopt, 100, 30, sizeof(void*) < 8 ? cli::kMaxDefaultInstances32 : 6, sizeof(void*) < 8 ? 7 : 5, 5760u * 3240u * 4u},
        {std::nullopt, 100, 15, 1, 15, 7680u * 4320u * 4u},
        {std::nullopt, 100, 15, 1, 15, uint64_t{1} << 32},
        // --threads as asked: that many instances of one thread each.
        {12, 100, 15, 12, 1, 3840u * 2160u * 4u},
        // Fewer fields than threads: the rest go to the instances' OpenMP teams.
        {16, 4, 2, 4, 4},
        {7, 2, 2, 2, 3},
    };
    for (const Case& c : cases) {
        const cli::RenderThreads split = cli::renderThreads(c.threads, c.duration, c.hardware, c.animationFrameBytes);
        EXPECT_EQ(c.instances, split.instances) << c.threads.value_or(-1) << " " << c.duration;
        EXPECT_EQ(c.openmp, split.openmpThreads) << c.threads.value_or(-1) << " " << c.duration;
    }
}

// ---- Whole renders ---------------------------------------------------------------------------

struct RenderCase {
    const char* name;
    const char* mode;
    bool stretch;
    bool animation;
    bool files = false;  // clips read from files (an interlaced one scaled, a 50p one)
};

struct Rendered {
    std::vector<std::vector<std::vector<uint8_t>>> frames;
    std::string sheet;
    uint64_t clipFramesTaken = 0;
};

// Names the case in test output.
void PrintTo(const RenderCase& c, std::ostream* os)
{
    *os << c.name;
}

cli::RenderOptions caseOptions(const RenderCase& c, const fs::path& dir, int threads)
{
    cli::RenderOptions options;
    options.module = ORVANE_MODULE_PATH;
    options.format = "pal";
    // 8 fields: four ranges of 2, which 3 instances do not share evenly and 7 cannot all get.
    options.duration = "4";
    options.framesAround = "1";
    options.mode = c.mode;
    options.stretch = c.stretch;
    if (!c.animation) {
        options.anim = "none";
    }
    options.threads = std::to_string(threads);
    options.quiet = true;
    options.out = (dir / "t.mkv").string();
    if (c.files) {
        const fs::path from = dir / "from.mkv", to = dir / "to.mkv";
        writeClip(from, NumberedClip{360, 288, 25, 1, Scan::BottomFirst, 12, Band::Upper});
        writeClip(to, NumberedClip{720, 576, 50, 1, Scan::Progressive, 24, Band::Lower});
        options.from = from.string();
        options.to = to.string();
    }
    return options;
}

Rendered renderCase(const RenderCase& c, int threads)
{
    const fs::path dir = scratchFolder(std::string("instances-") + c.name + "-" + std::to_string(threads));
    uint64_t taken = 0;
    {
        cli::RenderHost host(cli::planRender(caseOptions(c, dir, threads)));
        const cli::RenderPlan& plan = host.plan();
        cli::RenderOutputs outputs(plan, host.inputFiles(), host.timeline());
        cli::runRenderLoop(plan, host, outputs);
        outputs.commit(host.sheetMedia());
        taken = host.clipFramesTaken();
    }
    Rendered r;
    r.clipFramesTaken = taken;
    r.frames = decodeVideo(dir / "t.mkv", true).frames;
    std::ifstream sheet(dir / "t.sheet.png", std::ios::binary);
    r.sheet.assign(std::istreambuf_iterator<char>(sheet), std::istreambuf_iterator<char>());
    return r;
}

// One case per test, so that ctest runs them side by side.
class RenderInstancesEqualTest : public HostTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RenderInstancesEqualTest, AnyNumberOfInstancesRendersTheFramesOfOne)
{
    const RenderCase& c = GetParam();
    const Rendered one = renderCase(c, 1);
    ASSERT_EQ(6u, one.frames.size());  // 4 frames and one around on each side
    ASSERT_FALSE(one.sheet.empty());
    for (const int threads : {2, 3, 7}) {
        const Rendered many = renderCase(c, threads);
        ASSERT_EQ(one.frames.size(), many.frames.size()) << threads << " instances";
        for (size_t f = 0; f < one.frames.size(); ++f) {
            EXPECT_TRUE(one.frames[f] == many.frames[f]) << threads << " instances: frame " << f;
        }
        EXPECT_TRUE(one.sheet == many.sheet) << threads << " instances: contact sheet";
        // The instances share each clip's reader: no frame is taken from the host twice.
        EXPECT_EQ(one.clipFramesTaken, many.clipFramesTaken) << threads << " instances";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderInstancesEqualTest,
                         ::testing::Values(RenderCase{"crossfade_anim", "crossfade", false, true},
                                           RenderCase{"wipe_anim_stretch", "wipe", true, true},
                                           RenderCase{"wipe_none", "wipe", false, false},
                                           RenderCase{"crossfade_none_stretch", "crossfade", true, false},
                                           RenderCase{"wipe_files", "wipe", false, true, true},
                                           RenderCase{"crossfade_files_stretch", "crossfade", true, false, true}),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// One instance fails (its open, or a render): every other stops, the message comes once, and
// nothing is left behind.
TEST_F(RenderInstancesTest, AFailingInstanceStopsTheRender)
{
    struct Case {
        const char* service;
        int nth;
        const char* message;
    };
    const Case cases[] = {
        // The second instance's open cannot open the animation clip.
        {"txOpenAnim", 2, "the operator could not open the transition"},
        // An input field of some field of the transition is missing.
        {"opGetField", 9, "the operator failed to render field "},
    };
    for (const Case& c : cases) {
        const fs::path dir = scratchFolder(std::string("instances-fail-") + c.service);
        const cli::RenderPlan plan = cli::planRender(caseOptions({"fail", "wipe", false, false}, dir, 3));
        {
            cli::RenderHost host(plan);
            cli::RenderOutputs outputs(plan, host.inputFiles());
            h::failCall(c.service, c.nth);
            try {
                cli::runRenderLoop(plan, host, outputs);
                ADD_FAILURE() << c.service << ": rendered";
            } catch (const cli::CliError& e) {
                EXPECT_EQ(cli::kExitRender, e.code()) << c.service;
                EXPECT_EQ(0u, std::string(e.what()).find(c.message)) << e.what();
            }
            h::clearFaults();
        }
        EXPECT_EQ(std::vector<std::string>{}, filesIn(dir)) << c.service;
    }
}

// The reader's frames are taken from the host once each, however the instances' requests
// interleave: frames taken out of order and then forgotten as the render passes them are not
// taken again on the way to a frame asked for a little further on.
TEST_F(HostTest, AReaderTakesNoFrameTwiceWhenFramesComeOutOfOrder)
{
    const fs::path dir = scratchFolder("reader-out-of-order");
    const fs::path file = dir / "clip.mkv";
    writeClip(file, NumberedClip{720, 576, 50, 1, Scan::Progressive, 12, Band::Lower});
    const cli::MediaInput input = cli::openMediaInput(cli::utf8Of(file), "to", 720, 576);
    ASSERT_FALSE(input.still);
    auto progress = std::make_shared<cli::RenderProgress>();
    // A 50p clip at pal: position p shows frame p.
    const auto source = cli::makeMediaSource(input, cli::PictureMap{0, 1, 1}, true, progress);
    cli::setClipCacheFrames(input, 10);
    auto ask = [&](uint32_t position) {
        OpImage* field = source->field(position);
        ASSERT_NE(field, nullptr) << "position " << position;
        h::deleteImage(field);
    };
    // Instances further on ask first; the first one's frames come last.
    for (uint32_t p : {6u, 2u, 3u, 4u, 0u, 1u})
        ask(p);
    EXPECT_EQ(6u, cli::clipFramesTaken(input));
    // Positions 0..4 delivered: their frames are forgotten. Frame 5, four after the last frame
    // taken (1), is the one frame to take.
    progress->done.store(5);
    ask(5);
    EXPECT_EQ(7u, cli::clipFramesTaken(input));
}

}  // namespace
}  // namespace orvane::test
