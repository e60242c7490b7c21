// Ctrl-C during a render: the handler raises the host's abort flag (the operator stops within
// the field) and remembers the interruption for the render to remove its partial output.
#pragma once

namespace orvane::cli {

// Installs the Ctrl-C (and SIGTERM) handler; a render does once the host is reset.
void installInterruptHandler();
// True once Ctrl-C (or SIGTERM) arrived after installInterruptHandler.
bool interruptRequested();

}  // namespace orvane::cli
