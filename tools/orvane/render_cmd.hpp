// `orvane render`: drives the operator module over a whole transition (open, one render per
// field, close) between two inputs and writes the frames and a contact sheet.
#pragma once

#include <CLI/CLI.hpp>

#include "orvane/options.hpp"

namespace orvane::cli {

// Renders as the options say; throws CliError with the exit code on failure.
void runRender(const RenderOptions& options);

void addRenderCommand(CLI::App& app, RenderOptions& options);

// Installs the Ctrl-C (and SIGTERM) handler that raises the host's abort flag (runRender does,
// once the host is reset).
void installInterruptHandler();

}  // namespace orvane::cli
