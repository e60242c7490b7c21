// The host's files opened for reading, on POSIX (Linux: openat2 where the kernel has it) and,
// not yet implemented, on Windows. Nothing else in the host calls the system to open media.
#include "platform/read_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#ifndef _WIN32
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

struct ReadFile::Handle {};

ReadFile::ReadFile(std::unique_ptr<Handle> handle, int64_t size) : handle_(std::move(handle)), size_(size) {}
ReadFile::~ReadFile() = default;

int64_t ReadFile::readAt(int64_t, void*, size_t, std::string* error) const
{
    if (error) {
        *error = "reading media files is not implemented on Windows yet";
    }
    return -1;
}

std::shared_ptr<ReadFile> openBeneath(const fs::path&, const fs::path&, OpenFailure* failure,
                                      std::string* error)
{
    return failWith(failure, OpenFailure::Other, error,
                    "opening pool files is not implemented on Windows yet");
}

std::shared_ptr<ReadFile> openExactly(const fs::path&, OpenFailure* failure, std::string* error)
{
    return failWith(failure, OpenFailure::Other, error,
                    "opening media files is not implemented on Windows yet");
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
