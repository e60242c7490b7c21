// Fuzzes pool path resolution over a small pool folder: a few files, a symbolic link that
// stays inside, and links (to a folder and to a file) that lead out of the pool to a file
// beside it. The input is a pool path, or the 112 bytes of a media reference. A path that
// makePrefs stores must come back unchanged from prefsPath, and whatever resolvePoolFile
// resolves must lie under the pool root once every link is followed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "finding.hpp"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "scratch_dir.hpp"

namespace fs = std::filesystem;
namespace h = orvane::host;

namespace {

// The path as C would spell it: bytes outside printable ASCII as \xNN.
std::string spelled(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    return out;
}

using orvane::fuzz::finding;

void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// The pool root (canonical), made once: root/imagepool/{a.png, sub/b.png, in -> sub,
// out -> ../../outside, secret.png -> ../../outside/secret.png}.
const fs::path& poolFolder()
{
    static const fs::path root = [] {
        const fs::path base = orvane::fuzz::scratchDir();
        const fs::path pool = base / "pool";
        touch(base / "outside" / "secret.png");
        touch(pool / "imagepool" / "a.png");
        touch(pool / "imagepool" / "sub" / "b.png");
        fs::create_directory_symlink("sub", pool / "imagepool" / "in");
        fs::create_directory_symlink("../../outside", pool / "imagepool" / "out");
        fs::create_symlink("../../outside/secret.png", pool / "imagepool" / "secret.png");
        fs::create_directory_symlink("../outside", pool / "animpool");
        return fs::canonical(pool);
    }();
    return root;
}

// Where the file really is: its longest existing leading part with every link followed, then
// the rest as written. (weakly_canonical gives up on a component longer than a file name may
// be; a path the host hands out may hold one, and it names no file.)
fs::path realPath(const fs::path& file)
{
    std::vector<fs::path> parts(file.begin(), file.end());
    for (size_t keep = parts.size(); keep > 0; --keep) {
        fs::path head;
        for (size_t i = 0; i < keep; ++i) head /= parts[i];
        std::error_code ec;
        fs::path real = fs::canonical(head, ec);
        if (ec) continue;
        for (size_t i = keep; i < parts.size(); ++i) real /= parts[i];
        return real.lexically_normal();
    }
    return file.lexically_normal();
}

bool under(const fs::path& file, const fs::path& root)
{
    const fs::path relative = file.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

void checkResolved(const std::string& poolPath, const fs::path& root)
{
    std::string error;
    const std::optional<fs::path> file = h::resolvePoolFile(poolPath, &error);
    if (!file) {
        if (error.empty()) finding("\"" + spelled(poolPath) + "\" refused without a message");
        return;
    }
    const fs::path real = realPath(*file);
    if (!under(real, root))
        finding("\"" + spelled(poolPath) + "\" resolves to " + spelled(file->string()) + " (" + spelled(real.string()) +
                "), outside " + root.string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& root = poolFolder();
    h::resetPool();
    h::setLogSink(h::LogSink::Silent);
    if (!h::setPoolRoot(root)) finding("the pool root was refused");

    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        // A media reference as the operator stores it.
        TxPrefs prefs{};
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof prefs.bytes);
        if (!bytes.empty()) std::memcpy(prefs.bytes, bytes.data(), bytes.size());
        if (in.ConsumeBool()) std::memcpy(prefs.bytes, "XTp", 4);
        std::string error;
        if (const std::optional<std::string> path = h::prefsPath(prefs, &error)) {
            if (path->find('\0') != std::string::npos) finding("prefsPath gave a path with a NUL");
            checkResolved(*path, root);
        } else if (error.empty()) {
            finding("prefsPath refused a reference without a message");
        }
        return 0;
    }
    const std::string path = in.ConsumeRemainingBytesAsString();
    if (const std::optional<TxPrefs> prefs = h::makePrefs(path)) {
        const std::optional<std::string> back = h::prefsPath(*prefs);
        if (!back || *back != path) finding("\"" + spelled(path) + "\" does not survive makePrefs and prefsPath");
    }
    checkResolved(path, root);
    return 0;
}
