#include "orvane/module_path.hpp"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "orvanehost/pool.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/operator_catalog.hpp"
#include "orvane/settings_record.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

std::string executableDir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string defaultModulePath()
{
    const fs::path dir = executableDir();
    // The build tree puts the CLI in <build>/tools/orvane and the module in <build>/src; an
    // installed CLI keeps the module beside itself.
    const std::array<fs::path, 2> candidates{dir / "../../src/op_trans_orvane.so",
                                             dir / "op_trans_orvane.so"};
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            return candidate.lexically_normal().string();
        }
    }
    return candidates[0].lexically_normal().string();
}

std::string defaultPoolPath()
{
    return (fs::path(executableDir()) / "../../pool").lexically_normal().string();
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
           : !host::defaultPoolRoot().empty() ? host::defaultPoolRoot().string()
                                              : defaultPoolPath();
}

void usePoolRoot(const std::string& root)
{
    std::string error;
    if (!host::setPoolRoot(root, &error)) {
        throw CliError(kExitInput, "--pool " + root + ": expected an existing folder: " + error);
    }
}

}  // namespace orvane::cli
