// Exit codes of the orvane command line, and the error that carries one up to main.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::cli {

// Documented in `orvane --help` and tools/orvane/README.md; keep the three in step.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 2,        // an unknown option, an option value out of range or unknown, or an
                           // output the FFmpeg build has no encoder or muxer for
    kExitModule = 3,       // the operator module is missing or not a loadable operator
    kExitInput = 4,        // an input (clip, still, mask, animation, settings file) is unusable
    kExitOutput = 5,       // the output cannot be written
    kExitRender = 6,       // the operator or the host failed while rendering
    kExitInterrupted = 130 // Ctrl-C (SIGINT); any stop signal gives 128 + its number
};

// The text of the exit code table, as printed at the end of --help.
inline const char* exitCodeHelp()
{
    return "Exit codes:\n"
           "  0    success\n"
           "  2    bad usage: unknown option, value out of range or unknown, or an output\n"
           "       this build of FFmpeg cannot write (nothing is made)\n"
           "  3    the operator module cannot be loaded\n"
           "  4    an input cannot be used (missing, unreadable, too short, wrong size or magic,\n"
           "       a record the operator cannot render, outside the pool)\n"
           "  5    the output cannot be written (nothing is left under its name), or it would\n"
           "       replace a device, FIFO, socket, folder or an input of the run (nothing is written)\n"
           "  6    rendering failed in the operator or the host\n"
           "  128+N stopped by signal N, the partial output removed: 129 SIGHUP,\n"
           "       130 SIGINT (Ctrl-C), 141 SIGPIPE, 143 SIGTERM\n";
}

// A failure with its one-line message and the exit code it maps to.
class CliError : public std::runtime_error {
public:
    CliError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace orvane::cli
