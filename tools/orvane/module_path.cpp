#include "orvane/module_path.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "orvanehost/pool.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/operator_catalog.hpp"
#include "orvane/paths.hpp"
#include "orvane/platform.hpp"
#include "orvane/settings_record.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

// The build tree from the CLI's folder: <build>/tools/orvane on Linux, <build>/bin (with the
// host's DLLs) on Windows.
#ifdef _WIN32
constexpr const char* kModuleName = "op_trans_orvane.dll";
constexpr const char* kBuildRoot = "..";
#else
constexpr const char* kModuleName = "op_trans_orvane.so";
constexpr const char* kBuildRoot = "../..";
#endif

// The folder of the running executable as a path (empty if it cannot be found).
fs::path executableFolder()
{
    const fs::path exe = platform::executableFile();
    return exe.empty() ? fs::path() : exe.parent_path();
}

}  // namespace

std::string executableDir()
{
    return utf8Of(executableFolder());
}

namespace {

// Where the CLI looks for the module, in this order: the build tree, an installation (bin and
// lib/orvane beside each other), the CLI's own folder.
std::vector<fs::path> moduleCandidates()
{
    const fs::path dir = executableFolder();
    if (dir.empty()) {
        return {};
    }
    return {(dir / kBuildRoot / "src" / kModuleName).lexically_normal(),
#ifdef ORVANE_INSTALLED_MODULE_DIR
            (dir / ORVANE_INSTALLED_MODULE_DIR / kModuleName).lexically_normal(),
#endif
            (dir / kModuleName).lexically_normal()};
}

// Where the CLI looks for the pool when --pool is not given, in this order: an installation's
// share/orvane/pool, the build tree's pool, the pool the host was built with.
std::vector<fs::path> poolCandidates()
{
    std::vector<fs::path> candidates;
    const fs::path dir = executableFolder();
    if (!dir.empty()) {
#ifdef ORVANE_INSTALLED_POOL_DIR
        candidates.push_back((dir / ORVANE_INSTALLED_POOL_DIR).lexically_normal());
#endif
        candidates.push_back((dir / kBuildRoot / "pool").lexically_normal());
    }
    const fs::path built = host::defaultPoolRoot();
    if (!built.empty() && std::find(candidates.begin(), candidates.end(), built) == candidates.end()) {
        candidates.push_back(built);
    }
    return candidates;
}

std::string placesText(const std::vector<fs::path>& places)
{
    std::string text;
    for (const fs::path& place : places) {
        text += (text.empty() ? "" : ", ") + utf8Of(place);
    }
    return text.empty() ? "nowhere (the folder of the running program is unknown)" : text;
}

}  // namespace

std::string defaultModulePath()
{
    for (const fs::path& candidate : moduleCandidates()) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) {
            return utf8Of(candidate);
        }
    }
    return {};
}

std::string defaultPoolPath()
{
    for (const fs::path& candidate : poolCandidates()) {
        std::error_code ec;
        if (fs::is_directory(candidate, ec)) {
            return utf8Of(candidate);
        }
    }
    return {};
}

std::unique_ptr<host::OperatorModule> loadModule(const std::string& requested)
{
    const std::string path = requested.empty() ? defaultModulePath() : requested;
    if (path.empty()) {
        throw CliError(kExitModule, std::string("cannot find the operator module ") + kModuleName + ": looked for " +
                                        placesText(moduleCandidates()) + "; give its file with --module PATH");
    }
    // The operator's string catalogue comes with it: the host has it before the module loads.
    registerOperatorCatalog();
    std::string error;
    std::unique_ptr<host::OperatorModule> module = host::OperatorModule::load(path, error);
    if (!module) {
        throw CliError(kExitModule, "cannot load operator module: " + error);
    }
    return module;
}

std::unique_ptr<host::OperatorModule> loadCheckedModule(const std::string& requested)
{
    auto module = loadModule(requested);
    const uint32_t size = module->descriptor().settingsSize;
    if (size != kSettingsRecordSize) {
        throw CliError(kExitModule, module->path() + ": expected a " + std::to_string(kSettingsRecordSize) +
                                        "-byte settings record, the module publishes " + std::to_string(size));
    }
    return module;
}

std::string poolRootFor(const std::string& requested)
{
    return !requested.empty() ? requested : defaultPoolPath();
}

void usePoolRoot(const std::string& root)
{
    if (root.empty()) {
        throw CliError(kExitInput, "cannot find the media pool: looked for the folder " + placesText(poolCandidates()) +
                                       "; give it with --pool DIR");
    }
    std::string error;
    if (!host::setPoolRoot(pathOf(root), &error)) {
        throw CliError(kExitInput, "--pool " + root + ": expected an existing folder: " + error);
    }
}

}  // namespace orvane::cli
