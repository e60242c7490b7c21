// The host's files opened for reading, on POSIX (Linux: openat2 where the kernel has it) and on
// Windows (NtCreateFile relative to each folder's handle, else a walk by full path, each checked
// for reparse points and the file's final path checked against the root's). Nothing else in the
// host calls the system to open media.
#include "platform/read_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/path_rules.hpp"
#include "platform/win_text.hpp"  // windows.h, NOMINMAX first
#include <winternl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#endif

namespace orvane::host::platform {
namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> opened{0};
std::atomic<BeneathMethod> method{BeneathMethod::Automatic};

std::shared_ptr<ReadFile> failWith(OpenFailure* failure, OpenFailure kind, std::string* error,
                                   std::string text)
{
    if (failure) {
        *failure = kind;
    }
    if (error) {
        *error = std::move(text);
    }
    return nullptr;
}

}  // namespace

void setBeneathMethod(BeneathMethod m) { method.store(m); }
uint64_t filesOpened() { return opened.load(); }

#ifdef _WIN32

struct ReadFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
};

ReadFile::ReadFile(std::unique_ptr<Handle> handle, int64_t size) : handle_(std::move(handle)), size_(size) {}
ReadFile::~ReadFile() = default;

int64_t ReadFile::readAt(int64_t offset, void* buffer, size_t size, std::string* error) const
{
    if (offset < 0) {
        if (error) {
            *error = "offset " + std::to_string(offset) + " out of range";
        }
        return -1;
    }
    // A read at the offset the OVERLAPPED names, on a handle opened for synchronous I/O: the
    // system serializes the reads of one handle, each at its own offset, whatever the threads.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, size_t{1} << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_->file, buffer, chunk, &got, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) {
            return 0;
        }
        if (error) {
            *error = systemErrorText(code);
        }
        return -1;
    }
    return static_cast<int64_t>(got);
}

namespace {

constexpr const char* kLeaves = "not opened: a link, a junction or \"..\" on the way to it";

// A handle closed when it goes.
struct Owned {
    HANDLE h = INVALID_HANDLE_VALUE;
    Owned() = default;
    explicit Owned(HANDLE handle) : h(handle) {}
    Owned(Owned&& other) noexcept : h(std::exchange(other.h, INVALID_HANDLE_VALUE)) {}
    Owned& operator=(Owned&& other) noexcept
    {
        std::swap(h, other.h);
        return *this;
    }
    ~Owned()
    {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) {
            CloseHandle(h);
        }
    }
    HANDLE release() { return std::exchange(h, INVALID_HANDLE_VALUE); }
};

// The attributes of an open file (FILE_ATTRIBUTE_*), or INVALID_FILE_ATTRIBUTES.
DWORD attributesOf(HANDLE h)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        return tag.FileAttributes;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) {
        return info.dwFileAttributes;
    }
    return INVALID_FILE_ATTRIBUTES;
}

constexpr DWORD kStoppedOnSymlinkError = 681;  // ERROR_STOPPED_ON_SYMLINK

// The failure of a Win32 open that failed with `code`.
std::shared_ptr<ReadFile> refusedWin32(DWORD code, OpenFailure* failure, std::string* error)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
        return failWith(failure, OpenFailure::Missing, error, "no such file");
    case kStoppedOnSymlinkError:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
        return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
    default:
        return failWith(failure, OpenFailure::Other, error, systemErrorText(code));
    }
}

// Takes over h: a regular disk file becomes a ReadFile; a folder, a device, a pipe, or (when
// `refuseLinks`, for a handle opened on the link itself) a reparse point is closed and refused.
std::shared_ptr<ReadFile> adopt(Owned h, bool refuseLinks, OpenFailure* failure, std::string* error)
{
    if (GetFileType(h.h) != FILE_TYPE_DISK) {  // a console, a pipe, a device
        return failWith(failure, OpenFailure::NotRegular, error, "not a regular file");
    }
    const DWORD attributes = attributesOf(h.h);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return failWith(failure, OpenFailure::Other, error, systemErrorText(GetLastError()));
    }
    if (refuseLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return failWith(failure, OpenFailure::NotRegular, error, "a folder, not a file");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.h, &size)) {
        return failWith(failure, OpenFailure::Other, error, systemErrorText(GetLastError()));
    }
    auto handle = std::make_unique<ReadFile::Handle>();
    handle->file = h.release();
    opened.fetch_add(1);
    if (failure) {
        *failure = OpenFailure::None;
    }
    return std::make_shared<ReadFile>(std::move(handle), static_cast<int64_t>(size.QuadPart));
}

// ---- NtCreateFile relative to the folder's handle ------------------------------------------

using NtCreateFileFunc = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                          PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFunc = ULONG(NTAPI*)(NTSTATUS);

constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kStoppedOnSymlink = static_cast<NTSTATUS>(0x8000002DL);
constexpr NTSTATUS kReparseEncountered = static_cast<NTSTATUS>(0xC000050BL);

struct Ntdll {
    NtCreateFileFunc createFile = nullptr;
    RtlNtStatusToDosErrorFunc toDosError = nullptr;
};

const Ntdll& ntdll()
{
    static const Ntdll functions = [] {
        Ntdll f;
        if (HMODULE module = GetModuleHandleW(L"ntdll.dll")) {
            // Through void (*)(void), the one function pointer type a cast from FARPROC does
            // not warn about.
            f.createFile = reinterpret_cast<NtCreateFileFunc>(
                reinterpret_cast<void (*)()>(GetProcAddress(module, "NtCreateFile")));
            f.toDosError = reinterpret_cast<RtlNtStatusToDosErrorFunc>(
                reinterpret_cast<void (*)()>(GetProcAddress(module, "RtlNtStatusToDosError")));
        }
        return f;
    }();
    return functions;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `name` (one component) in the folder `parent`, the link itself when it is one.
NTSTATUS openRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options, HANDLE* out)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    *out = INVALID_HANDLE_VALUE;
    const NTSTATUS result = ntdll().createFile(out, access, &object, &status, nullptr, 0, kShareAll, FILE_OPEN,
                                               options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                               nullptr, 0);
    if (result < 0) {
        *out = INVALID_HANDLE_VALUE;
    }
    return result;
}

std::shared_ptr<ReadFile> refusedNt(NTSTATUS status, OpenFailure* failure, std::string* error)
{
    if (status == kNoSuchFile || status == kNameNotFound || status == kPathNotFound || status == kNotADirectory) {
        return failWith(failure, OpenFailure::Missing, error, "no such file");
    }
    if (status == kStoppedOnSymlink || status == kReparseEncountered) {
        return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
    }
    const DWORD code = ntdll().toDosError ? ntdll().toDosError(status) : ERROR_GEN_FAILURE;
    return failWith(failure, OpenFailure::Other, error, systemErrorText(code));
}

// ---- The final path of a handle, beneath the root's ----------------------------------------

std::wstring finalPath(HANDLE h)
{
    std::wstring text(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(h, text.data(), static_cast<DWORD>(text.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            return {};
        }
        if (n < text.size()) {
            text.resize(n);
            return text;
        }
        text.resize(n + 1);
    }
    return {};
}

// True when `file` names something inside the folder `folder` (both final paths, compared as
// the file system does: without regard to case).
bool finalPathInside(const std::wstring& file, const std::wstring& folder)
{
    std::wstring prefix = folder;
    while (!prefix.empty() && (prefix.back() == L'\\' || prefix.back() == L'/')) {
        prefix.pop_back();
    }
    if (prefix.empty() || file.size() <= prefix.size() + 1 || file[prefix.size()] != L'\\') {
        return false;
    }
    return CompareStringOrdinal(file.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// ---- Opens by full path, for a system without NtCreateFile or when the walk is chosen --------

// `path` in the form that no Win32 normalization changes: "\\?\C:\..." or "\\?\UNC\server\...".
std::wstring extendedPath(const std::wstring& path)
{
    std::wstring p = path;
    for (wchar_t& c : p) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0) {
        return p;
    }
    if (p.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + p.substr(2);
    }
    return L"\\\\?\\" + p;
}

HANDLE openByPath(const std::wstring& path, DWORD access, DWORD share)
{
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT |
                           SECURITY_ANONYMOUS,
                       nullptr);
}

constexpr DWORD kFolderAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

}  // namespace

std::shared_ptr<ReadFile> openBeneath(const fs::path& root, const fs::path& relative, OpenFailure* failure,
                                      std::string* error)
{
    std::vector<std::wstring> parts;
    for (const fs::path& part : relative) {
        const std::wstring& text = part.native();
        if (text.empty() || text == L"." || text == L".." || part.has_root_name() || part.has_root_directory()) {
            return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
        }
        const std::string why = windowsNameProblem(toUtf8(text));
        if (!why.empty()) {
            return failWith(failure, OpenFailure::LeavesRoot, error, "not opened: " + why);
        }
        parts.push_back(text);
    }
    if (parts.empty()) {
        return failWith(failure, OpenFailure::NotRegular, error, "names no file");
    }
    const std::string rootText = toUtf8(root.native());
    Owned rootHandle(CreateFileW(root.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (rootHandle.h == INVALID_HANDLE_VALUE) {
        return failWith(failure, OpenFailure::Other, error,
                        "pool root " + rootText + ": " + systemErrorText(GetLastError()));
    }
    const DWORD rootAttributes = attributesOf(rootHandle.h);
    if (rootAttributes == INVALID_FILE_ATTRIBUTES || (rootAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return failWith(failure, OpenFailure::Other, error, "pool root " + rootText + ": not a folder");
    }
    const std::wstring rootFinal = finalPath(rootHandle.h);
    if (rootFinal.empty()) {
        return failWith(failure, OpenFailure::Other, error,
                        "pool root " + rootText + ": " + systemErrorText(GetLastError()));
    }

    Owned file;
    if (ntdll().createFile && method.load() != BeneathMethod::Walk) {
        // Each component relative to the handle of the folder before it: what was checked is
        // the folder the next name is looked up in, whatever is renamed meanwhile.
        Owned dir;
        HANDLE parent = rootHandle.h;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            HANDLE next = INVALID_HANDLE_VALUE;
            const NTSTATUS status = openRelative(parent, parts[i], kFolderAccess, FILE_DIRECTORY_FILE, &next);
            if (status == kNotADirectory) {
                // A file, or a link to one: which, for the message.
                HANDLE link = INVALID_HANDLE_VALUE;
                if (openRelative(parent, parts[i], FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, &link) >= 0) {
                    Owned owned(link);
                    if ((attributesOf(link) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                        return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
                    }
                }
            }
            if (status < 0) {
                return refusedNt(status, failure, error);
            }
            Owned owned(next);
            const DWORD attributes = attributesOf(next);
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
            }
            dir = std::move(owned);
            parent = dir.h;
        }
        HANDLE h = INVALID_HANDLE_VALUE;
        const NTSTATUS status = openRelative(parent, parts.back(), FILE_GENERIC_READ, 0, &h);
        if (status < 0) {
            return refusedNt(status, failure, error);
        }
        file = Owned(h);
    } else {
        // By full path, one component after the other, each folder held open without sharing
        // its deletion (so that it cannot be renamed or replaced until the file is open).
        std::vector<Owned> held;
        std::wstring path = extendedPath(rootFinal);
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            path += L"\\" + parts[i];
            Owned dir(openByPath(path, kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE));
            if (dir.h == INVALID_HANDLE_VALUE) {
                return refusedWin32(GetLastError(), failure, error);
            }
            const DWORD attributes = attributesOf(dir.h);
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
            }
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return failWith(failure, OpenFailure::Missing, error, "no such file");
            }
            held.push_back(std::move(dir));
        }
        path += L"\\" + parts.back();
        file = Owned(openByPath(path, FILE_GENERIC_READ, kShareAll));
        if (file.h == INVALID_HANDLE_VALUE) {
            return refusedWin32(GetLastError(), failure, error);
        }
    }
    const DWORD attributes = attributesOf(file.h);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // Whatever way it was opened, the file must be where the root is: a link that the
        // system followed without saying so (a file system without reparse points, or Wine's
        // view of a POSIX link) shows in the final path.
        const std::wstring where = finalPath(file.h);
        if (where.empty()) {
            return failWith(failure, OpenFailure::Other, error, systemErrorText(GetLastError()));
        }
        if (!finalPathInside(where, rootFinal)) {
            return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
        }
    }
    return adopt(std::move(file), true, failure, error);
}

std::shared_ptr<ReadFile> openExactly(const fs::path& file, OpenFailure* failure, std::string* error)
{
    Owned h(CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
    if (h.h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return failWith(failure, OpenFailure::Missing, error, "no such file");
        }
        const std::wstring& text = file.native();
        if ((file.has_filename() && isReservedDeviceName(toUtf8(file.filename().native()))) ||
            text.rfind(L"\\\\.\\", 0) == 0) {
            // A device that could not even be opened (a console the process does not have).
            return failWith(failure, OpenFailure::NotRegular, error, "not a regular file");
        }
        if (code == ERROR_ACCESS_DENIED) {
            // What a folder opened without backup semantics gives.
            const DWORD attributes = GetFileAttributesW(file.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                return failWith(failure, OpenFailure::NotRegular, error, "a folder, not a file");
            }
        }
        return failWith(failure, OpenFailure::Other, error, systemErrorText(code));
    }
    return adopt(std::move(h), false, failure, error);
}

#else

struct ReadFile::Handle {
    int fd = -1;
    ~Handle()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

ReadFile::ReadFile(std::unique_ptr<Handle> handle, int64_t size) : handle_(std::move(handle)), size_(size) {}
ReadFile::~ReadFile() = default;

int64_t ReadFile::readAt(int64_t offset, void* buffer, size_t size, std::string* error) const
{
    if (offset < 0 || offset > static_cast<int64_t>(std::numeric_limits<off_t>::max())) {
        if (error) {
            *error = "offset " + std::to_string(offset) + " out of range";
        }
        return -1;
    }
    for (;;) {
        const ssize_t got = ::pread(handle_->fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            if (error) {
                *error = std::strerror(errno);
            }
            return -1;
        }
    }
}

namespace {

// Takes over fd (opened with O_NONBLOCK, so that a FIFO does not wait for a writer): a regular
// file becomes a ReadFile that blocks as usual; anything else is closed and refused.
std::shared_ptr<ReadFile> adopt(int fd, OpenFailure* failure, std::string* error)
{
    auto handle = std::make_unique<ReadFile::Handle>();
    handle->fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return failWith(failure, OpenFailure::Other, error, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return failWith(failure, OpenFailure::NotRegular, error,
                        S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return failWith(failure, OpenFailure::Other, error, std::strerror(errno));
    }
    opened.fetch_add(1);
    if (failure) {
        *failure = OpenFailure::None;
    }
    return std::make_shared<ReadFile>(std::move(handle), static_cast<int64_t>(st.st_size));
}

constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr const char* kLeaves = "not opened: a symbolic link or \"..\" on the way to it";

// The failure of an open that was refused with errno `code` at component `name` of folder dir.
std::shared_ptr<ReadFile> refused(int code, int dir, const std::string& name, OpenFailure* failure,
                                  std::string* error)
{
    if (code == ELOOP || code == EXDEV) {
        return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
    }
    if (code == ENOTDIR && dir >= 0) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
        }
    }
    if (code == ENOENT || code == ENOTDIR) {
        return failWith(failure, OpenFailure::Missing, error, "no such file");
    }
    return failWith(failure, OpenFailure::Other, error, std::strerror(code));
}

// One component at a time from the root, each opened without following a link.
std::shared_ptr<ReadFile> walkBeneath(int rootFd, const std::vector<std::string>& parts,
                                      OpenFailure* failure, std::string* error)
{
    int dir = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) {
        return failWith(failure, OpenFailure::Other, error, std::strerror(errno));
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int code = errno;
            auto result = refused(code, dir, parts[i], failure, error);
            ::close(dir);
            return result;
        }
        ::close(dir);
        dir = next;
    }
    const int fd = ::openat(dir, parts.back().c_str(), kFileFlags | O_NOFOLLOW);
    if (fd < 0) {
        const int code = errno;
        auto result = refused(code, dir, parts.back(), failure, error);
        ::close(dir);
        return result;
    }
    ::close(dir);
    return adopt(fd, failure, error);
}

}  // namespace

std::shared_ptr<ReadFile> openBeneath(const fs::path& root, const fs::path& relative,
                                      OpenFailure* failure, std::string* error)
{
    std::vector<std::string> parts;
    for (const fs::path& part : relative) {
        const std::string text = part.string();
        if (text == "." || text == ".." || text == "/" || part.has_root_directory() || text.empty()) {
            return failWith(failure, OpenFailure::LeavesRoot, error, kLeaves);
        }
        parts.push_back(text);
    }
    if (parts.empty()) {
        return failWith(failure, OpenFailure::NotRegular, error, "names no file");
    }
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        const int code = errno;
        return failWith(failure, OpenFailure::Other, error,
                        "pool root " + root.string() + ": " + std::strerror(code));
    }
    std::shared_ptr<ReadFile> result;
    bool walk = method.load() == BeneathMethod::Walk;
#if defined(__linux__) && defined(SYS_openat2)
    if (!walk) {
        open_how how{};
        how.flags = static_cast<uint64_t>(kFileFlags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
        const std::string joined = relative.string();
        const long fd = ::syscall(SYS_openat2, rootFd, joined.c_str(), &how, sizeof how);
        if (fd >= 0) {
            result = adopt(static_cast<int>(fd), failure, error);
        } else if (errno == ENOSYS || errno == E2BIG || errno == EPERM) {
            walk = true;  // a kernel without openat2 (or a filter that forbids it)
        } else {
            const int code = errno;
            // Which component refused is not known here; the walk finds it and says why.
            if (code == ENOTDIR) {
                walk = true;
            } else {
                result = refused(code, -1, std::string(), failure, error);
            }
        }
    }
#else
    walk = true;
#endif
    if (walk) {
        result = walkBeneath(rootFd, parts, failure, error);
    }
    ::close(rootFd);
    return result;
}

std::shared_ptr<ReadFile> openExactly(const fs::path& file, OpenFailure* failure, std::string* error)
{
    const int fd = ::open(file.c_str(), kFileFlags);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) {
            return failWith(failure, OpenFailure::Missing, error, "no such file");
        }
        return failWith(failure, OpenFailure::Other, error, std::strerror(code));
    }
    return adopt(fd, failure, error);
}

#endif

}  // namespace orvane::host::platform
