// Files that appear whole or not at all: written under a temporary name in the destination's
// folder and renamed over the destination only when complete. Shared by the command-line host
// and the pool generator; header only, so that each compiles it with its own flags.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>
#include <utility>

namespace orvane::ffutil {

// A file being written under `temporary` (a name in the target's folder, so that the rename
// stays within one file system) for `target`. commit() renames it over the target; a file that
// is not committed, or whose rename fails, is removed, so that nothing is left behind.
class PendingFile {
public:
    PendingFile(std::filesystem::path target, std::filesystem::path temporary)
        : target_(std::move(target)), temporary_(std::move(temporary))
    {
    }
    ~PendingFile() { discard(); }

    PendingFile(PendingFile&& other) noexcept
        : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)),
          pending_(std::exchange(other.pending_, false))
    {
    }
    PendingFile& operator=(PendingFile&& other) noexcept
    {
        if (this != &other) {
            discard();
            target_ = std::move(other.target_);
            temporary_ = std::move(other.temporary_);
            pending_ = std::exchange(other.pending_, false);
        }
        return *this;
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary() const { return temporary_; }

    // Renames the temporary file over the target. On failure the temporary file is removed and
    // the rename's error returned; the target is left as it was.
    std::error_code commit()
    {
        std::error_code ec;
        if (!pending_) {
            return ec;
        }
        std::filesystem::rename(temporary_, target_, ec);
        if (ec) {
            discard();
        }
        pending_ = false;
        return ec;
    }

    // Removes the temporary file, if it is still pending (a missing file is no error).
    void discard()
    {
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
};

// Creates (or truncates) `file` and writes `bytes` into it: errno's code when it cannot be
// opened, written or closed.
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

// Writes `bytes` to `target` through the file `temporary` and a rename: the error of the write
// (errno's code) or of the rename. On failure the target is left as it was and the temporary
// file removed.
inline std::error_code writeFileAtomically(const std::filesystem::path& target,
                                           const std::filesystem::path& temporary,
                                           std::span<const uint8_t> bytes)
{
    PendingFile file(target, temporary);
    if (const std::error_code ec = writeWhole(file.temporary(), bytes)) {
        return ec;
    }
    return file.commit();
}

}  // namespace orvane::ffutil
