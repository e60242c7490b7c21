// What the test programs need from the operating system, in one place with a POSIX and a
// Windows version: fresh temporary folders, this process's environment and id, running another
// program and collecting what it printed, and file names as FFmpeg takes them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

// A new, empty folder under the system's temporary folder whose name starts with prefix and
// ends in characters no other call of this or another process gets; empty when none can be made
// (the caller fails its test).
std::filesystem::path makeTemporaryFolder(const std::string& prefix);

// Sets (value not null) or removes (value null) a variable of this process's environment;
// false when the system refuses.
bool setEnvironment(const char* name, const char* value);

// This process's id, for names that must differ between test programs running at once.
long processId();

struct ProgramRun {
    // The program's exit status; 128 + N for a POSIX program ended by signal N; -1 when it
    // could not be started at all (output then says why).
    int exitCode = -1;
    std::string output;  // standard output and standard error, as they came
};

// Runs program with the arguments (each passed as it is, no shell in between), standard input
// empty, and waits for it to end.
ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// A path as FFmpeg's file functions take it: UTF-8 everywhere (the native form of a path is
// wide on Windows).
std::string ffmpegFileName(const std::filesystem::path& path);

// Permissions of the memory of this process that holds p, in the form of /proc/self/maps
// ("r-xp", "rw-p": read, write, execute, private); empty when no mapping holds p.
std::string memoryPermissions(const void* p);

// A program of the build by its folder and name: name.exe on Windows.
std::filesystem::path programPath(const std::filesystem::path& folder, const std::string& name);

#ifdef _WIN32
// The command line that starts `program` with `arguments` (UTF-8 text): each quoted so that the
// C runtime's parser (and CommandLineToArgvW) splits them back exactly.
std::wstring windowsCommandLine(const std::filesystem::path& program, const std::vector<std::string>& arguments);
#endif

}  // namespace orvane::test
