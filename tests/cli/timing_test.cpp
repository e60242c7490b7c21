// The clips' own timing in `orvane render`: clips written here with libavcodec (lossless, in
// Matroska, with their rate and field order in the container) whose every picture (a
// progressive frame, or each field of an interlaced one) carries its number as a bright bar at
// a column of its own. The render's output is read back field by field and each field's bar
// says which picture of which clip it shows. The outgoing clip draws its bar in the upper band
// of the picture, the incoming one in the lower band, so that a crossfade shows both.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "cli_support.hpp"
#include "numbered_clip.hpp"
#include "ffutil/ffmpeg.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/options.hpp"
#include "orvane/paths.hpp"
#include "orvane/render_host.hpp"
#include "orvane/render_plan.hpp"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The picture number a field of a decoded frame shows in a band: the slot of its one bar, -1
// for no bar (too little contrast), -2 for more than one (fields or frames mixed).
int pictureIn(const DecodedVideo& video, size_t frameIndex, int parity, Band band)
{
    const std::vector<uint8_t>& luma = video.frames[frameIndex][0];
    const Rows rows = readRows(band);
    std::vector<double> column(static_cast<size_t>(video.width), 0.0);
    int count = 0;
    for (int r = 0; r < video.height; ++r) {
        if ((r & 1) != parity || r < rows.begin * video.height || r >= rows.end * video.height) {
            continue;
        }
        ++count;
        for (int x = 0; x < video.width; ++x) {
            column[static_cast<size_t>(x)] += luma[static_cast<size_t>(r) * video.width + x];
        }
    }
    double low = 1e9, high = 0.0;
    for (double& c : column) {
        c /= count;
        low = std::min(low, c);
        high = std::max(high, c);
    }
    if (high - low < 40.0) {
        return -1;
    }
    const double middle = (low + high) / 2.0;
    int begin = -1, end = -1;
    for (int x = 0; x < video.width; ++x) {
        if (column[static_cast<size_t>(x)] > middle) {
            if (end != -1 && end != x) {
                return -2;
            }
            if (begin == -1) {
                begin = x;
            }
            end = x + 1;
        }
    }
    const double centre = (begin + end) / 2.0;
    return static_cast<int>(centre * kSlots / video.width);
}

// The output field i (in time) of a frame-interleaved video: its frame and its rows' parity.
struct FieldAt {
    size_t frame;
    int parity;
};
FieldAt fieldAt(const DecodedVideo& video, uint32_t i)
{
    const int first = video.fieldOrder == "bb" ? 1 : 0;
    return {i / 2, (i & 1) == 0 ? first : 1 - first};
}

// The nearest picture to x, the earlier at a tie.
int nearest(double x) { return static_cast<int>(std::ceil(x - 0.5 - 1e-9)); }

// Two frames around a transition of two (crossfade, no animation): output fields 0..3 show the
// outgoing clip alone, 4..7 the crossfade, 8..11 the incoming clip alone.
constexpr uint32_t kFields = 12;
const std::vector<std::string> kShape{"--format", "pal", "--duration", "2", "--frames-around", "2",
                                      "--anim", "none", "--mode", "crossfade"};

// Each output field's picture of each clip, against the rule: output field i shows the picture
// nearest to its time, counted from each clip's in point at the transition's start (field 4).
TEST(CliTimingTest, EachOutputFieldShowsTheClipsPictureOfItsTime)
{
    struct Case {
        const char* name;
        NumberedClip from, to;
        const char* fromIn;            // nullptr: from the tail
        const char* toIn;
        double fromPicturesPerField;   // the clip's pictures per output field
        double toPicturesPerField;
        int fromInPicture;             // the picture at the transition's start
        int toInPicture;
        const char* fromLine;          // what the conversion's announcement says
        const char* toLine;
    };
    const NumberedClip p50{720, 576, 50, 1, Scan::Progressive, 24, Band::Upper};
    const NumberedClip p25{720, 576, 25, 1, Scan::Progressive, 12, Band::Lower};
    const NumberedClip i25tff{720, 576, 25, 1, Scan::TopFirst, 12, Band::Upper};
    const NumberedClip i25bffSmall{360, 288, 25, 1, Scan::BottomFirst, 12, Band::Lower};
    const NumberedClip p5994{720, 576, 60000, 1001, Scan::Progressive, 30, Band::Upper};
    const NumberedClip i25bffTo{720, 576, 25, 1, Scan::BottomFirst, 12, Band::Lower};
    const Case cases[] = {
        // 50p: one field per frame; in point 10 frames; 25p: both fields of a frame from one.
        {"50p and 25p", p50, p25, "10", "3", 1.0, 0.5, 10, 3,
         "--from a.mkv: 50p → pal, one field per frame", "--to b.mkv: 25p → pal, both fields of a frame from one frame"},
        // Top field first into bottom field first: the fields in their order, each on the
        // output's parity; the small bff clip's fields each scaled on their own.
        {"25i tff and a small 25i bff", i25tff, i25bffSmall, "00:00:00:04", "0.08s", 1.0, 1.0, 8, 4,
         "--from a.mkv: 25i tff → pal, fields in their order, each on the output's parity",
         "--to b.mkv: 25i bff → pal, field for field, each field scaled on its own to 720x288"},
        // 59.94p: the frame nearest in time; the outgoing clip from its tail (its last picture
        // on the transition's last field), the incoming one from its head.
        {"59.94p from the tail, 25i bff from the head", p5994, i25bffTo, nullptr, nullptr, 60000.0 / 1001.0 / 50.0, 1.0,
         -1, 0, "--from a.mkv: 59.94p → pal, each field from the frame nearest in time", nullptr},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratchFolder("case-" + std::to_string(index++));
        writeClip(dir / "a.mkv", c.from);
        writeClip(dir / "b.mkv", c.to);
        std::vector<std::string> args{"render", "--from", "a.mkv", "--to", "b.mkv", "--out", "t.mkv"};
        args.insert(args.end(), kShape.begin(), kShape.end());
        if (c.fromIn != nullptr) {
            args.insert(args.end(), {"--from-in", c.fromIn});
        }
        if (c.toIn != nullptr) {
            args.insert(args.end(), {"--to-in", c.toIn});
        }
        const RunResult run = runOrvane(args, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(c.fromLine), std::string::npos) << run.err;
        if (c.toLine != nullptr) {
            EXPECT_NE(run.err.find(c.toLine), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find("--to b.mkv:"), std::string::npos) << run.err;
        }
        const DecodedVideo video = decodeVideo(dir / "t.mkv", true);
        ASSERT_EQ(video.frames.size(), kFields / 2);
        ASSERT_EQ(video.fieldOrder, "bb");

        // From the tail, the transition ends where the clip ends: its 8 fields end with the
        // clip's last picture (for a clip slower than the fields, the last field is that picture).
        const double lastFrom = c.from.frames - 1 + (c.fromPicturesPerField >= 0.5 ? 1.0 - c.fromPicturesPerField : 0.0);
        for (uint32_t i = 0; i < kFields; ++i) {
            SCOPED_TRACE("output field " + std::to_string(i));
            const FieldAt at = fieldAt(video, i);
            const double fromX = c.fromIn != nullptr ? c.fromInPicture + (static_cast<double>(i) - 4) * c.fromPicturesPerField
                                                     : lastFrom + (static_cast<double>(i) - 7) * c.fromPicturesPerField;
            const int toPicture = nearest(c.toInPicture + (static_cast<double>(i) - 4) * c.toPicturesPerField);
            if (i < 6) {
                EXPECT_EQ(pictureIn(video, at.frame, at.parity, Band::Upper), nearest(fromX) % kSlots);
            }
            if (i >= 6) {
                EXPECT_EQ(pictureIn(video, at.frame, at.parity, Band::Lower), toPicture % kSlots);
            }
            if (i < 4) {
                EXPECT_EQ(pictureIn(video, at.frame, at.parity, Band::Lower), -1) << "the incoming clip before the transition";
            }
            if (i >= 8) {
                EXPECT_EQ(pictureIn(video, at.frame, at.parity, Band::Upper), -1) << "the outgoing clip after the transition";
            }
        }
    }
}

// Clips too short for the transition and the frames around it, and in points too early for the
// frames before the transition, are refused naming what is needed and what was found; a
// --duration of no whole number of frames names the nearest whole values.
TEST(CliTimingTest, RefusesWhatTheClipsCannotGive)
{
    const fs::path dir = scratchFolder("refusals");
    writeClip(dir / "short.mkv", {720, 576, 25, 1, Scan::Progressive, 5, Band::Upper});
    writeClip(dir / "long.mkv", {720, 576, 25, 1, Scan::Progressive, 20, Band::Lower});
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"--from", "short.mkv", "--to", "long.mkv"}, cli::kExitInput,
         "--from short.mkv: expected at least 6 frames (the transition's 4 frames at pal and 2 frames before it, from a 25p clip), found 5"},
        {{"--from", "long.mkv", "--to", "short.mkv"}, cli::kExitInput,
         "--to short.mkv: expected at least 6 frames (the transition's 4 frames at pal and 2 frames after it, from a 25p clip), found 5"},
        {{"--from", "long.mkv", "--to", "short.mkv", "--to-in", "1"}, cli::kExitInput,
         "--to short.mkv: expected at least 7 frames from frame 0 (its in point 1, "},
        {{"--from", "long.mkv", "--to", "long.mkv", "--from-in", "1"}, cli::kExitInput,
         "--from-in 1: long.mkv has too few frames before it: expected an in point of at least 2"},
        {{"--from", "long.mkv", "--to", "long.mkv", "--from-in", "00:00:00:17"}, cli::kExitInput,
         "--from long.mkv: expected at least 21 frames (its in point 17, "},
        {{"--from", "long.mkv", "--to", "long.mkv", "--to-in", "1000s"}, cli::kExitInput,
         "--to-in 1000s: long.mkv has 20 frames, expected an in point before its end (frame 25000 asked for)"},
        {{"--from", "long.mkv", "--to", "long.mkv", "--from-in", "00:00:00:25"}, cli::kExitUsage,
         "--from-in 00:00:00:25: the frame field is 25, expected 0 to 24 at 25 fps"},
        {{"--duration", "1.5s"}, cli::kExitUsage,
         "--duration 1.5s: 37.5 frames at 25 fps, not a whole number of frames; the nearest whole values are 37 (1.48s) or 38 (1.52s) frames"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"render", "-q", "--format", "pal", "--duration", "4", "--frames-around", "2",
                                      "--anim", "none", "--out", "t.mkv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        const RunResult run = runOrvane(args, dir);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "t.mkv"));
    }
}

// The three notations of a time come to the same frames at a rate; seconds that are no whole
// frame, a timecode's frame field past the rate and other text are refused.
TEST(CliTimingTest, TimesInFramesSecondsAndTimecode)
{
    struct Case {
        const char* text;
        int rateNum, rateDen;
        int64_t frames;  // -1: refused
    };
    const Case cases[] = {
        {"10", 25, 1, 10},           {"0.4s", 25, 1, 10},         {"00:00:00:10", 25, 1, 10},
        {"0.2s", 50, 1, 10},         {"00:00:01:10", 50, 1, 60},  {"01:00:00:00", 25, 1, 90000},
        {"0s", 25, 1, 0},            {"1001s", 30000, 1001, 30000},
        // Non-drop timecode counts 30 frames a second at 29.97.
        {"00:01:00:00", 30000, 1001, 1800}, {"00:00:00:29", 30000, 1001, 29},
        {"0.5s", 25, 1, -1},         {"1s", 30000, 1001, -1},     {"00:00:00:25", 25, 1, -1},
        {"00:00:60:00", 25, 1, -1},  {"1:2", 25, 1, -1},          {"-1", 25, 1, -1},
        {"1.5", 25, 1, -1},          {"s", 25, 1, -1},            {"00:00:00:0x", 25, 1, -1},
        {"25:00:00:00", 25, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<int64_t> got;
        try {
            got = static_cast<int64_t>(cli::framesAt(cli::parseTimeText("--from-in", c.text), c.rateNum, c.rateDen));
        } catch (const cli::CliError& e) {
            EXPECT_EQ(e.code(), cli::kExitUsage);
            EXPECT_NE(std::string(e.what()).find(std::string("--from-in ") + c.text), std::string::npos) << e.what();
        }
        if (c.frames < 0) {
            EXPECT_FALSE(got) << *got;
        } else {
            EXPECT_EQ(got, c.frames);
        }
    }
}

// --format auto: the rule's table, and a render of files taking the outgoing clip's format.
TEST(CliTimingTest, FormatAutoTakesTheOutgoingClipsNearestFormat)
{
    struct Case {
        cli::ClipTiming clip;
        const char* format;
        bool tff;
    };
    const Case cases[] = {
        {{720, 576, 16, 15, 25, 1, Scan::BottomFirst}, "pal", false},
        {{720, 576, 64, 45, 25, 1, Scan::TopFirst}, "pal169", true},
        {{1024, 576, 1, 1, 50, 1, Scan::Progressive}, "pal169", false},
        {{1920, 1080, 1, 1, 25, 1, Scan::Progressive}, "1080i50", true},
        {{1280, 720, 1, 1, 50, 1, Scan::Progressive}, "1080i50", true},
        {{1920, 1080, 1, 1, 25, 1, Scan::BottomFirst}, "1080i50", false},
        {{1280, 720, 1, 1, 60000, 1001, Scan::Progressive}, "1080i5994", true},
        {{720, 480, 8, 9, 30000, 1001, Scan::BottomFirst}, "1080i5994", false},
        {{3840, 2160, 1, 1, 50, 1, Scan::Progressive}, "2160i50", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.clip.width) + "x" + std::to_string(c.clip.height) + " " + c.clip.describe());
        const host::VideoFormat format = cli::nearestRenderFormat(c.clip);
        EXPECT_EQ(format.name, c.format);
        EXPECT_EQ(format.topFieldFirst, c.tff);
    }

    const fs::path dir = scratchFolder("auto");
    writeClip(dir / "a.mkv", {720, 576, 25, 1, Scan::TopFirst, 6, Band::Upper, 64, 45});
    writeClip(dir / "b.mkv", {720, 576, 25, 1, Scan::Progressive, 6, Band::Lower});
    const RunResult run = runOrvane({"render", "--from", "a.mkv", "--to", "b.mkv", "--duration", "2", "--frames-around",
                                     "1", "--anim", "none", "--out", "t.mkv"},
                                    dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("--format auto: pal169 tff, nearest to --from a.mkv (720x576 25i tff)"), std::string::npos)
        << run.err;
    // The outgoing clip needs no conversion in its own format: only the incoming one is named.
    EXPECT_EQ(run.err.find("--from a.mkv:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--to b.mkv: 25p → pal169 tff, both fields of a frame from one frame"), std::string::npos)
        << run.err;
    const DecodedVideo video = decodeVideo(dir / "t.mkv", false);
    EXPECT_EQ(video.width, 720);
    EXPECT_EQ(video.fieldOrder, "tt");
    EXPECT_EQ(video.frames.size(), 4u);

    // With a built-in clip the format stays 1080i50; --quiet announces nothing.
    const RunResult builtin = runOrvane({"render", "-q", "--from", "a.mkv", "--duration", "1", "--frames-around", "0",
                                         "--anim", "none", "--out", "u.mkv"},
                                        dir);
    ASSERT_EQ(builtin.exitCode, 0) << builtin.err;
    EXPECT_EQ(builtin.err, "");
    EXPECT_EQ(decodeVideo(dir / "u.mkv", false).width, 1920);
}

// Without --duration the transition lasts as long as the animation clip (one animation frame
// per video frame), with 12 frames of each clip around it: the output begins with the outgoing
// clip alone and ends with the incoming one alone.
TEST(CliTimingTest, TheDefaultLengthIsTheAnimationsWithFramesAround)
{
    const fs::path dir = scratchFolder("default-length");
    writeClip(dir / "anim.mkv", {64, 36, 25, 1, Scan::Progressive, 5, Band::Upper});
    writeClip(dir / "a.mkv", {720, 576, 25, 1, Scan::BottomFirst, 30, Band::Upper});
    writeClip(dir / "b.mkv", {720, 576, 25, 1, Scan::BottomFirst, 30, Band::Lower});
    const RunResult run = runOrvane({"render", "-q", "--from", "a.mkv", "--to", "b.mkv", "--anim", "anim.mkv",
                                     "--mode", "crossfade", "--out", "t.mkv"},
                                    dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const DecodedVideo video = decodeVideo(dir / "t.mkv", true);
    ASSERT_EQ(video.frames.size(), 5u + 2 * 12);
    // Frame 0 is the outgoing clip's frame 30 - 5 - 12 = 13 alone (its fields, pictures 26 and
    // 27); the last frame the incoming clip's frame 5 + 11 = 16 alone.
    const FieldAt first = fieldAt(video, 0), second = fieldAt(video, 1);
    EXPECT_EQ(pictureIn(video, first.frame, first.parity, Band::Upper), 26);
    EXPECT_EQ(pictureIn(video, second.frame, second.parity, Band::Upper), 27);
    EXPECT_EQ(pictureIn(video, first.frame, first.parity, Band::Lower), -1);
    const FieldAt last = fieldAt(video, 2 * 29 - 1);
    EXPECT_EQ(pictureIn(video, last.frame, last.parity, Band::Lower), 33);
    EXPECT_EQ(pictureIn(video, last.frame, last.parity, Band::Upper), -1);
}

// The timeline the set-up gives the sound: the source time of each clip at the first output
// frame of its span (the outgoing clip at output frame 0, the incoming one at the transition's
// first), from the in points, the tail and the clips' own rates.
using TimelineTest = HostTest;
TEST_F(TimelineTest, SpansStartAtTheClipsTimeOfTheirFirstFrame)
{
    const fs::path dir = scratchFolder("timeline");
    writeClip(dir / "p50.mkv", {720, 576, 50, 1, Scan::Progressive, 24, Band::Upper});
    writeClip(dir / "p25.mkv", {720, 576, 25, 1, Scan::Progressive, 12, Band::Lower});
    writeClip(dir / "p5994.mkv", {720, 576, 60000, 1001, Scan::Progressive, 30, Band::Upper});
    struct Case {
        const char* name;
        std::string from, fromIn, to, toIn;
        double fromSeconds, toSeconds;
    };
    const double fps5994 = 60000.0 / 1001.0;
    const Case cases[] = {
        // 2 frames (4 fields, 4 pictures of 50p) before the in point 10.
        {"in points", cli::utf8Of(dir / "p50.mkv"), "10", cli::utf8Of(dir / "p25.mkv"), "3", 6.0 / 50.0, 3.0 / 25.0},
        // From the tail: the 8 fields up to the transition's end end with the clip's 30 pictures.
        {"tail and head", cli::utf8Of(dir / "p5994.mkv"), "", cli::utf8Of(dir / "p25.mkv"), "",
         (30.0 - 8.0 * fps5994 / 50.0) / fps5994, 0.0},
        // Built-in clips at the format's rate: A from its frame 0, B from its in point.
        {"built-in clips", "", "", "", "1s", 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::RenderOptions options;
        options.module = ORVANE_MODULE_PATH;
        options.format = "pal";
        options.duration = "2";
        options.framesAround = "2";
        options.anim = "none";
        options.quiet = true;
        options.out = "null";
        options.from = c.from;
        options.fromIn = c.fromIn;
        options.to = c.to;
        options.toIn = c.toIn;
        cli::RenderHost host(cli::planRender(options));
        EXPECT_NEAR(host.timeline().from.startSeconds, c.fromSeconds, 1e-9);
        EXPECT_NEAR(host.timeline().to.startSeconds, c.toSeconds, 1e-9);
    }
}

}  // namespace
}  // namespace orvane::test
