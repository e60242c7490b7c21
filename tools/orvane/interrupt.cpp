/*
 * Records the first stop signal in a flag that a handler may write and ordinary code polls, and
 * raises the host's abort flag on every signal caught.
 */
#include "orvane/interrupt.hpp"

#include <csignal>

#include "orvanehost/control.hpp"
#include "orvane/platform.hpp"

namespace orvane::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;  // the first signal's number

void onInterrupt(int signal)
{
    if (interrupted == 0) {
        interrupted = signal;
    }
    host::setAbort(true);
}

}  // namespace

void installInterruptHandler()
{
    platform::catchStopSignals(onInterrupt);
}

bool interruptRequested()
{
    return interrupted != 0;
}

int interruptSignal()
{
    return interrupted;
}

const char* interruptSignalName()
{
    switch (interrupted) {
    case SIGINT: return "SIGINT (Ctrl-C)";
    case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP: return "SIGHUP";
#endif
#ifdef SIGPIPE
    case SIGPIPE: return "SIGPIPE";
#endif
    default: return "a signal";
    }
}

ExitCode interruptExitCode()
{
    // With no signal recorded SIGINT is assumed: 128 + 2 = 130, while a recorded SIGTERM gives 128
    // + 15 = 143.
    return static_cast<ExitCode>(128 + (interrupted != 0 ? interrupted : SIGINT));
}

}  // namespace orvane::cli
