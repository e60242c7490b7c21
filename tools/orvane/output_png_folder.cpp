// The writer behind a folder --out: one PNG file per frame, in a new folder beside the
// destination that replaces it as a whole at the commit, so that no frame of an earlier render
// survives and two renders into one folder never mix their frames.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "ffutil/atomic_file.hpp"
#include "orvane/output_internal.hpp"
#include "orvane/paths.hpp"

namespace orvane::cli::output {

namespace fs = std::filesystem;

namespace {

// Writes bytes into a new file (created exclusively) and closes it; the file is removed again
// on failure.
std::error_code writeNewFile(const fs::path& file, const std::vector<uint8_t>& bytes)
{
    std::error_code ec;
    const int fd = ffutil::file::createExclusive(file, ec);
    if (fd < 0) {
        return ec;
    }
    ec = ffutil::file::writeAll(fd, bytes);
    const std::error_code closed = ffutil::file::syncAndClose(fd);
    if (!ec) {
        ec = closed;
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    return ec;
}

// Frames as frame-000001.png ... in a folder made for this render (named by temporaryNameFor,
// beside the destination); commit() moves the destination's old folder away, this one in, and
// removes the old one.
class PngFolderWriter final : public FrameWriter {
public:
    PngFolderWriter(const std::string& folder, const host::VideoFormat& format)
        : shown_(folder), folder_(pathOf(folder)), matrix_(matrixOfFrameHeight(format.frameHeight))
    {
        if (!folder_.has_filename()) {
            folder_ = folder_.parent_path();  // "frames/" is the folder "frames"
        }
        ensureParentFolder(utf8Of(folder_));
        removeStaleTemporaries(utf8Of(folder_.parent_path()));
        std::error_code ec;
        for (int attempt = 0; attempt < 8 && staging_.empty(); ++attempt) {
            const fs::path candidate = pathOf(temporaryNameFor(utf8Of(folder_)));
            // create_directory is false for a name already taken (a folder, or a link to one).
            if (fs::create_directory(candidate, ec)) {
                staging_ = candidate;
            } else if (!ec) {
                ec = std::make_error_code(std::errc::file_exists);
            } else if (ec != std::errc::file_exists) {
                break;
            }
        }
        if (staging_.empty()) {
            fail(shown_, "cannot create a folder beside it: " + ec.message());
        }
    }

    ~PngFolderWriter() override
    {
        if (!committed_) {
            discard();
        }
    }

    void write(const Frame& frame) override
    {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06u.png", ++frames_);
        const std::vector<uint8_t> png = encodePng(frameToRgba(frame, matrix_), frame.width, frame.height, 4);
        if (png.empty()) {
            fail(utf8Of(folder_ / name), "PNG encoding failed");
        }
        if (const std::error_code ec = writeNewFile(staging_ / name, png)) {
            fail(utf8Of(folder_ / name), ec.message());
        }
    }

    bool addFile(const std::string& path, const std::vector<uint8_t>& bytes) override
    {
        const fs::path file = pathOf(path);
        std::error_code ec;
        if (fs::weakly_canonical(fs::absolute(file).parent_path(), ec) !=
            fs::weakly_canonical(fs::absolute(folder_), ec)) {
            return false;
        }
        if ((ec = writeNewFile(staging_ / file.filename(), bytes))) {
            fail(path, ec.message());
        }
        return true;
    }

    void commit() override
    {
        std::error_code ec;
        std::optional<fs::path> old;
        if (fs::exists(fs::symlink_status(folder_, ec))) {
            // The new folder takes the old one's permissions.
            fs::permissions(staging_, fs::status(folder_, ec).permissions(), ec);
            old = pathOf(temporaryNameFor(utf8Of(folder_)));
            fs::rename(folder_, *old, ec);
            if (ec) {
                fail(shown_, "cannot move the earlier folder away: " + ec.message());
            }
        }
        fs::rename(staging_, folder_, ec);
        if (ec) {
            std::error_code ignored;
            if (old) {
                fs::rename(*old, folder_, ignored);  // the earlier folder back under its name
            }
            fail(shown_, "cannot move the new folder into place: " + ec.message());
        }
        committed_ = true;
        if (old) {
            fs::remove_all(*old, ec);  // what cannot be removed is a stale folder for a later run
        }
    }

    void discard() override
    {
        if (!staging_.empty()) {
            std::error_code ignored;
            fs::remove_all(staging_, ignored);
        }
    }

private:
    std::string shown_;  // the folder as the command line named it
    fs::path folder_;    // the destination, without a trailing separator
    ColourMatrix matrix_;  // of the frames' Y'CbCr
    fs::path staging_;   // the new folder being written
    unsigned frames_ = 0;
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<FrameWriter> openPngFolderWriter(const std::string& folder, const host::VideoFormat& format)
{
    return std::make_unique<PngFolderWriter>(folder, format);
}

}  // namespace orvane::cli::output
