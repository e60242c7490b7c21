// qelmorres: string catalogues. The host has one catalogue, "halcyone"; each load hands out
// a private copy of its strings, so texts stay valid until that copy is freed.
#include "host/qelmorres.h"

#include <cstring>
#include <map>
#include <string>

#include "gui/gui_internal.hpp"

struct ResCatalog {
    std::map<uint32_t, std::string> strings;
};

namespace orvane::host {
namespace {

const std::map<uint32_t, std::string>& builtInHalcyone()
{
    static const std::map<uint32_t, std::string> strings = {
        {110, "Transition settings"},
        {111, ""},
        {112, ""},
        {113, ""},
        {114, ""},
        {115, ""},
        {116, ""},
        {117, ""},
        {118, ""},
        {119, ""},
        {120, "Mode"},
        {121, "How the outgoing clip gives way to the incoming one"},
        {122, "Crossfade"},
        {123, "Blend the two clips evenly"},
        {124, "Mask wipe"},
        {125, "Wipe through a grey mask with a soft edge"},
        {126, "Choose mask\xE2\x80\xA6"},
        {127, "Pick the grey image that shapes the wipe"},
        {128, "Softness"},
    };
    return strings;
}

}  // namespace

std::string catalogString(const std::string& catalogue, uint32_t id)
{
    if (catalogue != "halcyone") {
        return {};
    }
    const auto& strings = builtInHalcyone();
    const auto it = strings.find(id);
    return it == strings.end() ? std::string() : it->second;
}

void setCatalogString(uint32_t id, std::string text)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    s.catalogOverrides[id] = std::move(text);
}

}  // namespace orvane::host

using namespace orvane::host;

extern "C" ResCatalog* resLoadStrings(const char* name)
{
    ResCatalog* catalog = nullptr;
    try {
        const std::string shown = name ? std::string("\"") + name + "\"" : "null";
        if (!injectFault("resLoadStrings") && name != nullptr &&
            std::strcmp(name, "halcyone") == 0) {
            catalog = new ResCatalog;
            catalog->strings = builtInHalcyone();
            gui::State& s = gui::state();
            {
                std::lock_guard lock(s.mutex);
                for (const auto& [id, text] : s.catalogOverrides) {
                    catalog->strings[id] = text;
                }
            }
            trackHandle("catalog", catalog);
        }
        recordCall("resLoadStrings", shown, gui::pointerText(catalog));
    } catch (...) {
    }
    return catalog;
}

extern "C" const char* resGetString(ResCatalog* catalog, uint32_t id)
{
    static const char empty[] = "";
    try {
        injectFault("resGetString");
        const char* text = empty;
        if (catalog == nullptr || !isLiveHandle("catalog", catalog)) {
            reportMisuse("resGetString: catalogue " + gui::pointerText(catalog) + " is not loaded");
        } else {
            const auto it = catalog->strings.find(id);
            if (it != catalog->strings.end()) {
                text = it->second.c_str();
            }
        }
        recordCall("resGetString", gui::pointerText(catalog) + ", " + std::to_string(id),
                   std::string("\"") + text + "\"");
        return text;
    } catch (...) {
        return empty;
    }
}

extern "C" void resFreeStrings(ResCatalog* catalog)
{
    try {
        injectFault("resFreeStrings");
        recordCall("resFreeStrings", gui::pointerText(catalog), "");
        if (catalog == nullptr) {
            reportMisuse("resFreeStrings: null catalogue");
            return;
        }
        if (untrackHandle("catalog", catalog, "resFreeStrings")) {
            delete catalog;
        }
    } catch (...) {
    }
}
