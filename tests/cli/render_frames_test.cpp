// The frames `orvane render` writes, hashed and compared with a committed list, so that the CLI
// built for another system (orvane.exe under wine) is shown to write the frames of the Linux
// build exactly. A fixed table of renders (FFV1 files, folders of PNG frames, both modes,
// softness 0 and 100, with and without the animation, PAL and 1080i50, either field order);
// each output is decoded frame by frame with FFmpeg and every frame's pixels hashed (64-bit
// FNV-1a over each plane, row by row without padding), the contact sheet as well.
//
// The list is made by the Linux release build, from the worktree's top folder:
//   ORVANE_WRITE_RENDER_FRAMES=$PWD/tests/cli/render_frames.txt build/release/tests/test_cli --gtest_filter='CliFrameHashTest.*'
// That run writes the list and fails ("wrote ..., not compared"), so it never passes unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "orvane/paths.hpp"
#include "support/operator_harness.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListFile = ORVANE_SOURCE_DIR "/tests/cli/render_frames.txt";
constexpr const char* kWriteVariable = "ORVANE_WRITE_RENDER_FRAMES";

struct FrameCase {
    const char* name;
    std::vector<std::string> options;  // after "render -q"
    const char* out;                   // inside the case's folder
};

// 64-bit FNV-1a, continued from `hash`.
uint64_t fnv1a(const std::vector<uint8_t>& bytes, uint64_t hash = 0xcbf29ce484222325ull)
{
    for (const uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001b3ull;
    }
    return hash;
}

std::string hex64(uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// One line per decoded frame of a file: "<case> <what> <pixel format> <width>x<height> <hash>",
// the hash over every plane in order (the planes are kept without row padding).
void hashFrames(const std::string& name, const std::string& what, const fs::path& file,
                std::vector<std::string>& lines)
{
    const DecodedVideo video = decodeVideo(file, true);
    EXPECT_FALSE(video.frames.empty()) << file;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        EXPECT_FALSE(video.frames[i].empty()) << file << " frame " << i << ": no 8-bit planes";
        uint64_t hash = 0xcbf29ce484222325ull;
        for (const std::vector<uint8_t>& plane : video.frames[i]) {
            hash = fnv1a(plane, hash);
        }
        lines.push_back(name + " " + what + (video.frames.size() > 1 ? "#" + std::to_string(i + 1) : "") + " " +
                        video.pixelFormat + " " + std::to_string(video.width) + "x" + std::to_string(video.height) +
                        " " + hex64(hash));
    }
}

std::vector<std::string> readList(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();  // a checkout with Windows line ends
        }
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

// Every case renders 2 or 3 frames (and 1 around); the whole table takes a few seconds in a
// release build. Two outputs have names outside ASCII: on Windows they pass through the command
// line and every file operation as UTF-8, whatever the ANSI code page.
const std::vector<FrameCase>& frameCases()
{
    static const std::vector<FrameCase> cases{
        {"crossfade-pal", {"--format", "pal", "--mode", "crossfade", "--duration", "3", "--anim", "none"},
         "\u00fcberblendung \u20ac.mkv"},
        {"crossfade-anim-pal-tff-around",
         {"--format", "pal", "--field-order", "tff", "--mode", "crossfade", "--duration", "3", "--frames-around", "1"},
         "t.mkv"},
        {"wipe-soft0-anim-pal", {"--format", "pal", "--mode", "wipe", "--softness", "0", "--duration", "3"},
         "bilder \u00e4/"},
        {"wipe-soft100-1080i50",
         {"--format", "1080i50", "--mode", "wipe", "--softness", "100", "--duration", "2", "--anim", "none"}, "t.mkv"},
    };
    return cases;
}

TEST(CliFrameHashTest, RenderedFramesMatchTheCommittedHashes)
{
    std::vector<std::string> lines;
    for (const FrameCase& c : frameCases()) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratchFolder(c.name);
        const fs::path out = dir / cli::pathOf(c.out);
        std::vector<std::string> args{"render", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--out", cli::utf8Of(out), "--sheet", cli::utf8Of(dir / "sheet.png")});
        const RunResult run = runOrvane(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (std::string(c.out).back() == '/') {
            const std::vector<std::string> names = filesIn(out);
            EXPECT_FALSE(names.empty());
            for (const std::string& name : names) {
                hashFrames(c.name, name, out / name, lines);
            }
        } else {
            hashFrames(c.name, "frame", out, lines);
        }
        hashFrames(c.name, "sheet", dir / "sheet.png", lines);
    }

    if (const char* target = std::getenv(kWriteVariable); target != nullptr && *target != '\0') {
        std::ofstream list(cli::pathOf(target), std::ios::binary);
        list << "# Frame hashes of `orvane render` (tests/cli/render_frames_test.cpp): case, frame,\n"
                "# pixel format, size, 64-bit FNV-1a of the decoded planes. Made by the Linux release build.\n";
        for (const std::string& line : lines) {
            list << line << "\n";
        }
        list.close();
        FAIL() << "wrote " << target << ", not compared";
    }
    const std::vector<std::string> expected = readList(kListFile);
    ASSERT_FALSE(expected.empty()) << kListFile << ": no hashes (see the top of this test for how to make them)";
    EXPECT_EQ(expected.size(), lines.size()) << "frames hashed";
    for (size_t i = 0; i < std::max(expected.size(), lines.size()); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(none)";
        const std::string got = i < lines.size() ? lines[i] : "(none)";
        EXPECT_EQ(want, got) << "line " << i + 1 << " of " << kListFile;
    }
}

// --out null renders every frame and writes nothing at all, not even the contact sheet.
TEST(CliFrameHashTest, NullOutputRendersTheFramesAndWritesNothing)
{
    const fs::path dir = scratchFolder("null");
    const RunResult run = runOrvane({"render", "--format", "pal", "--mode", "wipe", "--duration", "3", "--out", "null"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("rendered and discarded the frames (720x576 pal bff, 3 frames; transition 6 fields"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(std::vector<std::string>{}, filesIn(dir));
}

// `orvane info` with the module found beside the CLI: the same report at every run once the
// addresses (which change from run to run) and the module's path are taken out, and it names
// the operator the test program loads.
TEST(CliFrameHashTest, InfoReportsTheSameOperatorAtEveryRun)
{
    const auto normalised = [](const std::string& text) {
        std::string out;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.rfind("module ", 0) == 0) {
                continue;
            }
            // Addresses: the entry line's value and every hexadecimal value after a row's tag.
            const size_t tag = line.find("0x4F5045");
            const size_t from = line.rfind("entry ", 0) == 0 ? 0 : tag != std::string::npos ? tag + 10 : line.size();
            out += line.substr(0, from) + std::regex_replace(line.substr(from), std::regex("0x[0-9A-F]+"), "ADDRESS") + "\n";
        }
        return out;
    };
    const RunResult first = runOrvane({"info"});
    const RunResult second = runOrvane({"info"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(first.out.rfind("module         ", 0), 0u) << first.out;
    const std::string report = normalised(first.out);
    EXPECT_EQ(report, normalised(second.out));
    for (const std::string& expected :
         {std::string("entry          ADDRESS\n"), "version        " + operatorModule().descriptor().version + "\n",
          std::string("0x4F504503  OPE_ENTRY                   ADDRESS (entry function)\n"),
          std::string("settings size  236 bytes\n")}) {
        EXPECT_NE(report.find(expected), std::string::npos) << expected << " in:\n" << report;
    }
}

// --version names orvane and the module it would load (its version string), and answers at
// once like --help: a subcommand given beside it does not run.
TEST(CliFrameHashTest, VersionNamesTheModuleAndRunsNothingElse)
{
    const fs::path dir = scratchFolder("version");
    const RunResult run = runOrvane({"--version", "render"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("orvane ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("operator module " + operatorModule().descriptor().version + " ("), std::string::npos)
        << run.out;
    EXPECT_TRUE(filesIn(dir).empty());
}

}  // namespace
}  // namespace orvane::test
