/*
 * Decides whether a destination may be replaced, and throws a CliError through one shared helper
 * when it may not. Both target checks first rule out devices, then look at the kind of thing under
 * the path, then compare it with the run's inputs; the folder check finally goes through the
 * folder's entries. Comparisons rest on resolved paths, so different spellings of one place match
 * even when the destination does not exist yet. The functions here only inspect the file system
 * and keep no state, so an answer holds just for the moment of the call.
 */
#include "orvane/write_targets.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "orvane/paths.hpp"
#include "orvane/platform.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

// The absolute path with links, "." and ".." resolved as far as it exists, and no trailing
// separator ("frames/" is the folder "frames").
fs::path resolved(const fs::path& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) {
        p = path;
    }
    // Resolves the part that exists and appends the rest normalised, which lets a destination
    // still to be created be compared.
    fs::path canonical = fs::weakly_canonical(p, ec);
    if (ec) {
        canonical = p.lexically_normal();
    }
    // A trailing separator leaves an empty last component, which would match no real name in
    // isInside(). The root is kept as it is.
    if (!canonical.has_filename() && canonical.has_parent_path() && canonical != canonical.root_path()) {
        canonical = canonical.parent_path();
    }
    return canonical;
}

// What is under path, for a message; empty for a regular file or nothing.
std::string kindOf(const fs::file_status& status)
{
    switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular: return "";
    case fs::file_type::directory: return "a folder";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    // Also reached when the status could not be determined, so an unknown kind is refused rather
    // than taken for a missing file.
    default: return "not a regular file";
    }
}

[[noreturn]] void refuse(const std::string& option, const std::string& path, const std::string& what, ExitCode code)
{
    throw CliError(code, "cannot write " + path + " (" + option + "): it is " + what + "; nothing was written");
}

}  // namespace

bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    // Identity comes first because two hard links are one file under different names. Without an
    // answer, the names decide.
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        if (const std::optional<bool> same = platform::sameExistingFile(a, b)) {
            return *same;
        }
    }
    // By name, as the file system compares names (on Windows without regard to case).
    return platform::sameName(resolved(a), resolved(b));
}

// Compares whole components, so /a/frames2/x.mov is not inside /a/frames although the text begins
// alike. Some component must be left over at the end: a folder is not inside itself.
bool isInside(const fs::path& path, const fs::path& folder)
{
    const fs::path p = resolved(path);
    const fs::path f = resolved(folder);
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (pi == p.end() || !platform::sameName(*pi, *fi)) {
            return false;
        }
    }
    return pi != p.end();
}

bool isFrameName(const std::string& name)
{
    constexpr std::string_view prefix = "frame-";
    constexpr std::string_view suffix = ".png";
    // The size test demands at least one character between the two parts, so "frame-.png" fails,
    // and it keeps the subtraction after it from wrapping.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

void checkFileTarget(const std::string& option, const std::string& path, const std::vector<InputFile>& inputs,
                     ExitCode code)
{
    const fs::path target = pathOf(path);
    // A device that fs::status does not tell (Windows: NUL, CON, \\.\ paths).
    if (const std::string device = platform::deviceKind(target); !device.empty()) {
        refuse(option, path, device + ", not a file it may replace", code);
    }
    std::error_code ec;
    const std::string kind = kindOf(fs::status(target, ec));
    if (!kind.empty()) {
        refuse(option, path, kind + ", not a file it may replace", code);
    }
    for (const InputFile& input : inputs) {
        if (sameFile(target, input.path)) {
            refuse(option, path, input.what + " " + utf8Of(input.path) + " (the same file)", code);
        }
    }
}

void checkFolderTarget(const std::string& option, const std::string& path, const std::vector<InputFile>& inputs,
                       const std::string& sheetName)
{
    const fs::path target = pathOf(path);
    if (const std::string device = platform::deviceKind(target); !device.empty()) {
        refuse(option, path, device + ", not a folder", kExitOutput);
    }
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::directory) {
        // kindOf() gives an empty text for a regular file, which is fine for a file target but
        // wrong here, hence the substitute "a file".
        const std::string kind = kindOf(status);
        refuse(option, path, (kind.empty() ? "a file" : kind) + ", not a folder", kExitOutput);
    }
    for (const InputFile& input : inputs) {
        // Both tests are needed, as isInside() is false when the input is the target itself.
        if (sameFile(target, input.path) || isInside(input.path, target)) {
            refuse(option, path, "the folder holding " + input.what + " " + utf8Of(input.path),
                   kExitOutput);
        }
    }
    if (status.type() != fs::file_type::directory) {
        return;
    }
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8Of(it->path().filename());
        std::error_code typeEc;
        // The link itself is examined, not what it points to, so a symbolic link named like a
        // frame is refused. A separate error code keeps a failed lookup from ending the loop; that
        // entry simply counts as foreign.
        const bool ours = it->symlink_status(typeEc).type() == fs::file_type::regular &&
                          (isFrameName(name) || name == "sheet.png" || name == "contact-sheet.png" ||
                           (!sheetName.empty() && name == sheetName));
        if (!ours) {
            refuse(option, path,
                   "a folder holding " + name +
                       ", not an output folder (one with nothing but frame-NNNNNN.png and sheet.png)",
                   kExitOutput);
        }
    }
    // A failed open or step also ends the loop, so without this test a folder read only in part
    // would pass.
    if (ec) {
        refuse(option, path, "a folder that cannot be read: " + ec.message(), kExitOutput);
    }
}

}  // namespace orvane::cli
