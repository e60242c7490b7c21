// qelmorreq: requesters, the windows of the retained tree that panels are created in.
#include <algorithm>
#include <memory>
#include <string>

#include "core/entry.hpp"
#include "gui/gui_internal.hpp"
#include "host/qelmorreq.h"

using namespace orvane::host;

// On success fills window, okId and cancelId in the caller's struct and returns 0. An armed fault,
// a null request or a queue that is not live gives -1 and leaves the struct as it was.
extern "C" int32_t creqCreateRequest(CreqRequest* request)
{
    return core::hostEntry(
        "creqCreateRequest", int32_t{-1},
        [&] {
            std::string arguments = gui::pointerText(request);
            if (request != nullptr) {
                arguments += " {" + std::to_string(request->width) + "x" +
                             std::to_string(request->height) + ", queue " +
                             gui::pointerText(request->msgQueue) + ", flags " +
                             std::to_string(request->flags) + ", " +
                             gui::quoted(request->title) + "}";
            }
            return arguments;
        },
        [&](core::ServiceCall& call) {
            int32_t result = -1;
            if (!call.faulted() && request != nullptr && gui::queueIsLive(request->msgQueue)) {
                gui::State& s = gui::state();
                std::lock_guard lock(s.mutex);
                auto requester = std::make_unique<gui::Requester>();
                requester->title = request->title ? request->title : "";
                requester->width = request->width;
                requester->height = request->height;
                requester->flags = request->flags;
                requester->queue = request->msgQueue;
                // OK and Cancel get ids from the same source and are reported like other elements,
                // by elementId in an element message.
                requester->okId = gui::newElementId();
                requester->cancelId = gui::newElementId();
                // The window is the raw address of the object that s.requesters comes to own.
                // Moving the unique_ptr below does not change that address, so it stays valid
                // until creqDeleteRequest erases the entry.
                request->window = requester.get();
                request->okId = requester->okId;
                request->cancelId = requester->cancelId;
                trackHandle("requester", requester.get());
                s.requesters.push_back(std::move(requester));
                // Drops the reason left by an earlier closeWith, so that it is not taken for the
                // new requester's.
                s.terminalError.clear();
                result = 0;
            }
            call.result([&] { return std::to_string(result); });
            return result;
        });
}

extern "C" void creqDeleteRequest(CreqRequest* request)
{
    core::hostEntry(
        "creqDeleteRequest", [&] { return gui::pointerText(request); },
        [&](core::ServiceCall& call) {
            // No failure result: an armed fault is used up, and the call is recorded before the
            // requester is checked and closed.
            call.recordNow();
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            gui::Requester* r = request ? gui::findRequester(request->window) : nullptr;
            if (r == nullptr) {
                reportMisuse("creqDeleteRequest: " + gui::pointerText(request) +
                             " is not an open requester");
                return;
            }
            // The panels' handles are untracked while the requester still exists; the erase below
            // destroys it.
            for (const auto& p : r->panels) {
                gui::untrackTree(*p, "creqDeleteRequest");
            }
            untrackHandle("requester", r, "creqDeleteRequest");
            s.requesters.erase(std::find_if(s.requesters.begin(), s.requesters.end(),
                                            [r](const auto& q) { return q.get() == r; }));
            // Must follow the erase, because the terminal ends its session when it finds the list
            // empty. By now r points to a destroyed object and serves only as a map key. The state
            // mutex is still held, which the callee relies on.
            gui::terminalRequesterClosed(r);
        });
}
