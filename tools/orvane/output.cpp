// The outputs: the kind an --out path asks for, the writer for it, and the files written
// whole or not at all. Each writer is in a file of its own (output_*.cpp, output_internal.hpp).
#include "orvane/output.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "ffutil/atomic_file.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/output_internal.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace output {

[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw CliError(kExitOutput, "cannot write " + path + ": " + what);
}

// Creates the folder that will hold path (and its parents); throws naming it when it cannot.
void ensureParentFolder(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) {
        return;
    }
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec || !fs::is_directory(parent)) {
        fail(path, "cannot create folder " + parent.string() + ": " +
                       (ec ? ec.message() : std::string("not a folder")));
    }
}

// Renames a written file over its target; throws naming the target when it cannot (the
// temporary file is then removed).
void moveIntoPlace(ffutil::PendingFile& file)
{
    if (const std::error_code ec = file.commit()) {
        fail(file.target().string(), ec.message());
    }
}

}  // namespace output

using output::fail;

OutputKind outputKindOf(const std::string& path)
{
    std::error_code ec;
    if (path == "null") {
        return OutputKind::Null;
    }
    if (!path.empty() && path.back() == '/') {
        return OutputKind::PngFolder;
    }
    if (fs::is_directory(path, ec)) {
        return OutputKind::PngFolder;
    }
    const std::string ext = fs::path(path).extension().string();
    if (ext.empty()) {
        return OutputKind::PngFolder;
    }
    if (ext == ".mp4") {
        return OutputKind::Mp4;
    }
    if (ext == ".mov") {
        return OutputKind::Mov;
    }
    if (ext == ".mkv") {
        return OutputKind::Mkv;
    }
    throw CliError(kExitUsage, "--out " + path + ": expected a .mp4, .mov or .mkv file or a folder, found \"" +
                                   ext + "\"");
}

std::unique_ptr<FrameWriter> openFrameWriter(const std::string& path, OutputKind kind,
                                             const host::VideoFormat& format, int width, int height)
{
    switch (kind) {
    case OutputKind::Null: return output::openNullWriter();
    case OutputKind::PngFolder: return writeInBackground(output::openPngFolderWriter(path));
    case OutputKind::Mp4: return writeInBackground(output::openH264Writer(path, format, width, height));
    case OutputKind::Mov: return writeInBackground(output::openProResWriter(path, format, width, height));
    case OutputKind::Mkv: break;  // below, as any other value always was
    }
    return writeInBackground(output::openFfv1Writer(path, format, width, height));
}

std::string temporaryNameFor(const std::string& path)
{
    const fs::path p(path);
    const std::string name = "." + p.stem().string() + ".partial-" + std::to_string(::getpid()) +
                             p.extension().string();
    return (p.parent_path() / name).string();
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes)
{
    output::ensureParentFolder(path);
    if (const std::error_code ec = ffutil::writeFileAtomically(path, temporaryNameFor(path), bytes)) {
        fail(path, ec.message());
    }
}

}  // namespace orvane::cli
