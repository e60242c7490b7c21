// Ctrl-C, SIGTERM, SIGHUP or SIGPIPE during a render: the handler raises the host's abort flag
// (the operator stops within the field) and remembers the signal for the render to remove its
// partial output and exit with 128 + the signal's number.
#pragma once

#include "orvane/exit_codes.hpp"

namespace orvane::cli {

// Installs the handler; a render does once the host is reset. A signal the process inherited
// as ignored stays ignored.
void installInterruptHandler();
// True once one of those signals arrived after installInterruptHandler.
bool interruptRequested();
// The first signal that arrived (0 for none), its name ("SIGTERM"), and the exit code it
// gives: 128 + its number (130 for Ctrl-C, 143 for SIGTERM).
int interruptSignal();
const char* interruptSignalName();
ExitCode interruptExitCode();

}  // namespace orvane::cli
