// Support for the CLI's end-to-end tests: running the built orvane, reading back what it
// wrote with FFmpeg's libraries, and a scratch folder per test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

struct RunResult {
    int exitCode = -1;
    std::string out;  // stdout
    std::string err;  // stderr
};

// Runs the built orvane with arguments (no shell; on Windows quoted for the C runtime's
// parser) in `workDir` (empty: the test's own), waits, and collects its output as written (a
// stdout in text mode ends its lines in "\r\n" on Windows).
RunResult runOrvane(const std::vector<std::string>& arguments, const std::filesystem::path& workDir = {});

#ifndef _WIN32
// Runs orvane as runOrvane does, with every file it writes limited to `blocks` blocks of the
// shell's ulimit -f (writes beyond fail with EFBIG, as on a full disk). POSIX only: Windows has
// no per-process file size limit.
RunResult runOrvaneWithFileSizeLimit(const std::vector<std::string>& arguments, int blocks);
#endif

// Starts orvane without waiting, its stdout discarded and its stderr going to errFile; returns
// its process id (or -1). On Windows the started process is kept by id for waitOrvane.
int startOrvane(const std::vector<std::string>& arguments, const std::filesystem::path& errFile);
// Waits for a started orvane; its exit code (POSIX: 128 + signal when killed).
int waitOrvane(int pid);

// The id of the test program's own process.
uint64_t testProcessId();

// A decoded video: stream properties and every frame's planes as 8-bit samples (for yuva444p:
// Y, Cb, Cr, alpha, each width x height).
struct DecodedVideo {
    std::string codec;
    std::string pixelFormat;
    int width = 0;
    int height = 0;
    int rateNum = 0;
    int rateDen = 0;
    std::string fieldOrder;  // "tt", "bb", "progressive", "unknown"
    std::vector<std::vector<std::vector<uint8_t>>> frames;  // frame -> plane -> bytes
};

// Decodes every frame of a file; planes are kept only when keepPlanes (8-bit formats only).
// Fails the calling test (and returns what it has) when the file cannot be read.
DecodedVideo decodeVideo(const std::filesystem::path& file, bool keepPlanes);

// Files in a folder (names), sorted.
std::vector<std::string> filesIn(const std::filesystem::path& folder);

// A fresh empty folder under the build tree, inside a folder of the running test.
std::filesystem::path scratchFolder(const std::string& name);

}  // namespace orvane::test
