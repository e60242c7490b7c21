// The writer behind a folder --out: one PNG file per frame.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ffutil/atomic_file.hpp"
#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

namespace fs = std::filesystem;

namespace {

// Frames as frame-000001.png ... in a folder; each is written under a temporary name inside
// the folder and all are renamed at commit.
class PngFolderWriter final : public FrameWriter {
public:
    explicit PngFolderWriter(const std::string& folder) : folder_(folder)
    {
        std::error_code ec;
        if (!fs::exists(folder_, ec)) {
            fs::create_directories(folder_, ec);
            if (ec) {
                fail(folder, "cannot create folder: " + ec.message());
            }
            created_ = true;
        } else if (!fs::is_directory(folder_, ec)) {
            fail(folder, "not a folder");
        }
        // Probe that the folder takes files before any rendering starts.
        const std::string probe = (fs::path(folder_) / ".orvane-probe").string() + std::to_string(::getpid());
        std::ofstream test(probe, std::ios::binary);
        if (!test) {
            fail(folder, std::strerror(errno));
        }
        test.close();
        fs::remove(probe, ec);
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
        std::snprintf(name, sizeof name, "frame-%06zu.png", files_.size() + 1);
        const std::string path = (fs::path(folder_) / name).string();
        const std::vector<uint8_t> png = encodePng(frameToRgba(frame), frame.width, frame.height, 4);
        if (png.empty()) {
            fail(path, "PNG encoding failed");
        }
        ffutil::PendingFile file(path, temporaryNameFor(path));
        const std::error_code written = ffutil::writeWhole(file.temporary(), png);
        files_.push_back(std::move(file));
        if (written) {
            fail(path, written.message());
        }
    }

    void commit() override
    {
        for (ffutil::PendingFile& file : files_) {
            moveIntoPlace(file);
        }
        committed_ = true;
    }

    void discard() override
    {
        files_.clear();  // each removes its temporary file unless it was committed
        if (created_) {
            std::error_code ec;
            fs::remove(folder_, ec);  // only removes the folder when it is empty
        }
    }

private:
    std::string folder_;
    std::vector<ffutil::PendingFile> files_;  // the frames written, in order
    bool created_ = false;
    bool committed_ = false;
};

}  // namespace

std::unique_ptr<FrameWriter> openPngFolderWriter(const std::string& folder)
{
    return std::make_unique<PngFolderWriter>(folder);
}

}  // namespace orvane::cli::output
