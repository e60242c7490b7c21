// What the CLI writes never destroys: an output, a contact sheet or a saved settings record that
// would replace a device, a FIFO, a folder or an input of the run is refused with nothing
// written; temporary files left by a killed run are removed by the next one; a folder of frames
// is replaced as a whole; a stop signal removes the partial output and gives 128 + its number.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <functional>
#include <tuple>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "cli_support.hpp"
#include "orvane/output.hpp"
#include "support/operator_harness.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry under a folder (recursively, links not followed) with its type and, for a
// regular file, its size and a hash of its bytes: two snapshots are equal when nothing was written, replaced or left.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::file_type type = entry.symlink_status().type();
        entries[fs::relative(entry.path(), folder).string()] =
            type == fs::file_type::regular
                ? "file of " + std::to_string(fs::file_size(entry.path())) + " bytes, hash " +
                      std::to_string(std::hash<std::string>()(contents(entry.path())))
                : "type " + std::to_string(int(type));
    }
    return entries;
}

std::string join(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) {
        text += a + " ";
    }
    return text;
}

// A process id that no process has: one of a child that has ended and been waited for.
uint64_t goneProcessId()
{
#ifdef _WIN32
    // The id of an ended process stays free while it is not reused, which Windows does late.
    const int child = startOrvane({"--help"}, scratchFolder("gone") / "help.err");
    waitOrvane(child);
    return static_cast<uint64_t>(child);
#else
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<uint64_t>(child);
#endif
}

#ifndef _WIN32
// A character device node of the memory driver (major 1: 3 is null, 7 is full), made in a test
// folder, never in /dev. Creating one needs the right to (root); the test says so otherwise.
// POSIX only: a Windows folder holds no device nodes or FIFOs, so those destinations cannot
// arise there.
void makeDevice(const fs::path& path, unsigned minor)
{
    ASSERT_EQ(0, ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)))
        << path << ": " << std::strerror(errno) << " (device nodes need root)";
}

// Whether this process may make device nodes (root may, other users may not). Where it may not,
// the rows that need one are left out, and the test says so on its output.
bool deviceNodesAllowed()
{
    const fs::path probe = scratchFolder("device-probe") / "null";
    if (::mknod(probe.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        fs::remove(probe);
        return true;
    }
    std::cout << "[   NOTE   ] device nodes cannot be made here (" << std::strerror(errno)
              << "): the rows with a device are left out\n";
    return false;
}
#endif

// Inputs made by the CLI itself, in the running test's folder: a two-frame clip with alpha, a
// still, a settings file, and a small pool holding a copy of the clip as its animation and a
// mask.
fs::path makeMedia()
{
    const fs::path m = scratchFolder("media");
    const RunResult clip = runOrvane({"render", "-q", "--format", "pal", "--duration", "2", "--anim", "none",
                                      "--mode", "crossfade", "--out", (m / "clip.mkv").string(), "--sheet",
                                      (m / "clip-sheet.png").string()});
    EXPECT_EQ(clip.exitCode, 0) << clip.err;
    const RunResult still = runOrvane({"render", "-q", "--format", "pal", "--duration", "1", "--anim", "none",
                                       "--out", (m / "frames/").string()});
    EXPECT_EQ(still.exitCode, 0) << still.err;
    fs::rename(m / "frames" / "frame-000001.png", m / "still.png");
    fs::remove_all(m / "frames");
    const RunResult saved = runOrvane({"settings", "--save", (m / "wipe.set").string(), "--mode", "wipe"});
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    fs::create_directories(m / "pool" / "animpool" / "a");
    fs::create_directories(m / "pool" / "imagepool" / "m");
    fs::copy_file(m / "clip.mkv", m / "pool" / "animpool" / "a" / "clip.mkv");
    fs::copy_file(m / "still.png", m / "pool" / "imagepool" / "m" / "mask.png");
    return m;
}

// Each destination that must not be replaced: exit code 5, a message naming it and what it is,
// and every file of the folder exactly as it was (inputs and devices included), nothing added.
TEST(WriteSafetyTest, DestinationsThatMustNotBeReplacedAreRefused)
{
    const fs::path m = makeMedia();
    const fs::path pool = m / "pool";
    struct Case {
        std::string name;
        std::function<void(const fs::path& dir)> setUp;  // makes what the case needs in its folder
        std::vector<std::string> args;                   // "@" stands for the case's folder
        std::string message;
    };
    const auto copy = [&](const std::string& from, const std::string& to) {
        return [=](const fs::path& dir) { fs::copy_file(m / from, dir / to); };
    };
    std::vector<Case> cases{
        {"out onto the from clip", copy("clip.mkv", "in.mkv"), {"--from", "@/in.mkv", "--out", "@/in.mkv"},
         "@/in.mkv (--out): it is the --from input @/in.mkv (the same file)"},
        {"out onto the to clip by another name", [&](const fs::path& dir) {
             fs::copy_file(m / "clip.mkv", dir / "in.mkv");
             fs::create_hard_link(dir / "in.mkv", dir / "t.mkv");
         }, {"--to", "@/in.mkv", "--out", "@/t.mkv"}, "@/t.mkv (--out): it is the --to input @/in.mkv (the same file)"},
        {"sheet onto the still", copy("still.png", "still.png"), {"--from", "@/still.png", "--sheet", "@/still.png"},
         "@/still.png (--sheet): it is the --from input @/still.png"},
        {"sheet onto the mask", copy("still.png", "mask.png"), {"--mask", "@/mask.png", "--sheet", "@/mask.png"},
         "@/mask.png (--sheet): it is the mask"},
        {"sheet onto the settings file", copy("wipe.set", "wipe.png"), {"--settings", "@/wipe.png", "--sheet", "@/wipe.png"},
         "@/wipe.png (--sheet): it is the --settings file @/wipe.png"},
        {"sheet onto the out folder", nullptr, {"--out", "@/t.png/", "--sheet", "@/t.png"},
         "@/t.png (--sheet): it is the --out folder @/t.png/ as well"},
        {"out onto the pool's animation in use", nullptr,
         {"--pool", pool.string(), "--mode", "crossfade", "--anim", "/animpool/a/clip.mkv", "--out",
          (pool / "animpool/a/clip.mkv").string()},
         "(--out): it is the animation clip"},
        {"sheet onto the pool's mask in use", nullptr,
         {"--pool", pool.string(), "--mask", "/imagepool/m/mask.png", "--sheet", (pool / "imagepool/m/mask.png").string()},
         "(--sheet): it is the mask"},
#ifndef _WIN32
        {"out onto a FIFO", [](const fs::path& dir) { ASSERT_EQ(0, ::mkfifo((dir / "t.mkv").c_str(), 0644)); },
         {}, "@/t.mkv (--out): it is a FIFO"},
#endif
        {"sheet onto a folder", [](const fs::path& dir) { fs::create_directory(dir / "sheet.png"); },
         {"--sheet", "@/sheet.png"}, "@/sheet.png (--sheet): it is a folder"},
        {"out folder holding other files", [](const fs::path& dir) {
             fs::create_directory(dir / "f");
             std::ofstream(dir / "f" / "notes.txt") << "mine";
             std::ofstream(dir / "f" / "frame-000001.png") << "old frame";
         }, {"--out", "@/f/"}, "@/f/ (--out): it is a folder holding notes.txt, not an output folder"},
        {"out folder holding the still", [&](const fs::path& dir) {
             fs::create_directory(dir / "f");
             fs::copy_file(m / "still.png", dir / "f" / "frame-000001.png");
         }, {"--from", "@/f/frame-000001.png", "--out", "@/f"}, "@/f (--out): it is the folder holding the --from input"},
    };
#ifndef _WIN32
    if (deviceNodesAllowed()) {
        cases.push_back({"sheet onto a device", [](const fs::path& dir) { makeDevice(dir / "null.png", 3); },
                         {"--sheet", "@/null.png"}, "@/null.png (--sheet): it is a character device"});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratchFolder("refused");
        if (c.setUp) {
            c.setUp(dir);
        }
        const auto place = [&](std::string text) {
            for (size_t at; (at = text.find('@')) != std::string::npos;) {
                text.replace(at, 1, dir.string());
            }
            return text;
        };
        std::vector<std::string> args{"render", "-q", "--format", "pal", "--duration", "1"};
        for (const std::string& a : c.args) {
            args.push_back(place(a));
        }
        // The defaults of these cases, unless the case gives its own.
        for (const auto& [option, value] : {std::pair<std::string, std::string>{"--anim", "none"}, {"--out", place("@/t.mkv")}}) {
            if (std::find(c.args.begin(), c.args.end(), option) == c.args.end()) {
                args.insert(args.end(), {option, value});
            }
        }
        SCOPED_TRACE(join(args));
        const auto before = snapshot(dir);
        const auto poolBefore = snapshot(pool);
        const RunResult run = runOrvane(args);
        EXPECT_EQ(run.exitCode, 5) << run.err;
        EXPECT_NE(run.err.find(place(c.message)), std::string::npos) << run.err;
        EXPECT_EQ(before, snapshot(dir));
        EXPECT_EQ(poolBefore, snapshot(pool));
    }
}

// settings --save writes only a regular file, and only a record the operator can render.
TEST(WriteSafetyTest, SettingsSaveRefusesDevicesAndInvalidRecords)
{
    const fs::path dir = scratchFolder("settings");
    const RunResult saved = runOrvane({"settings", "--save", (dir / "wipe.set").string(), "--mode", "wipe"});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    const std::string record = contents(dir / "wipe.set");
    fs::remove(dir / "wipe.set");
#ifndef _WIN32
    const bool device = deviceNodesAllowed();
    if (device) {
        makeDevice(dir / "full", 7);
    }
#endif
    fs::create_directory(dir / "folder.set");
    ASSERT_EQ(record.size(), 236u);
    for (const auto& [name, offset, value] : std::vector<std::tuple<std::string, size_t, uint32_t>>{
             {"mode.set", 4, 0xFFFFFFFFu}, {"softness.set", 8, 0xFFFFFFFFu}, {"soft101.set", 8, 101}}) {
        std::string bad = record;
        std::memcpy(bad.data() + offset, &value, 4);
        std::ofstream(dir / name, std::ios::binary) << bad;
    }
    const std::string d = dir.string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    std::vector<Case> cases{
        {{"--save", d + "/folder.set", "--mode", "wipe"}, 5, d + "/folder.set (settings file): it is a folder"},
        {{"--settings", d + "/mode.set", "--save", d + "/out.set"}, 4,
         d + "/mode.set: expected mode 0 (crossfade) or 1 (wipe), found 4294967295; " + d + "/out.set not saved"},
        {{"--settings", d + "/softness.set", "--save", d + "/out.set", "--mode", "crossfade"}, 4,
         d + "/softness.set: expected softness 0..100, found -1"},
        {{"--settings", d + "/soft101.set", "--save", d + "/out.set"}, 4, "expected softness 0..100, found 101"},
    };
#ifndef _WIN32
    if (device) {
        cases.push_back({{"--save", d + "/full", "--mode", "wipe"}, 5, d + "/full (settings file): it is a character device"});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.args));
        const auto before = snapshot(dir);
        std::vector<std::string> args{"settings"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runOrvane(args);
        EXPECT_EQ(run.exitCode, c.code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(before, snapshot(dir));
    }
    // The same record with a value the edit puts right is saved.
    const RunResult fixed = runOrvane({"settings", "--settings", d + "/mode.set", "--mode", "wipe", "--save", d + "/out.set"});
    EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
    EXPECT_EQ(contents(dir / "out.set").size(), 236u);
}

// A run removes what killed runs left in the folders it writes to, once their process is gone;
// those of a running process, and names that only look alike, are kept.
TEST(WriteSafetyTest, StaleTemporaryFilesOfEndedRunsAreRemoved)
{
    const fs::path dir = scratchFolder("stale");
    const std::string gone = std::to_string(goneProcessId());
    const std::string running = std::to_string(testProcessId());
    const std::string hex = "0123456789abcdef";
    const std::vector<std::string> stale{".t.orvane-partial-" + gone + "-" + hex + ".mkv",
                                         ".contact-sheet.orvane-partial-" + gone + "-" + hex + ".png"};
    const std::string staleFolder = ".frames.orvane-partial-" + gone + "-" + hex;
    const std::vector<std::string> kept{".t.orvane-partial-" + running + "-" + hex + ".mkv",
                                        ".t.orvane-partial-" + gone + "-" + hex.substr(1) + ".mkv",
                                        "t.orvane-partial-" + gone + "-" + hex + ".mkv",
                                        ".t.partial-" + gone + ".mkv"};
    for (const std::string& name : stale) {
        std::ofstream(dir / name) << "partial";
    }
    for (const std::string& name : kept) {
        std::ofstream(dir / name) << "partial";
    }
    fs::create_directory(dir / staleFolder);
    std::ofstream(dir / staleFolder / "frame-000001.png") << "partial";
#ifndef _WIN32
    // A stale link is removed, never followed. Windows: std::filesystem makes no links there.
    fs::create_symlink(dir / "victim", dir / (".v.orvane-partial-" + gone + "-" + hex + ".mkv"));
#endif
    std::ofstream(dir / "victim") << "kept";

    const RunResult run = runOrvane({"render", "-q", "--format", "pal", "--duration", "1", "--anim", "none",
                                     "--out", (dir / "t.mkv").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"t.mkv", "t.sheet.png", "victim"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, filesIn(dir));
    EXPECT_EQ("kept", contents(dir / "victim"));
}

// The temporary names are new at every call, carry this process's id, and are recognised.
TEST(TemporaryNameTest, NamesAreUnpredictableAndSayWhoseTheyAre)
{
    const std::string a = cli::temporaryNameFor("/x/clip.mkv");
    const std::string b = cli::temporaryNameFor("/x/clip.mkv");
    EXPECT_NE(a, b);
    for (const std::string& name : {a, b, cli::temporaryNameFor("/x/frames/")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ("/x", fs::path(name).parent_path().string());
        EXPECT_EQ(std::optional<uint64_t>(testProcessId()),
                  cli::temporaryNameOwner(fs::path(name).filename().string()));
    }
    EXPECT_EQ(".mkv", fs::path(a).extension().string());
    for (const char* other : {"clip.mkv", ".clip.mkv", ".clip.partial-12.mkv", ".clip.orvane-partial--0123456789abcdef",
                              ".clip.orvane-partial-12-0123456789abcdeg", ".clip.orvane-partial-12-0123456789abcdefX"}) {
        EXPECT_EQ(std::nullopt, cli::temporaryNameOwner(other)) << other;
    }
}

// A folder output is replaced as a whole: fewer frames than before leave no old one behind, and
// renders of different sizes into one folder at once leave the frames of one of them only.
TEST(WriteSafetyTest, FolderOutputIsReplacedAsAWhole)
{
    const fs::path dir = scratchFolder("folder");
    const std::string out = (dir / "f").string() + "/";
    ASSERT_EQ(0, runOrvane({"render", "-q", "--format", "pal", "--duration", "3", "--anim", "none", "--out", out}).exitCode);
    ASSERT_EQ(0, runOrvane({"render", "-q", "--format", "pal", "--duration", "1", "--anim", "none", "--out", out}).exitCode);
    EXPECT_EQ((std::vector<std::string>{"frame-000001.png", "sheet.png"}), filesIn(dir / "f"));
    EXPECT_EQ((std::vector<std::string>{"f"}), filesIn(dir));

    // Two at once: 2 PAL frames and 3 frames of 1080i50.
    const fs::path errA = dir.parent_path() / "a.err";
    const fs::path errB = dir.parent_path() / "b.err";
    const int a = startOrvane({"render", "-q", "--format", "pal", "--duration", "2", "--anim", "none", "--out", out}, errA);
    const int b = startOrvane({"render", "-q", "--format", "1080i50", "--mode", "crossfade", "--duration", "3", "--anim",
                               "none", "--out", out}, errB);
    const int exitA = waitOrvane(a);
    const int exitB = waitOrvane(b);
    EXPECT_TRUE(exitA == 0 || exitB == 0) << contents(errA) << contents(errB);
    const std::vector<std::string> names = filesIn(dir / "f");
    ASSERT_FALSE(names.empty());
    const int width = decodeVideo(dir / "f" / "frame-000001.png", false).width;
    const size_t frames = width == 720 ? 2 : 3;
    EXPECT_EQ(frames + 1, names.size());
    for (const std::string& name : names) {
        if (name != "sheet.png") {
            EXPECT_EQ(width, decodeVideo(dir / "f" / name, false).width) << name;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"f"}), filesIn(dir));
}

// Whether this test program runs under ThreadSanitizer (clang says so by __has_feature).
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// A write that fails (the disk full) at any point, while frames are written or when the file
// is finished, leaves nothing behind: no temporary file, no folder, no contact sheet.
TEST(WriteSafetyTest, AFailedWriteLeavesNothing)
{
#ifdef _WIN32
    // The full disk is made with the shell's file size limit (ulimit -f), which Windows lacks.
    GTEST_SKIP() << "no per-process file size limit on Windows to make a write fail";
#else
    if (kThreadSanitizer) {
        // ThreadSanitizer's runtime maps memory that the file size limit breaks (SIGBUS in the
        // runtime itself, before any write of ours); the other builds run this test.
        GTEST_SKIP() << "the file size limit breaks ThreadSanitizer's runtime";
    }
    struct Case {
        const char* out;
        int blocks;  // the file size limit: more than the sheet, less than the output
    };
    const Case cases[] = {{"t.mkv", 200}, {"t.mov", 200}, {"frames/", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const fs::path dir = scratchFolder("full");
        const RunResult run = runOrvaneWithFileSizeLimit(
            {"render", "-q", "--format", "pal", "--duration", "2", "--anim", "none", "--out", (dir / "out" / c.out).string(),
             "--sheet", (dir / "sheet" / "s.png").string()},
            c.blocks);
        EXPECT_EQ(run.exitCode, 5) << run.err;
        // The output or the sheet, whichever reaches the limit first.
        EXPECT_NE(run.err.find("cannot write " + dir.string()), std::string::npos) << run.err;
        EXPECT_EQ(std::vector<std::string>{}, filesIn(dir / "out"));
        EXPECT_EQ(std::vector<std::string>{}, filesIn(dir / "sheet"));
    }
#endif
}

// SIGTERM, SIGHUP and SIGPIPE stop a render as Ctrl-C does, with 128 + the signal's number;
// a Ctrl-C the process was started to ignore stays ignored.
TEST(CliStopSignalTest, StopSignalsRemoveThePartialOutputAndGive128PlusTheirNumber)
{
#ifdef _WIN32
    // POSIX signals sent to a child (kill); Windows has no way to send SIGTERM, SIGHUP or
    // SIGPIPE to another process.
    GTEST_SKIP() << "POSIX signals cannot be sent to a child process on Windows";
#else
    struct Case {
        const char* name;
        int signal;
        int code;
        bool ignoreSigint;  // started with SIGINT ignored: SIGINT first, which must change nothing
    };
    const Case cases[] = {{"SIGTERM", SIGTERM, 143, false}, {"SIGHUP", SIGHUP, 129, false},
                          {"SIGPIPE", SIGPIPE, 141, false}, {"ignored SIGINT", SIGTERM, 143, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratchFolder(std::string("signal-") + std::to_string(c.signal) + (c.ignoreSigint ? "i" : ""));
        const fs::path errFile = dir.parent_path() / (std::string(c.name) + ".err");
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        if (c.ignoreSigint) {
            ::sigaction(SIGINT, &ignore, &previous);
        }
        const int pid = startOrvane({"render", "--format", "pal", "--duration", "20s", "--out", (dir / "t.mkv").string()},
                                    errFile);
        if (c.ignoreSigint) {
            ::sigaction(SIGINT, &previous, nullptr);
        }
        ASSERT_GT(pid, 0);
        bool started = false;
        for (int i = 0; i < 600 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            started = contents(errFile).find("fields/s") != std::string::npos;
        }
        EXPECT_TRUE(started);
        if (c.ignoreSigint) {
            ::kill(pid, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            int status = 0;
            EXPECT_EQ(0, ::waitpid(pid, &status, WNOHANG)) << "a Ctrl-C it ignores ended it";
            EXPECT_EQ(contents(errFile).find("interrupted"), std::string::npos);
        }
        ::kill(pid, c.signal);
        EXPECT_EQ(waitOrvane(pid), c.code);
        EXPECT_EQ(filesIn(dir), std::vector<std::string>{});
        EXPECT_NE(contents(errFile).find(std::string("interrupted by ") + (c.signal == SIGTERM ? "SIGTERM" : c.name)),
                  std::string::npos)
            << contents(errFile);
    }
#endif
}

}  // namespace
}  // namespace orvane::test
