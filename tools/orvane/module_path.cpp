#include "orvane/module_path.hpp"

#include <array>
#include <filesystem>
#include <system_error>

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

std::string defaultModulePath()
{
    const fs::path dir = executableFolder();
    // The build tree puts the module in <build>/src; an installed CLI keeps it beside itself.
    const std::array<fs::path, 2> candidates{dir / kBuildRoot / "src" / kModuleName,
                                             dir / kModuleName};
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            return utf8Of(candidate.lexically_normal());
        }
    }
    return utf8Of(candidates[0].lexically_normal());
}

std::string defaultPoolPath()
{
    return utf8Of((executableFolder() / kBuildRoot / "pool").lexically_normal());
}

std::unique_ptr<host::OperatorModule> loadModule(const std::string& requested)
{
    const std::string path = requested.empty() ? defaultModulePath() : requested;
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
    return !requested.empty() ? requested
           : !host::defaultPoolRoot().empty() ? utf8Of(host::defaultPoolRoot())
                                              : defaultPoolPath();
}

void usePoolRoot(const std::string& root)
{
    std::string error;
    if (!host::setPoolRoot(pathOf(root), &error)) {
        throw CliError(kExitInput, "--pool " + root + ": expected an existing folder: " + error);
    }
}

}  // namespace orvane::cli
