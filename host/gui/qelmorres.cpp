// qelmorres: string catalogues. The host has none of its own: an embedder registers each one by
// name (registerCatalog); each load hands out a private copy of its strings, so texts stay valid
// until that copy is freed, whatever is registered later.
#include "host/qelmorres.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/entry.hpp"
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
        return core::serviceCall(
            "resLoadStrings", [&] { return gui::quoted(name); },
            [&](core::ServiceCall& call) {
                std::optional<CatalogStrings> strings;
                if (!call.faulted() && name != nullptr) {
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
                call.result([&] { return gui::pointerText(catalog); });
                return catalog;
            });
    } catch (...) {
        // A catalogue made before the failure is returned rather than lost.
        return catalog;
    }
}

// Neither fails on an armed fault: it is used up and the call goes on.
extern "C" const char* resGetString(ResCatalog* catalog, uint32_t id)
{
    static const char empty[] = "";
    return core::hostEntry(
        "resGetString", static_cast<const char*>(empty),
        [&] { return gui::pointerText(catalog) + ", " + std::to_string(id); },
        [&](core::ServiceCall& call) {
            const char* text = empty;
            if (catalog == nullptr || !isLiveHandle("catalog", catalog)) {
                reportMisuse("resGetString: catalogue " + gui::pointerText(catalog) +
                             " is not loaded");
            } else {
                const auto it = catalog->strings.find(id);
                if (it != catalog->strings.end()) {
                    text = it->second.c_str();
                }
            }
            call.result([&] { return std::string("\"") + text + "\""; });
            return text;
        });
}

extern "C" void resFreeStrings(ResCatalog* catalog)
{
    core::hostEntry(
        "resFreeStrings", [&] { return gui::pointerText(catalog); },
        [&](core::ServiceCall& call) {
            call.recordNow();  // recorded before the catalogue is checked and freed
            if (catalog == nullptr) {
                reportMisuse("resFreeStrings: null catalogue");
                return;
            }
            if (untrackHandle("catalog", catalog, "resFreeStrings")) {
                delete catalog;
            }
        });
}
