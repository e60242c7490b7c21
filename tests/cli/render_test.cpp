// End-to-end tests of `orvane render`: the built CLI renders short transitions, and what it
// wrote is read back with FFmpeg's libraries and compared with fields captured by driving the
// module directly in this process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cli_support.hpp"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "orvanehost/operator_module.hpp"
#include "support/host_fixture.hpp"
#include "support/operator_harness.hpp"
#include "orvane/clips.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// One delivered field, packed rows of 4-byte pixels.
struct CapturedField {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
};

// Drives the module the way a host does, over the CLI's built-in clips, and keeps every field
// it delivers: defaults of the settings record, then the given mode.
std::vector<CapturedField> driveModule(const std::string& formatName, bool tff, uint32_t mode, uint32_t frames,
                                       uint32_t timing = 1)
{
    // The animation timing option in the module's timing record.
    std::string timingError;
    EXPECT_TRUE(operatorModule().setAnimationTiming(timing, timingError)) << timingError;
    const host::VideoFormat* format = host::findVideoFormat(formatName);
    EXPECT_NE(format, nullptr) << formatName;
    if (format == nullptr) {
        return {};
    }
    const fs::path pool = host::defaultPoolRoot().empty() ? fs::path(ORVANE_BINARY_DIR) / "pool" : host::defaultPoolRoot();
    EXPECT_TRUE(host::setPoolRoot(pool));
    host::setFieldGeometry(format->width, format->frameHeight / 2, format->aspect);
    host::setTopFieldFirst(tff);
    host::setFieldSource(0, cli::makeBuiltinSource(cli::BuiltinClip::A, 0, tff));
    host::setFieldSource(1, cli::makeBuiltinSource(cli::BuiltinClip::B, 0, tff));
    std::vector<CapturedField> fields;
    host::setFieldSink([&fields](OpImage* field) {
        CapturedField f;
        f.width = field->width;
        f.height = field->height;
        for (int r = 0; r < field->height; ++r) {
            const uint8_t* row = host::rowPointer(field, r);
            f.bytes.insert(f.bytes.end(), row, row + 4 * static_cast<size_t>(field->width));
        }
        fields.push_back(std::move(f));
        host::deleteImage(field);
        return 0;
    });
    alignas(8) uint8_t record[OPE_SETTINGS_SIZE] = {};
    const uint32_t duration = 2 * frames;
    host::OperatorSession session(operatorModule(), record, duration);
    EXPECT_EQ(0, session.settingsUi(2));
    std::memcpy(record + offsetof(TransSettings, mode), &mode, sizeof mode);
    EXPECT_EQ(0, session.open(0));
    for (uint32_t p = 0; p < duration; ++p) {
        const uint32_t secondOnOddRows = cli::frameParityOf(p, tff) == 1 ? OP_FLAG_SECOND_FIELD : 0u;
        EXPECT_EQ(0, session.render(p, secondOnOddRows)) << "position " << p;
    }
    session.close();
    operatorModule().setAnimationTiming(OPE_TIMING_PER_FRAME, timingError);
    host::setFieldSink(nullptr);
    host::setFieldSource(0, nullptr);
    host::setFieldSource(1, nullptr);
    return fields;
}

// Frame k of a decoded yuva444p video holds fields 2k and 2k+1, on the rows the field order
// gives them; Y, Cb, Cr and alpha planes carry bytes 3, 2, 1 and 0 of each pixel exactly.
void expectFramesHoldFields(const DecodedVideo& video, const std::vector<CapturedField>& fields, bool tff,
                            size_t firstFrame = 0)
{
    ASSERT_EQ(video.pixelFormat, "yuva444p");
    for (size_t k = 0; 2 * k + 1 < fields.size(); ++k) {
        ASSERT_LT(firstFrame + k, video.frames.size());
        const auto& planes = video.frames[firstFrame + k];
        ASSERT_EQ(planes.size(), 4u);
        for (int y = 0; y < video.height; ++y) {
            const int parity = y & 1;
            const size_t index = 2 * k + (parity == (tff ? 0 : 1) ? 0 : 1);
            const CapturedField& field = fields[index];
            const int r = y / 2;
            for (int x = 0; x < video.width; ++x) {
                const uint8_t* px = field.bytes.data() + 4 * (static_cast<size_t>(r) * field.width + x);
                const size_t at = static_cast<size_t>(y) * video.width + x;
                const uint8_t decoded[4] = {planes[3][at], planes[2][at], planes[1][at], planes[0][at]};
                if (std::memcmp(decoded, px, 4) != 0) {
                    ADD_FAILURE() << "frame " << firstFrame + k << " row " << y << " pixel " << x << ": expected field "
                                  << index << " row " << r << " (A Cr Cb Y " << int(px[0]) << " " << int(px[1]) << " "
                                  << int(px[2]) << " " << int(px[3]) << "), decoded " << int(decoded[0]) << " "
                                  << int(decoded[1]) << " " << int(decoded[2]) << " " << int(decoded[3]);
                    return;
                }
            }
        }
    }
}

struct RenderCase {
    const char* format;
    const char* order;
    const char* mode;
    const char* ext;
    int rateNum, rateDen;
    int width, height;
};

std::ostream& operator<<(std::ostream& out, const RenderCase& c)
{
    return out << c.format << " " << c.order << " " << c.mode << " " << c.ext;
}

class CliRenderTest : public HostTest, public ::testing::WithParamInterface<RenderCase> {};

// Each output renders 2 frames (4 fields); lossless outputs are compared with the fields the
// module delivers when this test drives it directly.
TEST_P(CliRenderTest, WritesTheDeliveredFieldsInTheFormatsFieldOrder)
{
    const RenderCase& c = GetParam();
    SCOPED_TRACE(::testing::PrintToString(c));
    const fs::path dir = scratchFolder(std::string("render-") + c.format + "-" + c.order + "-" + c.mode + c.ext);
    const fs::path out = dir / (std::string("t") + c.ext);
    const bool tff = std::string(c.order) == "tff";
    const RunResult run = runOrvane({"render", "-q", "--format", c.format, "--field-order", c.order, "--mode", c.mode,
                                     "--duration", "2", "--out", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(dir / "t.sheet.png"));

    const bool lossless = std::string(c.ext) == ".mkv";
    const DecodedVideo video = decodeVideo(out, lossless);
    EXPECT_EQ(video.frames.size(), 2u);
    EXPECT_EQ(video.width, c.width);
    EXPECT_EQ(video.height, c.height);
    EXPECT_EQ(video.rateNum, c.rateNum);
    EXPECT_EQ(video.rateDen, c.rateDen);
    EXPECT_EQ(video.fieldOrder, tff ? "tt" : "bb");
    if (lossless) {
        const auto fields = driveModule(c.format, tff, std::string(c.mode) == "wipe" ? 1u : 0u, 2);
        ASSERT_EQ(fields.size(), 4u);
        expectFramesHoldFields(video, fields, tff);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliRenderTest,
                         ::testing::Values(RenderCase{"pal", "bff", "wipe", ".mkv", 25, 1, 720, 576},
                                           RenderCase{"pal", "tff", "wipe", ".mkv", 25, 1, 720, 576},
                                           RenderCase{"pal", "bff", "crossfade", ".mkv", 25, 1, 720, 576},
                                           RenderCase{"pal169", "tff", "crossfade", ".mkv", 25, 1, 720, 576},
                                           RenderCase{"pal", "bff", "wipe", ".mp4", 25, 1, 720, 576},
                                           RenderCase{"pal", "tff", "crossfade", ".mov", 25, 1, 720, 576},
                                           RenderCase{"1080i50", "tff", "wipe", ".mkv", 25, 1, 1920, 1080},
                                           RenderCase{"1080i50", "bff", "crossfade", ".mkv", 25, 1, 1920, 1080},
                                           RenderCase{"1080i5994", "tff", "crossfade", ".mp4", 30000, 1001, 1920, 1080}));

// The frames before and after the transition are the clips' own: outgoing frames 0.. before,
// incoming frames after the transition's (fields duration.. of the incoming clip).
TEST_F(HostTest, CliFramesAroundAreTheClipsOwnFrames)
{
    const fs::path dir = scratchFolder("frames-around");
    const RunResult run = runOrvane({"render", "-q", "--format", "pal", "--duration", "2", "--frames-around", "1",
                                     "--out", (dir / "t.mkv").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const DecodedVideo video = decodeVideo(dir / "t.mkv", true);
    ASSERT_EQ(video.frames.size(), 4u);
    const bool tff = false;  // PAL's own order
    auto clipFields = [&](cli::BuiltinClip clip, uint32_t first) {
        host::setFieldGeometry(720, 288, 938);
        std::vector<CapturedField> fields;
        for (uint32_t i = first; i < first + 2; ++i) {
            OpImage* image = host::newImage(720, 288, OP_TYPE_PIXEL32);
            cli::drawBuiltinField(clip, i, cli::frameParityOf(i, tff), 576, image);
            CapturedField f{720, 288, {}};
            for (int r = 0; r < 288; ++r) {
                const uint8_t* row = host::rowPointer(image, r);
                f.bytes.insert(f.bytes.end(), row, row + 4 * 720);
            }
            fields.push_back(std::move(f));
            host::deleteImage(image);
        }
        return fields;
    };
    {
        SCOPED_TRACE("frame before: outgoing fields 0 and 1");
        expectFramesHoldFields(video, clipFields(cli::BuiltinClip::A, 0), tff, 0);
    }
    {
        SCOPED_TRACE("frame after: incoming fields 4 and 5");
        expectFramesHoldFields(video, clipFields(cli::BuiltinClip::B, 4), tff, 3);
    }
}

// --stretch renders what the module renders with the timing option at 0.
TEST_F(HostTest, CliStretchRendersWithTheTimingOptionAtZero)
{
    const fs::path dir = scratchFolder("stretch");
    const RunResult run = runOrvane({"render", "-q", "--format", "pal", "--duration", "3", "--stretch", "--out",
                                     (dir / "t.mkv").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const DecodedVideo video = decodeVideo(dir / "t.mkv", true);
    ASSERT_EQ(video.frames.size(), 3u);
    const auto fields = driveModule("pal", false, 1, 3, 0);
    ASSERT_EQ(fields.size(), 6u);
    expectFramesHoldFields(video, fields, false);
}

// Inputs from files: a clip's frames and a still that holds for every field. The clip is one
// the CLI wrote itself (lossless), the still one of its PNG frames.
TEST(CliInputsTest, ClipAndStillFilesFeedTheTransition)
{
    const fs::path dir = scratchFolder("inputs");
    ASSERT_EQ(runOrvane({"render", "-q", "--format", "pal", "--duration", "4", "--anim", "none", "--mode", "crossfade",
                         "--out", (dir / "clip.mkv").string()}).exitCode, 0);
    ASSERT_EQ(runOrvane({"render", "-q", "--format", "pal", "--duration", "1", "--anim", "none", "--out",
                         (dir / "still/").string()}).exitCode, 0);
    const RunResult run = runOrvane({"render", "-q", "--format", "pal", "--duration", "2", "--frames-around", "2",
                                     "--anim", "none", "--from", (dir / "still" / "frame-000001.png").string(),
                                     "--to", (dir / "clip.mkv").string(), "--out", (dir / "t.mkv").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const DecodedVideo out = decodeVideo(dir / "t.mkv", true);
    const DecodedVideo clip = decodeVideo(dir / "clip.mkv", true);
    ASSERT_EQ(out.frames.size(), 6u);
    ASSERT_EQ(clip.frames.size(), 4u);
    // The still holds: both frames before the transition are the same picture.
    EXPECT_TRUE(out.frames[0] == out.frames[1]);
    // After the transition come the incoming clip's frames 2 and 3, through the host's decoder:
    // equal up to its conversion, so compare the luma plane's mean difference.
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("frame after " + std::to_string(k));
        const auto& got = out.frames[4 + k][0];
        const auto& want = clip.frames[2 + k][0];
        ASSERT_EQ(got.size(), want.size());
        uint64_t total = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            total += static_cast<uint64_t>(std::abs(int(got[i]) - int(want[i])));
        }
        EXPECT_LT(static_cast<double>(total) / static_cast<double>(got.size()), 2.0);
    }
}

// One OpenMP thread and several give the same pictures bit for bit.
TEST(CliThreadsTest, OneThreadAndManyGiveIdenticalFrames)
{
    const fs::path dir = scratchFolder("threads");
    std::vector<DecodedVideo> videos;
    for (const char* threads : {"1", "6"}) {
        const fs::path out = dir / (std::string("t") + threads + ".mkv");
        const RunResult run = runOrvane({"render", "-q", "--format", "1080i50", "--mode", "crossfade", "--duration", "1",
                                         "--threads", threads, "--out", out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        videos.push_back(decodeVideo(out, true));
    }
    ASSERT_EQ(videos[0].frames.size(), 1u);
    ASSERT_EQ(videos[1].frames.size(), 1u);
    EXPECT_TRUE(videos[0].frames[0] == videos[1].frames[0]);
}

#ifndef _WIN32
// A render starts the OpenMP runtime with sleeping workers unless the user chose a policy; the
// runtime's own report of its settings (OMP_DISPLAY_ENV) shows what it read.
TEST(CliThreadsTest, RenderStartsOpenMpWithSleepingWorkersUnlessTheUserChose)
{
    struct Case {
        const char* policy;     // OMP_WAIT_POLICY of the environment, or null
        const char* spinCount;  // GOMP_SPINCOUNT of the environment, or null
        const char* reported;   // in the runtime's report
    };
    const Case cases[] = {
        {nullptr, nullptr, "GOMP_SPINCOUNT = '0'"},
        {"active", nullptr, "OMP_WAIT_POLICY = 'ACTIVE'"},
        {nullptr, "1234", "GOMP_SPINCOUNT = '1234'"},
    };
    // The test's own environment is handed to orvane; it is put back afterwards.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_DISPLAY_ENV"}) {
        const char* value = getenv(name);
        saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("policy ") + (c.policy ? c.policy : "unset") + ", spin count " + (c.spinCount ? c.spinCount : "unset"));
        set("OMP_WAIT_POLICY", c.policy);
        set("GOMP_SPINCOUNT", c.spinCount);
        set("OMP_DISPLAY_ENV", "verbose");
        const RunResult run = runOrvane({"render", "-q", "--anim", "none", "--duration", "1", "--out", "null"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(c.reported), std::string::npos) << run.err;
    }
    for (const auto& [name, value] : saved) {
        set(name.c_str(), value ? value->c_str() : nullptr);
    }
}
#endif

// Only the length is given: 1080i50, top field first, H.264 into orvane-out/ of the working
// folder, with the contact sheet beside it and a summary naming both.
TEST(CliDefaultsTest, RenderWritesTheDefaultOutputs)
{
    const fs::path dir = scratchFolder("defaults");
    const RunResult run = runOrvane({"render", "--duration", "1"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("orvane-out/transition.mp4"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("orvane-out/transition.sheet.png"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("fields/s"), std::string::npos) << run.out;
    EXPECT_EQ(filesIn(dir / "orvane-out"), (std::vector<std::string>{"transition.mp4", "transition.sheet.png"}));
    const DecodedVideo video = decodeVideo(dir / "orvane-out" / "transition.mp4", false);
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, 1920);
    EXPECT_EQ(video.height, 1080);
    EXPECT_EQ(video.fieldOrder, "tt");
    EXPECT_EQ(video.frames.size(), 1u);
}

// The contact sheet's row of extras holds the wipe mask and the animation frame, each only when
// the render uses it: the sheet of a render with neither has its frames' row alone, and each
// extra on its own adds the row (the mask and the clip kept from the checks, the clip's frame
// decoded during the render).
TEST(CliOutputTest, ContactSheetShowsTheMaskAndTheAnimationFrameWhenUsed)
{
    struct Case {
        const char* name;
        const char* mode;
        const char* anim;  // nullptr: the default animation
        int rows;
    };
    const Case cases[] = {
        {"neither", "crossfade", "none", 1},
        {"mask only", "wipe", "none", 2},
        {"animation only", "crossfade", nullptr, 2},
        {"both", "wipe", nullptr, 2},
    };
    int oneRow = 0;  // the height of a sheet of one row, from the first case
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratchFolder(std::string("sheet-") + c.mode + (c.anim ? "-none" : "-anim"));
        std::vector<std::string> arguments{"render", "-q", "--format", "pal", "--duration", "2", "--mode", c.mode,
                                           "--out", (dir / "t.mkv").string()};
        if (c.anim != nullptr) {
            arguments.insert(arguments.end(), {"--anim", c.anim});
        }
        const RunResult run = runOrvane(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const DecodedVideo sheet = decodeVideo(dir / "t.sheet.png", false);
        if (oneRow == 0) {
            oneRow = sheet.height;
            ASSERT_GT(oneRow, 10);
        }
        // A margin of 10 pixels above the rows, each row as high as the first case's one row.
        EXPECT_EQ(10 + c.rows * (oneRow - 10), sheet.height);
    }
}

// A folder output holds one PNG per frame and the contact sheet.
TEST(CliOutputTest, FolderOutputHoldsOnePngPerFrame)
{
    const fs::path dir = scratchFolder("png-folder");
    const RunResult run = runOrvane({"render", "-q", "--format", "pal", "--duration", "2", "--anim", "none",
                                     "--out", (dir / "frames/").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(filesIn(dir / "frames"),
              (std::vector<std::string>{"frame-000001.png", "frame-000002.png", "sheet.png"}));
    const DecodedVideo frame = decodeVideo(dir / "frames" / "frame-000001.png", false);
    EXPECT_EQ(frame.width, 720);
    EXPECT_EQ(frame.height, 576);
}

// Ctrl-C during a render: the operator stops, the partial output is removed, exit code 130.
TEST(CliAbortTest, InterruptRemovesThePartialOutput)
{
#ifdef _WIN32
    // A Ctrl-C reaches a child only through GenerateConsoleCtrlEvent to a process group in the
    // console the test shares with it, which a test run (under wine above all) does not have.
    GTEST_SKIP() << "Ctrl-C cannot be sent to a child process without a shared console";
#else
    const fs::path dir = scratchFolder("abort");
    const fs::path errFile = dir.parent_path() / "abort.err";
    const int pid = startOrvane({"render", "--format", "pal", "--duration", "20s", "--out", (dir / "t.mkv").string()},
                                errFile);
    ASSERT_GT(pid, 0);
    // Wait until the first fields are out (a progress line), then interrupt.
    bool started = false;
    for (int i = 0; i < 600 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream err(errFile);
        std::stringstream text;
        text << err.rdbuf();
        started = text.str().find("fields/s") != std::string::npos;
    }
    EXPECT_TRUE(started);
    ::kill(pid, SIGINT);
    EXPECT_EQ(waitOrvane(pid), 130);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{});
    std::ifstream err(errFile);
    std::stringstream text;
    text << err.rdbuf();
    EXPECT_NE(text.str().find("interrupted"), std::string::npos) << text.str();
#endif
}

}  // namespace
}  // namespace orvane::test
