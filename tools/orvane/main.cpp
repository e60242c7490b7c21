// orvane: the command-line host. Loads the operator module like any host (dlopen or
// LoadLibraryExW, and GetOperatorInfo), prints its descriptor, and renders transitions into
// video files.
#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "orvanehost/control.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/info_cmd.hpp"
#include "orvane/platform.hpp"
#include "orvane/pool_cmd.hpp"
#include "orvane/render_cmd.hpp"
#include "orvane/settings_cmd.hpp"

namespace {

// A render wants OpenMP's workers to sleep as soon as a parallel loop is done rather than spin
// for a while: between the render's loops the clip decoders and the encoder run on their own
// threads, and spinning workers take the cores they need (measured: the default render takes
// about half the time with sleeping workers). libgomp reads the setting once, when it is
// loaded, before main, so the program starts itself again with it. A setting the user made,
// or a failed start, leaves everything as it is. On POSIX systems the program `orvane` is a
// small launcher that makes the setting before it starts this one (launcher/launcher.cpp): the
// restart is then only for orvane-cli started alone.
// On Windows a program cannot replace itself (exec starts another process), so the setting is
// left to the user there.
void restartWithSleepingOpenMpWorkers([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
{
#ifndef _WIN32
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

// The command line run; its exit code.
static int run(int argc, char** argv)
{
    using namespace orvane::cli;
    // UTF-8 arguments (on Windows read from the wide command line, so that any name comes
    // through) and UTF-8 console output.
    std::vector<std::string> arguments = platform::utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();
    platform::useUtf8Console();
    // The call record and the 0xCD fill of new pixel memory are for tests; a render keeps
    // neither (the record would grow with every field).
    orvane::host::setCallRecording(false);
    orvane::host::setFillNewImages(false);
    CLI::App app{"orvane: renders video transitions through the operator module"};
    app.footer(exitCodeHelp());
    app.require_subcommand(0, 1);

    // Like --help, --version answers at once: no subcommand given beside it runs.
    app.set_version_flag("--version", versionText, "Print the version of orvane and of its operator module, then exit");
    std::string infoModule;
    addInfoCommand(app, infoModule);
    RenderOptions renderOptions;
    addRenderCommand(app, renderOptions);
    addSettingsCommands(app);
    addPoolCommands(app);

    try {
        app.parse(argc, argv);
        if (app.get_subcommands().empty()) {
            std::cout << app.help();
        }
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e);  // --help, --version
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

int main(int argc, char** argv)
{
    restartWithSleepingOpenMpWorkers(argc, argv);
    const int code = run(argc, argv);
    std::cout.flush();
    std::cerr.flush();
    return orvane::cli::platform::endProcess(code);
}
