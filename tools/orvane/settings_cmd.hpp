// `orvane settings` and `orvane choose-anim`: the operator's settings dialog and animation
// chooser run through the module on a settings file, in the terminal; plus showing and
// editing settings files without the dialog.
#pragma once

#include <CLI/CLI.hpp>

namespace orvane::cli {

void addSettingsCommands(CLI::App& app);

}  // namespace orvane::cli
