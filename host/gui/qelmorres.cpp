// qelmorres: string catalogues. The host has none of its own: an embedder registers each one by
// name (registerCatalog); each load hands out a private copy of its strings, so texts stay valid
// until that copy is freed, whatever is registered later.
#include "host/qelmorres.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gui/gui_internal.hpp"

struct ResCatalog {
    std::map<uint32_t, std::string> strings;
};

namespace orvane::host {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, CatalogStrings, std::less<>> catalogs;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// A copy of the registered catalogue `name`, or nullopt when none is registered under it.
std::optional<CatalogStrings> registeredCatalog(std::string_view name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.catalogs.find(name);
    if (it == r.catalogs.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace

void registerCatalog(const std::string& name, CatalogStrings strings)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.catalogs[name] = std::move(strings);
}

std::string catalogString(const std::string& catalogue, uint32_t id)
{
    const auto strings = registeredCatalog(catalogue);
    if (!strings) {
        return {};
    }
    const auto it = strings->find(id);
    return it == strings->end() ? std::string() : it->second;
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
        std::optional<CatalogStrings> strings;
        if (!injectFault("resLoadStrings") && name != nullptr) {
            strings = registeredCatalog(name);
        }
        if (strings) {
            catalog = new ResCatalog;
            catalog->strings = std::move(*strings);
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
