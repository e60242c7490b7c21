#include "orvane/info_cmd.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "orvane/exit_codes.hpp"
#include "orvane/module_path.hpp"
#include "orvane/options.hpp"

namespace orvane::cli {

namespace {

constexpr uintptr_t kTagRecord04 = 0x4F504504u;
constexpr uintptr_t kTagRecord05 = 0x4F504505u;
constexpr uintptr_t kTagTiming = 0x4F504506u;

struct TagName {
    uintptr_t tag;
    const char* name;
};
constexpr TagName kTagNames[] = {
    {host::kTagEntry, "OPE_ENTRY"},
    {host::kTagSettings, "OPE_SETTINGS"},
    {host::kTagVersion, "OPE_VERSION"},
    {host::kTagWorkSize, "OPE_WORKSIZE"},
    {kTagTiming, "(animation timing record)"},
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
    if (v == 0) {
        return "0";
    }
    if (pair.tag == host::kTagEntry) {
        return hex(v) + " (entry function)";
    }
    if (pair.tag == host::kTagSettings && d.settings != nullptr) {
        return hex(v) + " (block: data " + hex(reinterpret_cast<uintptr_t>(d.settings->data)) +
               ", size " + std::to_string(d.settings->size) + ", reserved " +
               std::to_string(d.settings->reserved) + ")";
    }
    if (pair.tag == host::kTagVersion) {
        return hex(v) + " \"" + d.version + "\"";
    }
    if (pair.tag == kTagRecord04 || pair.tag == kTagRecord05 || pair.tag == kTagTiming) {
        uint16_t a = 0;
        uint16_t b = 0;
        uint32_t c = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(v);
        std::memcpy(&a, bytes, 2);
        std::memcpy(&b, bytes + 2, 2);
        std::memcpy(&c, bytes + 4, 4);
        std::string text = hex(v) + " (record: u16 " + std::to_string(a) + ", u16 " +
                           std::to_string(b) + ", u32 " + std::to_string(c);
        if (pair.tag == kTagTiming) {
            uint32_t timing = 0;
            std::memcpy(&timing, bytes + 8, 4);
            text += ", u32 " + std::to_string(timing) +
                    (timing == 0 ? " = animation spread over the transition"
                                 : " = one animation frame per video frame");
        }
        return text + ")";
    }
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

void addInfoCommand(CLI::App& app, std::string& modulePath)
{
    CLI::App* info = app.add_subcommand("info", "Load the operator module and print its descriptor");
    addOption(*info, OptionId::Module, &modulePath);
    info->callback([&modulePath]() {
        const auto module = loadModule(modulePath);
        printDescriptor(*module, std::cout);
    });
}

}  // namespace orvane::cli
