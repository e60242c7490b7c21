// The settings subcommands. The dialog and the chooser run in the module (command 4) on the
// record of the settings file; the host's terminal front end draws them. The file is written
// back, atomically, only when the record changed.
#include "orvane/paths.hpp"
#include "orvane/settings_cmd.hpp"

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "orvanehost/control.hpp"
#include "orvanehost/toolkit.hpp"
#include "orvanehost/pool.hpp"
#include "orvanehost/operator_module.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/module_path.hpp"
#include "orvane/options.hpp"
#include "orvane/pool_media.hpp"
#include "orvane/settings_record.hpp"

namespace orvane::cli {
namespace {

struct SettingsOptions {
    std::string settings;
    std::string show;
    std::string save;
    std::string mode;
    std::optional<int64_t> softness;
    std::string mask;
    std::string anim;
    std::string module;
    std::string pool;
};

SettingsRecord readOrThrow(const std::string& file)
{
    std::string error;
    auto record = readSettingsFile(pathOf(file), error);
    if (!record) {
        throw CliError(kExitInput, error);
    }
    return *record;
}

// The record to start from: the file's, or the operator's defaults (command 4 with a
// sub-command that shows nothing initialises a fresh record).
SettingsRecord startingRecord(const std::string& file, const host::OperatorModule& module)
{
    if (!file.empty()) {
        return readOrThrow(file);
    }
    SettingsRecord record;
    host::OperatorSession session(module, record.data(), 1);
    session.settingsUi(2);
    if (!record.initialised()) {
        throw CliError(kExitModule, module.path() + ": the operator did not initialise the settings record");
    }
    return record;
}

void printCapturedLogs()
{
    for (const host::LogRecord& r : host::logRecords()) {
        std::cerr << "orvane: log: level " << r.level << " " << r.source << " @" << r.location
                  << "\n";
    }
    host::clearLogs();
}

// Runs command 4 with the sub-command in the terminal; writes the file back when the record
// changed.
void runInteractive(const SettingsOptions& o, uint16_t subCommand)
{
    host::resetHost();
    host::setLogSink(host::LogSink::Capture);
    const auto module = loadCheckedModule(o.module);
    usePoolRoot(poolRootFor(o.pool));
    SettingsRecord record = startingRecord(o.settings, *module);
    const SettingsRecord before = record;

    host::setFrontEnd(host::FrontEnd::Terminal);
    {
        host::OperatorSession session(*module, record.data(), 1);
        session.settingsUi(subCommand);
    }
    host::setFrontEnd(host::FrontEnd::Scripted);
    printCapturedLogs();

    const std::string problem = host::terminalError();
    if (!problem.empty()) {
        const bool interrupted = problem.find("interrupt") != std::string::npos;
        throw CliError(interrupted ? kExitInterrupted : kExitUsage,
                       problem + (o.settings.empty() ? "" : "; " + o.settings + " left as it was"));
    }
    if (record.bytes == before.bytes) {
        std::cout << "no change" << (o.settings.empty() ? "" : "; " + o.settings + " left as it was")
                  << "\n";
        return;
    }
    if (o.settings.empty()) {
        std::cout << describeRecord(record) << "(not saved: give --settings FILE to keep it)\n";
        return;
    }
    std::string error;
    if (!writeSettingsFile(pathOf(o.settings), record, error)) {
        throw CliError(kExitOutput, error);
    }
    std::cout << "saved " << o.settings << "\n" << describeRecord(record);
}

// The pool path a settings record stores for --mask or --anim: a pool path or a pool medium's
// short name, resolved as render resolves it. A file outside the pool cannot be stored (the
// record names media by pool path only) and is refused.
std::string storablePoolPath(const std::string& given, PoolKind kind, const std::string& option)
{
    // A pool path the record cannot hold (too long) is bad usage, whether or not it resolves.
    if (given.rfind("/imagepool/", 0) == 0 || given.rfind("/animpool/", 0) == 0) {
        SettingsRecord scratch;
        std::string error;
        if (!(kind == PoolKind::Masks ? setMaskPath(scratch, given, error) : setAnimPath(scratch, given, error))) {
            throw CliError(kExitUsage, error);
        }
    }
    const std::string resolved = resolvePoolMedium(given, kind, option);
    if (resolved.rfind("/imagepool/", 0) != 0 && resolved.rfind("/animpool/", 0) != 0) {
        throw CliError(kExitInput, option + " " + given + ": a settings record names its media by pool path, and this file is not one; "
                                       "give the pool path or name of a medium under " + utf8Of(host::poolRoot()) +
                                       " (for a single render, render " + option + " takes the file itself)");
    }
    return resolved;
}

void runSettings(const SettingsOptions& o)
{
    if (!o.show.empty()) {
        const SettingsRecord record = readOrThrow(o.show);
        std::cout << o.show << "\n" << describeRecord(record);
        return;
    }
    const bool edits = !o.mode.empty() || o.softness || !o.mask.empty() || !o.anim.empty();
    if (o.save.empty()) {
        if (edits) {
            throw CliError(kExitUsage, "--mode, --softness, --mask and --anim need --save FILE");
        }
        runInteractive(o, 0);
        return;
    }
    host::resetHost();
    host::setLogSink(host::LogSink::Capture);
    std::unique_ptr<host::OperatorModule> module;
    SettingsRecord record;
    if (!o.settings.empty()) {
        record = readOrThrow(o.settings);
    } else {
        module = loadCheckedModule(o.module);
        record = startingRecord("", *module);
    }
    std::string error;
    if ((!o.mode.empty() && !setMode(record, o.mode, error)) || (o.softness && !setSoftness(record, *o.softness, error))) {
        throw CliError(kExitUsage, error);
    }
    usePoolRoot(poolRootFor(o.pool));
    const std::string mask = o.mask.empty() ? std::string() : storablePoolPath(o.mask, PoolKind::Masks, "--mask");
    const std::string anim = o.anim.empty() ? o.anim
                             : lowerAscii(o.anim) == "none" ? std::string("none")
                                                            : storablePoolPath(o.anim, PoolKind::Anims, "--anim");
    if ((!mask.empty() && !setMaskPath(record, mask, error)) || (!anim.empty() && !setAnimPath(record, anim, error))) {
        throw CliError(kExitUsage, error);
    }
    // A record the operator cannot render is not saved (the one read from --settings, with
    // values no edit here changed).
    if (const auto problem = recordProblem(record)) {
        throw CliError(kExitInput, (o.settings.empty() ? std::string("settings record") : o.settings) + ": " + *problem +
                                       "; " + o.save + " not saved");
    }
    // Nor one whose media render would refuse (the stored ones included): the mask of a wipe and
    // the animation must be in the pool.
    try {
        if (record.mode() == 1) {
            checkPoolReference(record.maskPrefs(), "mask");
        }
        checkPoolReference(record.animPrefs(), "animation");
    } catch (const CliError& e) {
        throw CliError(e.code(), std::string(e.what()) + "; " + o.save + " not saved");
    }
    if (!writeSettingsFile(pathOf(o.save), record, error)) {
        throw CliError(kExitOutput, error);
    }
    std::cout << "saved " << o.save << "\n" << describeRecord(record);
}

}  // namespace

void addSettingsCommands(CLI::App& app)
{
    auto options = std::make_shared<SettingsOptions>();

    using I = OptionId;
    CLI::App* settings = app.add_subcommand(
        "settings", "Open the operator's settings dialog on a settings file, show a file, or "
                    "write one from options");
    addOption(*settings, I::Settings, &options->settings,
              " to edit in the dialog and save on OK; with --save, the record to start from "
              "(default: the operator's defaults)");
    addOption(*settings, I::Show, &options->show);
    addOption(*settings, I::Save, &options->save);
    addOption(*settings, I::Mode, &options->mode, " (with --save)");
    addOption(*settings, I::Softness, &options->softness, " (with --save)");
    addOption(*settings, I::Mask, &options->mask, " (with --save)");
    addOption(*settings, I::Anim, &options->anim, ", or none (with --save)");
    addOption(*settings, I::Module, &options->module);
    addOption(*settings, I::Pool, &options->pool);
    settings->callback([options]() { runSettings(*options); });

    CLI::App* chooseAnim = app.add_subcommand(
        "choose-anim", "Choose the animation clip of a settings file in the media chooser");
    addOption(*chooseAnim, I::Settings, &options->settings, " whose animation is chosen and saved");
    addOption(*chooseAnim, I::Module, &options->module);
    addOption(*chooseAnim, I::Pool, &options->pool);
    chooseAnim->callback([options]() { runInteractive(*options, 1); });
}

}  // namespace orvane::cli
