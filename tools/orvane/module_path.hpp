// Where the CLI finds what it was built beside: the operator module and the default pool.
#pragma once

#include <memory>
#include <string>

#include "orvanehost/operator_module.hpp"

namespace orvane::cli {

// The folder holding the running executable ("" if it cannot be found).
std::string executableDir();
// The module to load: `requested` when given, else the one built beside the executable.
std::string defaultModulePath();
// The generated default pool of the build tree the executable lives in.
std::string defaultPoolPath();
// Registers the operator's string catalogue with the host, then loads the module; throws
// CliError(kExitModule) naming the file and what is wrong with it.
std::unique_ptr<host::OperatorModule> loadModule(const std::string& requested);
// Loads the module and checks that it publishes the 236-byte settings record the CLI reads and
// writes; throws CliError(kExitModule) naming the file and the size it publishes.
std::unique_ptr<host::OperatorModule> loadCheckedModule(const std::string& requested);

// The pool root folder to use: `requested` when given, else the pool the host was built with,
// else the one generated in the build tree beside the executable.
std::string poolRootFor(const std::string& requested);
// Makes `root` the host's pool root; throws CliError(kExitInput) naming the folder when it is
// not an existing folder.
void usePoolRoot(const std::string& root);

}  // namespace orvane::cli
