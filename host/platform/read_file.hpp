// Private to the host: files opened for reading by the host itself, on the one platform layer
// that knows the operating system's calls. A pool file is opened beneath the pool root without
// following any link, so that what was checked is what is read; a file the embedder names is
// opened as exactly that one file. Readers then go through the opened file only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace orvane::host::platform {

// An open regular file, read at explicit offsets (several readers may share it at once, each
// with its own position). Closed when the last owner lets go.
class ReadFile {
public:
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    // Up to `size` bytes at `offset` into buffer: the count read (0 at the end of the file), or
    // -1 with the system's error text in *error.
    int64_t readAt(int64_t offset, void* buffer, size_t size, std::string* error) const;
    // The file's size in bytes when it was opened.
    int64_t size() const { return size_; }

    struct Handle;  // the platform's descriptor
    ReadFile(std::unique_ptr<Handle> handle, int64_t size);

private:
    std::unique_ptr<Handle> handle_;
    int64_t size_ = 0;
};

// Why an open failed, for the caller's message: the file is not there, it is not a regular file
// (a folder, a device, a FIFO), the way to it leaves the root or goes through a link, or
// anything else (permissions, the system).
enum class OpenFailure { None, Missing, NotRegular, LeavesRoot, Other };

// Opens `relative` (a path without "." or ".." components and without a leading slash) beneath
// the folder `root`: every component is taken as it is and no symbolic link is followed, neither
// in the folders on the way nor at the end. Null, with *failure and a message (the path and the
// cause), when it cannot be opened or is not a regular file.
std::shared_ptr<ReadFile> openBeneath(const std::filesystem::path& root,
                                      const std::filesystem::path& relative, OpenFailure* failure,
                                      std::string* error);
// Opens exactly `file` (links followed, as the embedder named it). Null as above.
std::shared_ptr<ReadFile> openExactly(const std::filesystem::path& file, OpenFailure* failure,
                                      std::string* error);

// How openBeneath finds its way: the kernel's resolution beneath a folder where it has it (Linux
// openat2), else a walk of one component at a time. Tests choose the walk to cover it.
enum class BeneathMethod { Automatic, Walk };
void setBeneathMethod(BeneathMethod method);

// Files opened by openBeneath and openExactly since the process started.
uint64_t filesOpened();

}  // namespace orvane::host::platform
