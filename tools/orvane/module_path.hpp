// Where the CLI finds what it was built beside: the operator module and the default pool.
#pragma once

#include <memory>
#include <string>

#include "orvanehost/operator_module.hpp"

namespace orvane::cli {

// The folder holding the running executable ("" if it cannot be found).
std::string executableDir();
// The module to load when --module is not given: the first that exists of the build tree's
// (<build>/src), an installation's (../lib/orvane from the executable's folder) and the one
// beside the executable; empty when there is none (loadModule then names the places).
std::string defaultModulePath();
// The pool to use when --pool is not given: the first folder that exists of an installation's
// (../share/orvane/pool from the executable's folder), the build tree's and the one the host
// was built with; empty when there is none (usePoolRoot then names the places).
std::string defaultPoolPath();
// Registers the operator's string catalogue with the host, then loads the module; throws
// CliError(kExitModule) naming the file and what is wrong with it.
std::unique_ptr<host::OperatorModule> loadModule(const std::string& requested);
// Loads the module and checks that it publishes the 236-byte settings record the CLI reads and
// writes; throws CliError(kExitModule) naming the file and the size it publishes.
std::unique_ptr<host::OperatorModule> loadCheckedModule(const std::string& requested);

// The pool root folder to use: `requested` when given, else defaultPoolPath().
std::string poolRootFor(const std::string& requested);
// Makes `root` the host's pool root; throws CliError(kExitInput) naming the folder when it is
// not an existing folder, or every place looked in when `root` is empty.
void usePoolRoot(const std::string& root);

}  // namespace orvane::cli
