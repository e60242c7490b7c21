// `orvane info`: prints the descriptor of an operator module.
#pragma once

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "orvanehost/operator_module.hpp"

namespace orvane::cli {

// The readable table of a descriptor: entry, version, settings and work sizes, then every tag
// with its name where known and its value (records of known shape are shown word by word).
void printDescriptor(const host::OperatorModule& module, std::ostream& out);

void addInfoCommand(CLI::App& app, std::string& modulePath);

// `orvane --version`: the CLI's version, then the operator module's version string and path.
// When the module cannot be loaded, the first line is printed and CliError (the module's exit
// code) thrown.
std::string versionText();

}  // namespace orvane::cli
