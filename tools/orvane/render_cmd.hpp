// `orvane render`: drives the operator module over a whole transition (open, one render per
// field, close) between two inputs and writes the frames and a contact sheet. In stages: the
// command line becomes a render plan (render_plan), the host is set up from it (render_host),
// the loop renders into the outputs (render_loop, render_outputs), which are then committed.
#pragma once

#include <CLI/CLI.hpp>

#include "orvane/options.hpp"

namespace orvane::cli {

// Renders as the options say; throws CliError with the exit code on failure.
void runRender(const RenderOptions& options);

void addRenderCommand(CLI::App& app, RenderOptions& options);

}  // namespace orvane::cli
