/*
 * Loads the operator module and prints its descriptor as text, for the info subcommand and for
 * --version. printDescriptor() writes the fixed fields, then one row per tag, with the name from
 * tagName() and the value from describeValue(). Some tag values are addresses that get read
 * through, so the module object is held until the printing is done.
 */
#include "orvane/info_cmd.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "host/operator.h"
#include "orvane/exit_codes.hpp"
#include "orvane/module_path.hpp"
#include "orvane/options.hpp"

namespace orvane::cli {

namespace {

struct TagName {
    uintptr_t tag;
    const char* name;
};
// A tag not listed here still gets its row, with an empty name; OPE_RECORD_04 and OPE_RECORD_05
// are such tags, though describeValue() decodes their records.
constexpr TagName kTagNames[] = {
    {OPE_ENTRY, "OPE_ENTRY"},
    {OPE_SETTINGS, "OPE_SETTINGS"},
    {OPE_VERSION, "OPE_VERSION"},
    {OPE_WORKSIZE, "OPE_WORKSIZE"},
    {OPE_TIMING, "(animation timing record)"},
};

const char* tagName(uintptr_t tag)
{
    for (const TagName& known : kTagNames) {
        if (known.tag == tag) {
            return known.name;
        }
    }
    return "";
}

// `digits` is a minimum, padded with zeros and not counting the prefix: 0x1F gives "0x1F" with 0
// and "0x0000001F" with 8.
std::string hex(uintptr_t value, int digits = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// The value column: addresses of records of known shape are shown with their words.
std::string describeValue(const host::OperatorDescriptor& d, const OpTag& pair)
{
    const uintptr_t v = pair.value;
    // Zero is handled first because the record branches below read memory at the value.
    if (v == 0) {
        return "0";
    }
    if (pair.tag == OPE_ENTRY) {
        return hex(v) + " (entry function)";
    }
    if (pair.tag == OPE_SETTINGS && d.settings != nullptr) {
        return hex(v) + " (block: data " + hex(reinterpret_cast<uintptr_t>(d.settings->data)) +
               ", size " + std::to_string(d.settings->size) + ", reserved " +
               std::to_string(d.settings->reserved) + ")";
    }
    if (pair.tag == OPE_VERSION) {
        return hex(v) + " \"" + d.version + "\"";
    }
    if (pair.tag == OPE_RECORD_04 || pair.tag == OPE_RECORD_05 || pair.tag == OPE_TIMING) {
        // The three leading words are shared by both record shapes; the timing record adds one.
        OpeHostRecord head{};
        // Copied rather than read through a cast pointer, so the record's address needs no
        // particular alignment.
        std::memcpy(&head, reinterpret_cast<const void*>(v), sizeof head);
        std::string text = hex(v) + " (record: u16 " + std::to_string(head.hostA) + ", u16 " +
                           std::to_string(head.hostB) + ", u32 " + std::to_string(head.hostC);
        if (pair.tag == OPE_TIMING) {
            OpeTimingRecord record{};
            std::memcpy(&record, reinterpret_cast<const void*>(v), sizeof record);
            text += ", u32 " + std::to_string(record.timing) +
                    (record.timing == OPE_TIMING_SPREAD ? " = animation spread over the transition"
                                                        : " = one animation frame per video frame");
        }
        return text + ")";
    }
    // Other values print in decimal, as does OPE_SETTINGS when the descriptor has no settings
    // block.
    return std::to_string(v);
}

}  // namespace

void printDescriptor(const host::OperatorModule& module, std::ostream& out)
{
    const host::OperatorDescriptor& d = module.descriptor();
    out << "module         " << module.path() << "\n";
    out << "entry          " << hex(reinterpret_cast<uintptr_t>(d.entry)) << "\n";
    out << "version        " << (d.version.empty() ? "(none)" : d.version) << "\n";
    out << "settings size  " << d.settingsSize << " bytes\n";
    out << "work size      " << d.workSize << " bytes\n";
    out << "tags           " << d.tags.size() << " before the end tag\n\n";
    // Holds only the fixed columns, 46 characters with an 8-digit tag; the value is streamed
    // separately, so its length is not limited by this buffer.
    char line[96];
    std::snprintf(line, sizeof line, "  %-3s %-10s  %-26s  %s\n", "#", "tag", "name", "value");
    out << line;
    for (size_t i = 0; i < d.tags.size(); ++i) {
        const OpTag& pair = d.tags[i];
        std::snprintf(line, sizeof line, "  %-3zu %-10s  %-26s  ", i + 1, hex(pair.tag, 8).c_str(),
                      tagName(pair.tag));
        out << line << describeValue(d, pair) << "\n";
    }
}

std::string versionText()
{
    const std::string first = std::string("orvane ") + ORVANE_VERSION + "\n";
    std::unique_ptr<host::OperatorModule> module;
    try {
        module = loadModule("");
    } catch (const CliError&) {
        // The exception discards the return value, so the first line is printed here, and flushed
        // to come out before the caller reports the error.
        std::cout << first << std::flush;
        throw;
    }
    const std::string& version = module->descriptor().version;
    // There is no final newline because CLI11 adds one when it prints the version.
    return first + "operator module " + (version.empty() ? "(no version string)" : version) + " (" +
           module->path() + ")";
}

void addInfoCommand(CLI::App& app, std::string& modulePath)
{
    CLI::App* info = app.add_subcommand("info", "Load the operator module and print its descriptor");
    addOption(*info, OptionId::Module, &modulePath);
    // The path is captured by reference since parsing fills it in after this call; the string must
    // therefore outlive the parse.
    info->callback([&modulePath]() {
        const auto module = loadModule(modulePath);
        printDescriptor(*module, std::cout);
    });
}

}  // namespace orvane::cli
