// orvane: the command-line host. Loads the operator module like any host (dlopen and
// GetOperatorInfo), prints its descriptor, and renders transitions into video files.
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "host/control.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/info_cmd.hpp"
#include "orvane/render_cmd.hpp"
#include "orvane/settings_cmd.hpp"

int main(int argc, char** argv)
{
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
