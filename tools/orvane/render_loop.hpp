// The render itself: the fields of the outgoing clip before the transition copied through, the
// operator driven over the transition (open, one render per field, close) with each field it
// delivers taken by the outputs, then the fields of the incoming clip after it. Ctrl-C stops it
// within a field; the partial output is removed.
#pragma once

#include "orvane/render_host.hpp"
#include "orvane/render_outputs.hpp"
#include "orvane/render_plan.hpp"

namespace orvane::cli {

// Runs the whole output through `outputs`; the seconds the operator's part took (open to close).
// Throws CliError: kExitRender when the operator fails or delivers a field of the wrong size,
// kExitInput when an input field cannot be read, 128 + the signal after a stop signal, and what the
// outputs throw. The instance is closed on every path.
double runRenderLoop(const RenderPlan& plan, RenderHost& host, RenderOutputs& outputs);

}  // namespace orvane::cli
