// The media pool: root folder, explicit mounts, in-memory media, and the TxPrefs layout.
#include "orvanehost/pool.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "orvanehost/control.hpp"
#include "media/media_internal.hpp"
#ifdef _WIN32
#include "platform/path_rules.hpp"
#include "platform/win_text.hpp"
#endif

namespace orvane::host {
namespace fs = std::filesystem;

namespace {

struct PoolState {
    std::mutex mutex;
    fs::path root;
    bool rootSet = false;
    std::map<std::string, fs::path, std::less<>> mounts;
    std::map<std::string, std::shared_ptr<const media::StoredImage>, std::less<>> stills;
    std::map<std::string, std::shared_ptr<const media::StoredClip>, std::less<>> clips;
};

PoolState& state()
{
    static PoolState s;
    return s;
}

// Bytes 0..47 of the operator's default media references, stored as they are.
constexpr uint8_t kPrefsHeader[48] = {
    0x58, 0x54, 0x70, 0x00,  0x00, 0x00, 0xff, 0x00,  0xff, 0xdc, 0x58, 0x77,
    0x01, 0x00, 0x00, 0x00,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0xff, 0x32, 0x32, 0x9d,  0xff, 0x79, 0xb4, 0x8a,  0, 0, 0, 0, 0, 0, 0, 0,
};
constexpr size_t kPathOffset = 48;
constexpr size_t kPathBytes = sizeof(TxPrefs::bytes) - kPathOffset;  // 64, its NUL included

// The root in effect, canonical: the one set, else the build's default pool.
fs::path effectiveRoot(PoolState& s)
{
    return s.rootSet ? s.root : defaultPoolRoot();
}

// The in-memory clip under poolPath, in place of any medium of that path.
void registerClip(std::string poolPath, std::shared_ptr<const media::StoredClip> clip)
{
    PoolState& s = state();
    std::lock_guard lock(s.mutex);
    s.stills.erase(poolPath);
    s.clips[std::move(poolPath)] = std::move(clip);
}

}  // namespace

// ---- Memory pool ---------------------------------------------------------------------------

void addMemoryStill(std::string poolPath, OpImage* image)
{
    if (!image) {
        return;
    }
    auto stored = std::make_shared<const media::StoredImage>(media::storeImage(image));
    deleteImage(image);
    PoolState& s = state();
    std::lock_guard lock(s.mutex);
    s.clips.erase(poolPath);
    s.stills[std::move(poolPath)] = std::move(stored);
}

void addMemoryClip(std::string poolPath, std::vector<OpImage*> frames)
{
    auto clip = std::make_shared<media::StoredClip>();
    clip->reserve(frames.size());
    for (OpImage* frame : frames) {
        if (frame) {
            clip->push_back(std::make_shared<const media::StoredImage>(media::storeImage(frame)));
            deleteImage(frame);
        }
    }
    registerClip(std::move(poolPath), std::move(clip));
}

void addMemoryClip(std::string poolPath, OpImage* frame, uint32_t count)
{
    auto clip = std::make_shared<media::StoredClip>();
    if (frame) {
        const auto stored = std::make_shared<const media::StoredImage>(media::storeImage(frame));
        deleteImage(frame);
        clip->assign(count, stored);
    }
    registerClip(std::move(poolPath), std::move(clip));
}

void clearMemoryPool()
{
    PoolState& s = state();
    std::lock_guard lock(s.mutex);
    s.stills.clear();
    s.clips.clear();
}

namespace media {

std::shared_ptr<const StoredImage> memoryStill(std::string_view poolPath)
{
    PoolState& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.stills.find(poolPath);
    return it == s.stills.end() ? nullptr : it->second;
}

std::shared_ptr<const StoredClip> memoryClip(std::string_view poolPath)
{
    PoolState& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.clips.find(poolPath);
    return it == s.clips.end() ? nullptr : it->second;
}

}  // namespace media

// ---- Root and mounts -----------------------------------------------------------------------

#if defined(_WIN32) && defined(ORVANE_DEFAULT_POOL_FROM_LIBRARY)
namespace {

// The folder of the module this code is in (orvanehost.dll, or a program built from the host's
// objects); empty when Windows cannot say.
fs::path ownModuleFolder()
{
    const std::wstring file = platform::hostModuleFile();
    return file.empty() ? fs::path() : fs::path(file).parent_path();
}

}  // namespace
#endif

fs::path defaultPoolRoot()
{
#if defined(_WIN32) && defined(ORVANE_DEFAULT_POOL_FROM_LIBRARY)
    // On Windows no path of the build machine is compiled in: the pool is found relative to the
    // host library's own folder, wherever the build tree or an installation puts the two.
    const fs::path folder = ownModuleFolder();
    return folder.empty() ? fs::path()
                          : (folder / ORVANE_DEFAULT_POOL_FROM_LIBRARY).lexically_normal();
#elif defined(ORVANE_DEFAULT_POOL_ROOT)
    return fs::path(ORVANE_DEFAULT_POOL_ROOT);
#else
    return {};
#endif
}

bool setPoolRoot(const fs::path& root, std::string* error)
{
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        if (error) {
            *error = "pool root " + root.string() + ": not an existing folder";
        }
        return false;
    }
    fs::path canonical = fs::canonical(root, ec);
    if (ec) {
        if (error) {
            *error = "pool root " + root.string() + ": " + ec.message();
        }
        return false;
    }
    PoolState& s = state();
    std::lock_guard lock(s.mutex);
    s.root = std::move(canonical);
    s.rootSet = true;
    return true;
}

fs::path poolRoot()
{
    PoolState& s = state();
    std::lock_guard lock(s.mutex);
    return effectiveRoot(s);
}

bool mountFile(std::string poolPath, fs::path file, std::string* error)
{
    if (poolPath.empty() || poolPath.find('\0') != std::string::npos) {
        if (error) {
            *error = "mount: the pool path is empty or holds a NUL byte";
        }
        return false;
    }
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        if (error) {
            *error = "mount " + poolPath + ": " + file.string() + " is not an existing file";
        }
        return false;
    }
    fs::path absolute = fs::absolute(file, ec);
    PoolState& s = state();
    std::lock_guard lock(s.mutex);
    s.mounts[std::move(poolPath)] = ec ? file : absolute;
    return true;
}

void clearMounts()
{
    PoolState& s = state();
    std::lock_guard lock(s.mutex);
    s.mounts.clear();
}

void resetPool()
{
    PoolState& s = state();
    std::lock_guard lock(s.mutex);
    s.stills.clear();
    s.clips.clear();
    s.mounts.clear();
    s.root.clear();
    s.rootSet = false;
}

std::optional<fs::path> resolvePoolFile(std::string_view poolPath, std::string* error)
{
    auto located = media::locatePoolFile(poolPath, error);
    if (!located) {
        return std::nullopt;
    }
    return located->file;
}

namespace media {

std::optional<PoolLocation> locatePoolFile(std::string_view poolPath, std::string* error)
{
    auto fail = [&](std::string why) -> std::optional<PoolLocation> {
        if (error) {
            *error = "\"" + std::string(poolPath) + "\": " + why;
        }
        return std::nullopt;
    };
    if (poolPath.find('\0') != std::string_view::npos) {
        return fail("the pool path holds a NUL byte");
    }
    fs::path root;
    {
        PoolState& s = state();
        std::lock_guard lock(s.mutex);
        auto mount = s.mounts.find(poolPath);
        if (mount != s.mounts.end()) {
            return PoolLocation{mount->second, {}, {}};
        }
        root = effectiveRoot(s);
    }
    if (root.empty()) {
        return fail("no pool root is set");
    }
    // Pool paths are rooted at the pool ("/imagepool/..."): every leading slash goes, so that
    // an absolute path cannot replace the root when the two are joined.
    std::string_view relative = poolPath;
    while (!relative.empty() && relative.front() == '/') {
        relative.remove_prefix(1);
    }
    if (relative.empty()) {
        return fail("the pool path names no file");
    }
#ifdef _WIN32
    // Names that are plain on POSIX but that Windows reads as a drive, a separator, a device or
    // a stream could leave the root or name something else once joined to it.
    if (const std::string why = platform::windowsRelativePathProblem(relative); !why.empty()) {
        return fail("not a pool path on Windows: " + why);
    }
    // The pool path is UTF-8; a path made from narrow text on Windows would take it as the
    // ANSI code page's.
    const fs::path relativePath(std::u8string_view(reinterpret_cast<const char8_t*>(relative.data()), relative.size()));
#else
    const fs::path relativePath(relative);
#endif
    std::error_code ec;
    const fs::path rootCanonical = fs::weakly_canonical(root, ec);
    if (ec) {
        return fail("pool root " + root.string() + ": " + ec.message());
    }
    // The path is walked a component at a time, as the system would: each existing component
    // is replaced by its canonical form (its links followed), so that a ".." climbs from where
    // the walk really is. Once a component does not exist the rest can only be appended as
    // written, and a ".." after it names nothing the system could open: it is refused rather
    // than taken lexically, which would step back into a link the walk never followed. The file
    // is then opened by that way beneath the root, with no link followed: a link changed in
    // between is refused.
    fs::path target = rootCanonical;
    bool missing = false;
    for (const fs::path& part : relativePath) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (missing) {
                return fail("\"..\" follows " + target.string() + ", which does not exist");
            }
            target = target.parent_path();
            continue;
        }
        target /= part;
        if (missing) {
            continue;
        }
        fs::path real = fs::canonical(target, ec);
        if (!ec) {
            target = std::move(real);
            continue;
        }
        if (fs::is_symlink(fs::symlink_status(target, ec))) {
            return fail(target.string() + " is a link that leads to nothing");
        }
        missing = true;
    }
#ifdef _WIN32
    // Windows compares names without regard to case: the root's components are taken off the
    // target as the file system compares them, so that a root or a climb spelled in another case
    // ("/../POOL/x") is still the root.
    fs::path inside;
    auto t = target.begin();
    auto r = rootCanonical.begin();
    while (r != rootCanonical.end() && t != target.end() &&
           platform::sameNameIgnoringCase(t->native(), r->native())) {
        ++r;
        ++t;
    }
    if (r == rootCanonical.end()) {
        for (; t != target.end(); ++t) {
            inside /= *t;
        }
    }
#else
    const fs::path inside = target.lexically_relative(rootCanonical);
#endif
    if (inside.empty() || *inside.begin() == ".." || inside == ".") {
        return fail("resolves to " + target.string() + ", outside the pool root " +
                    rootCanonical.string());
    }
    return PoolLocation{target, rootCanonical, inside};
}

}  // namespace media

// ---- References ----------------------------------------------------------------------------

std::optional<TxPrefs> makePrefs(std::string_view poolPath)
{
    if (poolPath.size() >= kPathBytes || poolPath.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    TxPrefs prefs{};
    std::memcpy(prefs.bytes, kPrefsHeader, sizeof kPrefsHeader);
    std::memcpy(prefs.bytes + kPathOffset, poolPath.data(), poolPath.size());
    return prefs;
}

std::optional<std::string> prefsPath(const TxPrefs& prefs, std::string* error)
{
    if (std::memcmp(prefs.bytes, kPrefsHeader, 4) != 0) {
        if (error) {
            *error = "media reference: wrong magic (not \"XTp\\0\")";
        }
        return std::nullopt;
    }
    const auto* path = reinterpret_cast<const char*>(prefs.bytes + kPathOffset);
    const void* nul = std::memchr(path, 0, kPathBytes);
    if (!nul) {
        if (error) {
            *error = "media reference: the path is not NUL-terminated within its 64 bytes";
        }
        return std::nullopt;
    }
    return std::string(path, static_cast<const char*>(nul));
}

}  // namespace orvane::host
