#include "orvane/platform.hpp"

#include <csignal>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace orvane::cli::platform {

#ifdef _WIN32

uint64_t processId()
{
    return GetCurrentProcessId();
}

bool processIsGone(uint64_t pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no process of that id
    }
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

void catchStopSignals(void (*handler)(int))
{
    for (int signal : {SIGINT, SIGTERM}) {
        const auto previous = std::signal(signal, handler);
        if (previous == SIG_IGN) {
            std::signal(signal, SIG_IGN);
        }
    }
}

#else

uint64_t processId()
{
    return static_cast<uint64_t>(::getpid());
}

bool processIsGone(uint64_t pid)
{
    if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) {
        return false;  // not an id kill() can ask about alone
    }
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void catchStopSignals(void (*handler)(int))
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

#endif

}  // namespace orvane::cli::platform
