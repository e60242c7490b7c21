// What the command-line host asks of the operating system beyond the C++ library: its process
// id, whether another process still runs, and the signals that end a render. The one file with
// POSIX and Windows versions is platform.cpp.
#pragma once

#include <cstdint>

namespace orvane::cli::platform {

// This process's id.
uint64_t processId();
// True only when no process of that id runs (POSIX: kill(pid, 0) fails with ESRCH). A process
// that exists but may not be signalled, or an id that cannot be checked, counts as running.
bool processIsGone(uint64_t pid);

// Installs `handler` for the signals that ask a render to stop: SIGINT, SIGTERM, SIGHUP and
// SIGPIPE (SIGINT and SIGTERM on Windows). A signal whose disposition is "ignore" (inherited,
// e.g. from nohup or a shell's background job) stays ignored.
void catchStopSignals(void (*handler)(int));

}  // namespace orvane::cli::platform
