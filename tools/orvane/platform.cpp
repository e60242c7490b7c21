#include "orvane/platform.hpp"
#include "ffutil/device_names.hpp"
#include "orvane/paths.hpp"

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>  // CommandLineToArgvW (shell32)

#include <io.h>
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
    if (pid == 0 || pid > static_cast<uint64_t>(MAXDWORD)) {
        return false;  // not an id OpenProcess can ask about
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no process of that id
    }
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

namespace {

void (*volatile stopHandler)(int) = nullptr;

// The console's events, on a thread of their own that the system starts: Ctrl-C and Ctrl-Break
// are SIGINT, the console closing, the user logging off or the system shutting down SIGTERM.
// A process whose Ctrl-C is ignored (inherited, e.g. from a process group started without it)
// never receives that event, so it stays ignored.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    void (*handler)(int) = stopHandler;
    if (handler == nullptr) {
        return FALSE;
    }
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        handler(SIGINT);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        handler(SIGTERM);
        // The process ends when this returns: the render gets the few seconds the system
        // allows to stop and remove its partial output, and exits itself meanwhile.
        Sleep(4000);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void catchStopSignals(void (*handler)(int))
{
    // raise(SIGINT) and raise(SIGTERM) within the process, as on POSIX.
    for (int signal : {SIGINT, SIGTERM}) {
        const auto previous = std::signal(signal, handler);
        if (previous == SIG_IGN) {
            std::signal(signal, SIG_IGN);
        }
    }
    stopHandler = handler;
    static const bool installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
    (void)installed;
}

namespace {

std::string toUtf8(std::wstring_view wide)
{
    if (wide.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr,
                            nullptr);
    }
    return text;
}

}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        // Not the command line the C runtime split (should not happen): argv as it is.
        if (wide != nullptr) {
            LocalFree(wide);
        }
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(toUtf8(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

namespace {

struct ConsoleCodePage {
    UINT previous = 0;
    ~ConsoleCodePage()
    {
        if (previous != 0) {
            SetConsoleOutputCP(previous);
        }
    }
};

}  // namespace

void useUtf8Console()
{
    static ConsoleCodePage codePage;
    DWORD mode = 0;
    if (codePage.previous == 0 && (GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) ||
                                   GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))) {
        const UINT previous = GetConsoleOutputCP();
        if (previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            codePage.previous = previous;
        }
    }
}

std::filesystem::path executableFile()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) {
            return {};
        }
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
}

int endProcess(int code)
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    return code;  // not reached
}

bool stderrIsTerminal()
{
    // _isatty is true for any character device, the NUL device included; a console has a mode.
    DWORD mode = 0;
    return _isatty(_fileno(stderr)) != 0 && GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

using ffutil::isReservedDeviceName;

std::string deviceKind(const std::filesystem::path& path)
{
    const std::wstring& text = path.native();
    // Win32 takes '/' for '\' in these prefixes too.
    std::wstring prefix = text.substr(0, 4);
    for (wchar_t& c : prefix) {
        c = c == L'/' ? L'\\' : c;
    }
    if (prefix == L"\\\\.\\" || prefix == L"\\??\\") {
        return "a device";
    }
    if (prefix == L"\\\\?\\") {
        // \\?\C:\... and \\?\UNC\server\share\... are files; anything else is an object of the
        // system's namespace.
        const std::wstring_view rest = std::wstring_view(text).substr(4);
        const bool drive = rest.size() >= 2 && rest[1] == L':' &&
                           ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'));
        const bool unc =
            rest.size() >= 4 && CompareStringOrdinal(rest.data(), 4, L"UNC\\", 4, TRUE) == CSTR_EQUAL;
        if (!drive && !unc) {
            return "a device";
        }
    }
    if (path.has_filename() && isReservedDeviceName(utf8Of(path.filename()))) {
        return "a device";
    }
    HANDLE file = CreateFileW(text.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "";  // nothing there (or nothing that can be told): fs::status says the rest
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(file) == FILE_TYPE_DISK;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!disk) {
        return "not a regular file";
    }
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return "a device";
    }
    return "";
}

bool sameName(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const std::wstring& x = a.native();
    const std::wstring& y = b.native();
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()),
                                TRUE) == CSTR_EQUAL;
}

std::optional<bool> sameExistingFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const auto identity = [](const std::filesystem::path& path) -> std::optional<BY_HANDLE_FILE_INFORMATION> {
        // Folders open only with backup semantics; nothing is read or written.
        HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return std::nullopt;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool ok = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        return ok ? std::optional(info) : std::nullopt;
    };
    const auto x = identity(a);
    const auto y = identity(b);
    if (!x || !y) {
        return std::nullopt;
    }
    return x->dwVolumeSerialNumber == y->dwVolumeSerialNumber && x->nFileIndexHigh == y->nFileIndexHigh &&
           x->nFileIndexLow == y->nFileIndexLow;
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

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void useUtf8Console() {}

std::filesystem::path executableFile()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

int endProcess(int code)
{
    return code;
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) != 0;
}

std::string deviceKind(const std::filesystem::path&)
{
    return "";
}

bool sameName(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return a == b;
}

std::optional<bool> sameExistingFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return ec ? std::nullopt : std::optional(same);
}

#endif

}  // namespace orvane::cli::platform
