/*
 * Wraps the operating system services the tests need, with a Windows and a POSIX body behind the
 * same functions. The largest part runs a child program: its output and error streams share one
 * pipe, which the parent reads to the end before it collects the exit status. Failures come back
 * as values, such as an empty path, false, or an exit code of -1 with a message in the output, and
 * no test framework is involved.
 */
#include "support/test_platform.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#ifdef _WIN32
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace orvane::test {
namespace fs = std::filesystem;

fs::path makeTemporaryFolder(const std::string& prefix)
{
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        return {};
    }
#ifdef _WIN32
    // create_directory fails on a name that exists, so a name another process took is never
    // shared; the random part only makes such a clash unlikely.
    std::random_device entropy;
    // The process id is mixed in so that two programs starting together draw different names even
    // if the entropy source gives both the same values.
    std::mt19937_64 draw((uint64_t{entropy()} << 32) ^ entropy() ^
                         static_cast<uint64_t>(processId()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / (prefix + "-" + std::to_string(draw() % 1000000000u));
        // Returns true only when this call made the folder. An existing name or an error leads to
        // another draw, and after 100 attempts the result is empty.
        if (fs::create_directory(candidate, ec)) {
            return candidate;
        }
    }
    return {};
#else
    // mkdtemp replaces the six X characters in place and creates the folder in the same step, so
    // the string must be writable and holds the final name afterwards.
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
#endif
}

bool setEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    // _putenv_s changes the C runtime's copy that getenv reads; an empty value removes the
    // variable there.
    return _putenv_s(name, value != nullptr ? value : "") == 0;
#else
    // The 1 lets setenv overwrite an existing value. An empty string sets an empty variable here,
    // whereas the Windows branch removes it.
    return value != nullptr ? ::setenv(name, value, 1) == 0 : ::unsetenv(name) == 0;
#endif
}

long processId()
{
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

std::string ffmpegFileName(const fs::path& path)
{
    const std::u8string name = path.u8string();
    // In C++20 u8string yields char8_t, which does not convert to std::string, so the bytes are
    // copied one by one without changing the encoding.
    return std::string(name.begin(), name.end());
}

std::string memoryPermissions(const void* p)
{
#ifdef _WIN32
    MEMORY_BASIC_INFORMATION region{};
    // Reserved or free address ranges have no committed memory behind them and count as no
    // mapping.
    if (VirtualQuery(p, &region, sizeof region) != sizeof region || region.State != MEM_COMMIT) {
        return {};
    }
    // The low byte holds the basic protection; modifiers such as PAGE_GUARD sit above it and would
    // defeat the comparisons. PAGE_EXECUTE_READ then gives "r-xp".
    const DWORD protect = region.Protect & 0xFF;
    const bool read = protect != PAGE_NOACCESS && protect != PAGE_EXECUTE;
    const bool write = protect == PAGE_READWRITE || protect == PAGE_WRITECOPY ||
                       protect == PAGE_EXECUTE_READWRITE || protect == PAGE_EXECUTE_WRITECOPY;
    const bool execute = protect == PAGE_EXECUTE || protect == PAGE_EXECUTE_READ ||
                         protect == PAGE_EXECUTE_READWRITE || protect == PAGE_EXECUTE_WRITECOPY;
    return std::string{read ? 'r' : '-', write ? 'w' : '-', execute ? 'x' : '-', 'p'};
#else
    std::ifstream maps("/proc/self/maps");
    const auto address = reinterpret_cast<uintptr_t>(p);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long lo = 0, hi = 0;
        char permissions[5] = {};
        // Each line starts with a hexadecimal range whose end is exclusive, hence the strict
        // comparison with hi. The buffer holds the four permission letters and the terminating
        // zero.
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &lo, &hi, permissions) == 3 && lo <= address &&
            address < hi) {
            return permissions;
        }
    }
    return {};
#endif
}

fs::path programPath(const fs::path& folder, const std::string& name)
{
#ifdef _WIN32
    return folder / (name + ".exe");
#else
    return folder / name;
#endif
}

#ifdef _WIN32
namespace {

std::wstring wide(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    // The first call only measures the length in wide characters, and the second fills a string of
    // that size. The lengths are passed explicitly, so no terminator is counted.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
    return result;
}

// One argument of a command line as the C runtime's parser splits it again: quoted when it
// holds a blank or a quote or is empty; a run of backslashes doubled before a quote.
void appendArgument(std::wstring& line, const std::wstring& argument)
{
    if (!line.empty()) {
        line += L' ';
    }
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, so they are held back until the next
        // character is known. One backslash followed by a quote becomes three backslashes and the
        // quote; one followed by a letter stays single.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Trailing backslashes meet the closing quote, so they are doubled to keep it from being read
    // as a literal quote.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::string lastError(const char* what)
{
    // GetLastError reports the thread's latest error, so this must run before another system call
    // can replace it.
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

}  // namespace

std::wstring windowsCommandLine(const fs::path& program, const std::vector<std::string>& arguments)
{
    std::wstring line;
    appendArgument(line, program.wstring());
    for (const std::string& argument : arguments) {
        appendArgument(line, wide(argument));
    }
    return line;
}

ProgramRun runProgram(const fs::path& program, const std::vector<std::string>& arguments)
{
    ProgramRun run;
    // Not const, because CreateProcessW may write into the command line buffer it is given.
    std::wstring line = windowsCommandLine(program, arguments);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        run.output = lastError("CreatePipe");
        return run;
    }
    // The child inherits every inheritable handle, so the parent's read end is taken out; only the
    // write end and the NUL input are meant to pass on.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &process);
    // The error text is taken now, since the CloseHandle calls below could overwrite it.
    const std::string startError = started ? std::string() : lastError("CreateProcessW");
    // The child holds its own copies; the pipe ends at EOF once the child's are closed.
    CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE) {
        CloseHandle(nothing);
    }
    if (!started) {
        CloseHandle(readEnd);
        run.output = "cannot start " + program.string() + ": " + startError;
        return run;
    }
    char buffer[4096];
    DWORD n = 0;
    // Reading comes before waiting: a child that fills the pipe would block on its write while the
    // parent waited for it to exit.
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        run.output.append(buffer, n);
    }
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (GetExitCodeProcess(process.hProcess, &status)) {
        run.exitCode = static_cast<int>(status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

#else

ProgramRun runProgram(const fs::path& program, const std::vector<std::string>& arguments)
{
    ProgramRun run;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        run.output = std::string("pipe failed: ") + std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the child in the order added, so both streams are pointed at the pipe
    // before its original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);

    const std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns the error number itself and not through errno, which is why strerror
    // gets spawned below.
    const int spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        run.output = "cannot start " + path + ": " + std::strerror(spawned);
        return run;
    }
    // The parent's write end is closed by now, so read returns 0 once the child side has closed
    // its own. An interrupted read is retried; any other error ends the loop with the output so
    // far.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // Waits again if a signal interrupts, which also reaps the child so that no zombie remains.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // Follows the shell's convention: a child ended by signal 6 gives 134.
        run.exitCode = 128 + WTERMSIG(status);
    }
    return run;
}

#endif

}  // namespace orvane::test
