// txlib, chooser half: media chooser requests. The scripted front end answers from the queue
// of answers a test set up; the terminal front end lets the user pick from the pool.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "core/entry.hpp"
#include "gui/gui_internal.hpp"
#include "host/txlib.h"
#include "orvanehost/pool.hpp"

// Runs the life of a media chooser request: it is allocated, filled in by setters, run by
// txRequest, read through txGetStatus and txGetPrefs, and freed. A handle is the address of a
// TxRequest in one list, and the services that take one look it up there under the toolkit's
// mutex, so a dead handle becomes a reported misuse. The last part walks the pool folders on disk
// for the media a user could pick.
struct TxRequest {
    orvane::host::ChooserRequestView record;  // what the request was set up with
    // Reset when a run starts and set when it is confirmed, so a cancelled or failed run leaves it
    // empty.
    std::optional<TxPrefs> chosen;            // the confirmed choice of the last run
};

namespace orvane::host {
namespace {

// Every request allocated since the last reset, in order; freed ones stay for inspection.
std::vector<std::unique_ptr<TxRequest>>& allRequests()
{
    // Held by unique_ptr so that a request keeps its address, which is the caller's handle, when
    // the vector grows. A freed request still occupies its address, so no new one can take over a
    // stale handle before the next reset.
    static std::vector<std::unique_ptr<TxRequest>> requests;
    return requests;
}

// The request behind a handle if it is live (state locked), else null with a misuse.
TxRequest* liveRequest(TxRequest* request, const char* service)
{
    // Compares addresses and looks inside the list's own entries, so a null or stale pointer from
    // the caller is not dereferenced.
    for (auto& r : allRequests()) {
        if (r.get() == request && !r->record.freed) {
            return r.get();
        }
    }
    reportMisuse(std::string(service) + ": " + gui::pointerText(request) +
                 " is not a live chooser request");
    return nullptr;
}

}  // namespace

// Destroys the freed requests and keeps the order of the rest. It takes no lock itself, so other
// threads must be kept off the list while it runs.
void resetChooserRecords()
{
    auto& requests = allRequests();
    // Live requests stay (the fixture reports them as leaked); freed ones are forgotten.
    requests.erase(std::remove_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r->record.freed; }),
                   requests.end());
}

// Copies the records under the lock, freed requests included. The confirmed choice sits outside
// the record and is not in the copy.
std::vector<ChooserRequestView> chooserRequests()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    std::vector<ChooserRequestView> views;
    for (const auto& r : allRequests()) {
        views.push_back(r->record);
    }
    return views;
}

}  // namespace orvane::host

using namespace orvane::host;

// Gives null for an armed fault and for a kind other than 0 or 2; kind 1, for example, yields null
// without a misuse.
extern "C" TxRequest* txAllocRequest(int32_t kind)
{
    return core::hostEntry(
        "txAllocRequest", static_cast<TxRequest*>(nullptr), [&] { return std::to_string(kind); },
        [&](core::ServiceCall& call) {
            TxRequest* result = nullptr;
            if (!call.faulted() && (kind == 0 || kind == 2)) {
                gui::State& s = gui::state();
                std::lock_guard lock(s.mutex);
                auto request = std::make_unique<TxRequest>();
                request->record.handle = request.get();
                request->record.kind = kind;
                // The address is taken before the move below empties the local pointer; moving a
                // unique_ptr does not move the request.
                result = request.get();
                allRequests().push_back(std::move(request));
                trackHandle("request", result);
            }
            call.result([&] { return gui::pointerText(result); });
            return result;
        });
}

// The setters record their call before they look at the request; they have no failure result,
// so an armed fault is used up and the setting made.
extern "C" void txSetTypes(TxRequest* request, uint32_t types)
{
    core::hostEntry(
        "txSetTypes", [&] { return gui::pointerText(request) + ", " + std::to_string(types); },
        [&](core::ServiceCall& call) {
            call.recordNow();
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            if (TxRequest* r = liveRequest(request, "txSetTypes")) {
                r->record.types = types;
            }
        });
}

extern "C" void txSetPrefs(TxRequest* request, const TxPrefs* prefs)
{
    core::hostEntry(
        "txSetPrefs", [&] { return gui::pointerText(request) + ", " + gui::pointerText(prefs); },
        [&](core::ServiceCall& call) {
            call.recordNow();
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            if (TxRequest* r = liveRequest(request, "txSetPrefs")) {
                if (prefs == nullptr) {
                    reportMisuse("txSetPrefs: null reference");
                } else {
                    // The preferences are copied, so the caller may change or release its own
                    // afterwards.
                    r->record.prefs = *prefs;
                }
            }
        });
}

extern "C" void txSetTitleType(TxRequest* request, const char* title, uint32_t flags)
{
    core::hostEntry(
        "txSetTitleType",
        [&] {
            return gui::pointerText(request) + ", " + gui::quoted(title) + ", " +
                   std::to_string(flags);
        },
        [&](core::ServiceCall& call) {
            call.recordNow();
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            if (TxRequest* r = liveRequest(request, "txSetTitleType")) {
                // A null title is replaced first, because a string cannot be built from a null
                // pointer.
                r->record.title = title ? title : "";
                r->record.titleFlags = flags;
            }
        });
}

extern "C" void txAddOptions(TxRequest* request, uint32_t options)
{
    core::hostEntry(
        "txAddOptions", [&] { return gui::pointerText(request) + ", " + std::to_string(options); },
        [&](core::ServiceCall& call) {
            call.recordNow();
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            if (TxRequest* r = liveRequest(request, "txAddOptions")) {
                // Options add up over calls: 1 and then 4 leave 5. The first call starts from 0.
                r->record.options = r->record.options.value_or(0) | options;
            }
        });
}

extern "C" void txSetAppProdNum(TxRequest* request, uint32_t product, uint32_t flags)
{
    core::hostEntry(
        "txSetAppProdNum",
        [&] {
            return gui::pointerText(request) + ", " + std::to_string(product) + ", " +
                   std::to_string(flags);
        },
        [&](core::ServiceCall& call) {
            call.recordNow();
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            if (TxRequest* r = liveRequest(request, "txSetAppProdNum")) {
                r->record.product = product;
                r->record.productFlags = flags;
            }
        });
}

// Returns 0 when the chooser ran to an end and -1 for an armed fault, a dead handle or a chooser
// that failed. The status tells the two ends apart: a confirmed answer gives result 0 and status
// 1, a cancelled one 0 and 0.
extern "C" int32_t txRequest(TxRequest* request, uint32_t flags)
{
    return core::hostEntry(
        "txRequest", int32_t{-1},
        [&] { return gui::pointerText(request) + ", " + std::to_string(flags); },
        [&](core::ServiceCall& call) {
            int32_t result = -1;
            gui::State& s = gui::state();
            // A faulted run skips the whole block, so the run count, status and choice of the last
            // run stay as they were.
            if (!call.faulted()) {
                std::unique_lock lock(s.mutex);
                if (TxRequest* r = liveRequest(request, "txRequest")) {
                    // Counted before the outcome is known, so cancelled and failed runs count too.
                    // The old status and choice are cleared as well, or txGetPrefs could hand out
                    // an earlier run's choice after a cancelled one.
                    ++r->record.runs;
                    r->record.runFlags = flags;
                    r->record.status = 0;
                    r->chosen.reset();
                    if (s.frontEnd == FrontEnd::Scripted) {
                        // Ends like a cancelled run, with result 0 and status 0, and adds a misuse
                        // so that the missing answer shows.
                        if (s.chooserAnswers.empty()) {
                            reportMisuse("txRequest: no chooser answer was scripted; cancelling");
                            result = 0;
                        } else {
                            const ChooserAnswer answer = s.chooserAnswers.front();
                            s.chooserAnswers.pop_front();
                            if (answer.kind != ChooserAnswer::Kind::Fail) {
                                result = 0;
                            }
                            if (answer.kind == ChooserAnswer::Kind::Confirm) {
                                r->record.status = 1;
                                r->chosen = answer.prefs;
                            }
                        }
                    } else {
                        // The chooser waits for the user without the lock, so other threads
                        // can post to queues meanwhile; the request is looked up again
                        // afterwards.
                        const int32_t kind = r->record.kind;
                        // Copies made under the lock: another thread may change or free the
                        // request while the user is choosing.
                        const auto current = r->record.prefs;
                        const std::string title = r->record.title.value_or("");
                        bool failed = false;
                        lock.unlock();
                        const auto chosen = gui::terminalChoose(kind, current, title, &failed);
                        lock.lock();
                        // A request freed meanwhile gives null and a misuse here; the user's
                        // choice is dropped and the result stays -1.
                        r = liveRequest(request, "txRequest");
                        if (r != nullptr && !failed) {
                            result = 0;
                            if (chosen) {
                                r->record.status = 1;
                                r->chosen = chosen;
                            }
                        }
                    }
                }
            }
            call.result([&] { return std::to_string(result); });
            return result;
        });
}

// Gives 1 after a confirmed run and 0 after a cancelled or failed one. A dead handle gives 0 as
// well, with a misuse.
extern "C" int32_t txGetStatus(TxRequest* request)
{
    return core::hostEntry(
        "txGetStatus", int32_t{0}, [&] { return gui::pointerText(request); },
        [&](core::ServiceCall& call) {
            // No failure result either: an armed fault is used up and the status read.
            int32_t status = 0;
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            if (TxRequest* r = liveRequest(request, "txGetStatus")) {
                status = r->record.status;
            }
            call.result([&] { return std::to_string(status); });
            return status;
        });
}

// Copies the first size bytes of the confirmed choice; a smaller size gives a prefix and leaves
// the rest of the caller's buffer alone. Without a confirmed choice, with a null buffer, or with a
// size of 0 or above the structure's, it returns -1 and writes nothing.
extern "C" int32_t txGetPrefs(TxRequest* request, TxPrefs* prefs, uint32_t size)
{
    return core::hostEntry(
        "txGetPrefs", int32_t{-1},
        [&] {
            return gui::pointerText(request) + ", " + gui::pointerText(prefs) + ", " +
                   std::to_string(size);
        },
        [&](core::ServiceCall& call) {
            int32_t result = -1;
            if (!call.faulted()) {
                gui::State& s = gui::state();
                std::lock_guard lock(s.mutex);
                TxRequest* r = liveRequest(request, "txGetPrefs");
                if (r != nullptr && prefs != nullptr && size >= 1 && size <= sizeof(TxPrefs) &&
                    r->chosen) {
                    std::memcpy(prefs->bytes, r->chosen->bytes, size);
                    result = 0;
                }
            }
            call.result([&] { return std::to_string(result); });
            return result;
        });
}

extern "C" void txFreeRequest(TxRequest* request)
{
    core::hostEntry(
        "txFreeRequest", [&] { return gui::pointerText(request); },
        [&](core::ServiceCall& call) {
            call.recordNow();  // recorded before the request is checked and freed
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            if (TxRequest* r = liveRequest(request, "txFreeRequest")) {
                untrackHandle("request", r, "txFreeRequest");
                // The object stays in the list until resetChooserRecords. Freeing it again finds
                // no live request and becomes a misuse, not a double delete.
                r->record.freed = true;
            }
        });
}

namespace orvane::host::gui {
namespace {

namespace fs = std::filesystem;

// Goes by the last extension in lower case, so "Shot.v2.MOV" counts as a clip; the contents are
// not opened. A name without an extension is in neither set.
bool isMediaFile(const fs::path& p, bool clips)
{
    std::string ext = p.extension().string();
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::set<std::string> stills = {".png", ".tif", ".tiff", ".jpg", ".jpeg",
                                                 ".bmp", ".exr", ".dpx", ".tga"};
    static const std::set<std::string> movies = {".mp4", ".mov", ".mkv", ".avi", ".webm",
                                                 ".mxf", ".gif", ".nut"};
    return clips ? movies.count(ext) != 0 : stills.count(ext) != 0;
}

}  // namespace

// With the pool root at /data, the file /data/imagepool/a/b.png is listed as /imagepool/a/b.png. A
// missing folder gives an empty list, and an error that stops the walk keeps what was found so
// far.
std::vector<std::string> poolListing(bool clips)
{
    std::vector<std::string> out;
    const fs::path root = poolRoot();
    const fs::path top = root / (clips ? "animpool" : "imagepool");
    std::error_code ec;
    // The walk neither starts at nor enters a link, and lists no file that is one: the pool
    // would refuse to open what lies behind it.
    if (!fs::is_directory(fs::symlink_status(top, ec))) {
        return out;
    }
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A separate error code, so that trouble with one entry skips that entry and does not end
        // the walk, which stops on ec.
        std::error_code typeError;
        // Tested before is_regular_file, which follows a link and would accept one that points to
        // a file.
        if (it->is_symlink(typeError) || typeError) {
            continue;
        }
        if (it->is_regular_file(typeError) && isMediaFile(it->path(), clips)) {
            const fs::path rel = fs::relative(it->path(), root, typeError);
            if (!typeError) {
                out.push_back("/" + rel.generic_string());
            }
        }
    }
    // Directory order is unspecified, so sorting makes the listing the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace orvane::host::gui

namespace orvane::host {

std::vector<std::string> listPoolMedia(bool clips)
{
    return gui::poolListing(clips);
}

}  // namespace orvane::host
