// Files that appear whole or not at all: written under a temporary name in the destination's
// folder and renamed over the destination only when complete. Shared by the command-line host
// and the pool generator; header only, so that each compiles it with its own flags.
//
// The temporary file is best created here (PendingFile::create): exclusively, so that nothing
// already under its name (a file, or a symbolic link planted to redirect the write) is opened,
// and kept open, so that everything is written through that one descriptor. The few calls that
// differ between POSIX and Windows are in the `file` namespace below, and nowhere else.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane::ffutil {

// A file descriptor of the C runtime (POSIX, or the Windows C runtime's), and what the writers
// do with one.
namespace file {

inline std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Creates `path` and opens it for writing, only when nothing is under that name: an existing
// file, folder or symbolic link (whether or not it leads anywhere) fails with EEXIST. The new
// file is readable by everyone the umask allows (0644 before it). -1 and the error on failure.
inline int createExclusive(const std::filesystem::path& path, std::error_code& ec)
{
    int fd = -1;
#ifdef _WIN32
    // _O_EXCL makes CreateFile use CREATE_NEW, which fails on any existing name, links included.
    if (_wsopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) != 0) {
        fd = -1;
    }
#else
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
#endif
    ec = fd < 0 ? lastError() : std::error_code();
    return fd;
}

// Writes all of `bytes` at the descriptor's position.
inline std::error_code writeAll(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk = std::min<size_t>(bytes.size() - done, size_t{1} << 30);
#ifdef _WIN32
        const int n = ::_write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
#else
        const ssize_t n = ::write(fd, bytes.data() + done, chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
#endif
        if (n < 0) {
            return lastError();
        }
        if (n == 0) {
            return std::make_error_code(std::errc::io_error);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// Moves the position as lseek does (SEEK_SET, SEEK_CUR, SEEK_END); the new position, or -1.
inline int64_t seek(int fd, int64_t offset, int whence)
{
#ifdef _WIN32
    return ::_lseeki64(fd, offset, whence);
#else
    return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), whence));
#endif
}

// The file's size in bytes, or -1.
inline int64_t size(int fd)
{
#ifdef _WIN32
    struct _stat64 st {};
    return ::_fstat64(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
#else
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
#endif
}

// Flushes what was written to the disk and closes the descriptor (closed also on failure).
inline std::error_code syncAndClose(int fd)
{
#ifdef _WIN32
    std::error_code ec = ::_commit(fd) == 0 ? std::error_code() : lastError();
    if (::_close(fd) != 0 && !ec) {
        ec = lastError();
    }
#else
    std::error_code ec = ::fsync(fd) == 0 ? std::error_code() : lastError();
    if (::close(fd) != 0 && !ec && errno != EINTR) {
        ec = lastError();
    }
#endif
    return ec;
}

// Closes the descriptor without flushing it to the disk (for a file about to be removed).
inline void closeOnly(int fd)
{
#ifdef _WIN32
    (void)::_close(fd);
#else
    (void)::close(fd);
#endif
}

}  // namespace file

// A file being written under `temporary` (a name in the target's folder, so that the rename
// stays within one file system) for `target`. commit() renames it over the target; a file that
// is not committed, or whose rename fails, is removed, so that nothing is left behind.
class PendingFile {
public:
    // For a temporary file that the caller creates and writes by its name.
    PendingFile(std::filesystem::path target, std::filesystem::path temporary)
        : target_(std::move(target)), temporary_(std::move(temporary))
    {
    }
    // Creates `temporary` exclusively (file::createExclusive) and keeps it open for write() and
    // descriptor(). nullopt with the system's error when it cannot: EEXIST when anything is
    // under that name already, which is then left alone.
    static std::optional<PendingFile> create(std::filesystem::path target, std::filesystem::path temporary,
                                             std::error_code& ec)
    {
        const int fd = file::createExclusive(temporary, ec);
        if (fd < 0) {
            return std::nullopt;
        }
        PendingFile pending(std::move(target), std::move(temporary));
        pending.fd_ = fd;
        return pending;
    }
    ~PendingFile() { discard(); }

    PendingFile(PendingFile&& other) noexcept
        : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)),
          pending_(std::exchange(other.pending_, false)), fd_(std::exchange(other.fd_, -1))
    {
    }
    PendingFile& operator=(PendingFile&& other) noexcept
    {
        if (this != &other) {
            discard();
            target_ = std::move(other.target_);
            temporary_ = std::move(other.temporary_);
            pending_ = std::exchange(other.pending_, false);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary() const { return temporary_; }
    // The open temporary file of create(), -1 once closed or for a file the caller writes.
    int descriptor() const { return fd_; }

    // Appends bytes to the open temporary file (EBADF when there is none).
    std::error_code write(std::span<const uint8_t> bytes)
    {
        if (fd_ < 0) {
            return std::make_error_code(std::errc::bad_file_descriptor);
        }
        return file::writeAll(fd_, bytes);
    }

    // Flushes and closes the open temporary file; the error says that what was written may not
    // be complete. Nothing to do for a file that is not open.
    std::error_code close()
    {
        if (fd_ < 0) {
            return {};
        }
        return file::syncAndClose(std::exchange(fd_, -1));
    }

    // Closes the temporary file and renames it over the target. On failure the temporary file
    // is removed and the error of the close or the rename returned; the target is left as it was.
    std::error_code commit()
    {
        std::error_code ec;
        if (!pending_) {
            return ec;
        }
        ec = close();
        if (!ec) {
            std::filesystem::rename(temporary_, target_, ec);
        }
        if (ec) {
            discard();
        }
        pending_ = false;
        return ec;
    }

    // Closes and removes the temporary file, if it is still pending (a missing file is no error).
    void discard()
    {
        if (fd_ >= 0) {
            file::closeOnly(std::exchange(fd_, -1));
        }
        if (pending_) {
            std::error_code ignored;
            std::filesystem::remove(temporary_, ignored);
            pending_ = false;
        }
    }

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool pending_ = true;
    int fd_ = -1;
};

// Creates (or truncates) `file` and writes `bytes` into it: errno's code when it cannot be
// opened, written or closed. It opens whatever is under the name: for a temporary file, prefer
// PendingFile::create and write().
inline std::error_code writeWhole(const std::filesystem::path& file, std::span<const uint8_t> bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        return {errno, std::generic_category()};
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        return {errno, std::generic_category()};
    }
    return {};
}

// Writes `bytes` to `target` through the file `temporary`, created exclusively, and a rename:
// the error of the creation (EEXIST when anything is under the temporary name, which is then
// left alone), the write (errno's code) or the rename. On failure the target is left as it was
// and the temporary file removed.
inline std::error_code writeFileAtomically(const std::filesystem::path& target,
                                           const std::filesystem::path& temporary,
                                           std::span<const uint8_t> bytes)
{
    std::error_code ec;
    std::optional<PendingFile> file = PendingFile::create(target, temporary, ec);
    if (!file) {
        return ec;
    }
    if ((ec = file->write(bytes))) {
        return ec;
    }
    return file->commit();
}

}  // namespace orvane::ffutil
