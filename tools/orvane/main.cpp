// orvane: the command-line host. Loads the operator module like any host (dlopen and
// GetOperatorInfo), prints its descriptor, and renders transitions into video files.
#include <stdlib.h>
#ifndef _WIN32
#  include <unistd.h>
#endif

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "orvanehost/control.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/info_cmd.hpp"
#include "orvane/render_cmd.hpp"
#include "orvane/settings_cmd.hpp"

namespace {

// A render wants OpenMP's workers to sleep as soon as a parallel loop is done rather than spin
// for a while: between the render's loops the clip decoders and the encoder run on their own
// threads, and spinning workers take the cores they need (measured: the default render takes
// about half the time with sleeping workers). libgomp reads the setting once, when it is
// loaded, before main, so the program starts itself again with it. A setting the user made,
// or a failed start, leaves everything as it is.
void restartWithSleepingOpenMpWorkers(int argc, char** argv)
{
#ifdef _WIN32
    // Interim compile guard: the Windows restart is not written yet.
    (void)argc;
    (void)argv;
#else
    if (argc < 2 || std::strcmp(argv[1], "render") != 0 || getenv("OMP_WAIT_POLICY") != nullptr ||
        getenv("GOMP_SPINCOUNT") != nullptr) {
        return;
    }
    // The program file by its own name (so that the process keeps its name, not "exe").
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof self - 1) {
        return;
    }
    self[length] = '\0';
    if (setenv("OMP_WAIT_POLICY", "passive", 0) != 0) {
        return;
    }
    execv(self, argv);
    // Still here: the setting cannot take effect in this process; it is not passed on either.
    unsetenv("OMP_WAIT_POLICY");
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    restartWithSleepingOpenMpWorkers(argc, argv);
    using namespace orvane::cli;
    // The call record and the 0xCD fill of new pixel memory are for tests; a render keeps
    // neither (the record would grow with every field).
    orvane::host::setCallRecording(false);
    orvane::host::setFillNewImages(false);
    CLI::App app{"orvane: renders video transitions through the operator module"};
    app.footer(exitCodeHelp());
    app.require_subcommand(0, 1);

    std::string infoModule;
    addInfoCommand(app, infoModule);
    RenderOptions renderOptions;
    addRenderCommand(app, renderOptions);
    addSettingsCommands(app);

    try {
        app.parse(argc, argv);
        if (app.get_subcommands().empty()) {
            std::cout << app.help();
        }
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e);  // --help
        }
        std::cerr << "orvane: " << e.what() << " (see orvane --help)\n";
        return kExitUsage;
    } catch (const CliError& e) {
        std::cerr << "orvane: " << e.what() << "\n";
        return e.code();
    } catch (const std::exception& e) {
        std::cerr << "orvane: " << e.what() << "\n";
        return kExitRender;
    }
    return kExitOk;
}
