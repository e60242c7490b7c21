// What the command-line host asks of the operating system beyond the C++ library: its process
// id, whether another process still runs, the signals that end a render, its own file, its
// arguments and paths as UTF-8, and whether stderr is a terminal. The one file with POSIX and
// Windows versions is platform.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli::platform {

// This process's id.
uint64_t processId();
// True only when no process of that id runs (POSIX: kill(pid, 0) fails with ESRCH). A process
// that exists but may not be signalled, or an id that cannot be checked, counts as running.
bool processIsGone(uint64_t pid);

// Installs `handler` for the signals that ask a render to stop: SIGINT, SIGTERM, SIGHUP and
// SIGPIPE. On Windows the console's events: Ctrl-C and Ctrl-Break call it with SIGINT, the
// console closing, logoff and shutdown with SIGTERM (and raise() of either). A signal whose
// disposition is "ignore" (inherited, e.g. from nohup or a shell's background job) stays ignored.
void catchStopSignals(void (*handler)(int));

// The program's arguments in UTF-8: on Windows read again from the wide command line
// (GetCommandLineW), whatever the code page; on POSIX argv as it is.
std::vector<std::string> utf8Arguments(int argc, char** argv);
// On Windows, with a console, makes its output code page UTF-8 until the program ends (the
// CLI's messages are UTF-8); nothing elsewhere.
void useUtf8Console();

// The running program's file (/proc/self/exe, GetModuleFileNameW), empty if it cannot be found.
std::filesystem::path executableFile();

// True when stderr is a terminal (on Windows a console, not a pipe or the NUL device).
bool stderrIsTerminal();

// Ends the process with `code` once everything it wrote is flushed and its files are closed.
// On Windows the process ends without the libraries' detach handlers, which run after the
// process's other threads are gone: under wine, renders ending at once hung there about half the
// time (one thread left, the process already exiting; which library's handler waits was not
// found; the OpenMP runtimes' are the suspects). On POSIX it returns `code` for main to return.
int endProcess(int code);

// What a file written to `path` would replace that fs::status does not tell on this platform:
// on Windows "a device" for a reserved device name in any folder (NUL, con.txt, COM1, ...) or a
// device path (\\.\..., \\?\ without a drive or UNC share), "not a regular file" for an
// existing file that is not a file on a disk; "" otherwise, and always "" on POSIX (where
// fs::status sees devices and FIFOs itself).
std::string deviceKind(const std::filesystem::path& path);

// True when two names of the file system are the same name: byte for byte on POSIX, without
// regard to case on Windows (as its file systems compare them).
bool sameName(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether two existing files or folders are one (the same device and inode; on Windows the same
// volume and file index, which the standard library does not compare there). Empty when either
// cannot be opened to ask.
std::optional<bool> sameExistingFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvane::cli::platform
