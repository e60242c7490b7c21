// The scripted front end: the steps a test or a script queues, run at each cgMsgQReceive2 that
// finds its queue empty, the tree recorded at every receive, and the grace given to other
// threads' posts once the script is exhausted.
#include <optional>
#include <string>

#include "gui/gui_internal.hpp"

namespace orvane::host {
namespace gui {

// Takes no lock, so the caller must hold the state mutex. Each call adds one entry, an empty one
// when no requester is open.
void recordReceiveSnapshotLocked()
{
    State& s = state();
    std::vector<RequesterView> all;
    for (const auto& each : s.requesters) {
        all.push_back(viewOf(*each));
    }
    s.snapshots.push_back(std::move(all));
}

// Runs steps until one yields a message, which is delivered to the queue. Steps that yield nothing
// are used up: with nothing, nothing, message, X queued, one call consumes three and leaves X. The
// grace period is returned either way.
int32_t runScript(MsgQueue* queue)
{
    State& s = state();
    for (;;) {
        ScriptStep step;
        RequesterView current;
        {
            std::lock_guard lock(s.mutex);
            if (s.script.empty()) {
                break;
            }
            // The step is taken out under the lock but run after its release, so it may call
            // functions such as scriptStep that lock the same mutex.
            step = std::move(s.script.front());
            s.script.pop_front();
            if (const Requester* r = requesterOfQueue(queue)) {
                current = viewOf(*r);
            }
        }
        if (const auto message = step(current)) {
            deliver(queue, *message);
            break;
        }
    }
    std::lock_guard lock(s.mutex);
    return s.scriptGraceMs;
}

uint32_t awaitPostOrQuit(MsgQueue* queue, CgMessage* buffer, int32_t graceMs)
{
    // Nothing scripted is left: give other threads a moment to post, then end the requester
    // rather than hang the test.
    const uint32_t size = queueReceive(queue, buffer, sizeof *buffer, graceMs);
    // The returned size stays 0 here even though a quit was delivered; the caller has to receive
    // again to get it.
    if (size == 0) {
        reportMisuse("cgMsgQReceive2: the script is exhausted and nothing was posted; "
                     "closing the requester");
        deliver(queue, ScriptedMessage{CG_MSG_QUIT, 0, 0, sizeof(CgMessage)});
    }
    return size;
}

}  // namespace gui

void scriptStep(ScriptStep step)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    s.script.push_back(std::move(step));
}

size_t pendingScriptSteps()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    return s.script.size();
}

namespace {

// Without useValue the message repeats the element's current value and the argument is ignored.
ScriptStep pressKind(ElementKind kind, uint32_t value, bool useValue)
{
    return [kind, value, useValue](const RequesterView& r) -> std::optional<ScriptedMessage> {
        const ElementView* e = r.find(kind);
        if (e == nullptr) {
            reportMisuse("script: the requester has no element of the kind the script names");
            return std::nullopt;
        }
        ScriptedMessage m;
        m.elementId = e->id;
        m.value = useValue ? value : e->value;
        return m;
    };
}

}  // namespace

ScriptStep pressOk()
{
    // The id is read when the step runs, not when it is queued, because each requester gets new
    // ids on creation.
    return [](const RequesterView& r) -> std::optional<ScriptedMessage> {
        return ScriptedMessage{CG_MSG_ELEMENT, r.okId, 0, sizeof(CgMessage)};
    };
}

ScriptStep pressCancel()
{
    return [](const RequesterView& r) -> std::optional<ScriptedMessage> {
        return ScriptedMessage{CG_MSG_ELEMENT, r.cancelId, 0, sizeof(CgMessage)};
    };
}

ScriptStep pressButton()
{
    return pressKind(ElementKind::TextButton, 0, false);
}

ScriptStep moveSlider(uint32_t value)
{
    return pressKind(ElementKind::Slider, value, true);
}

ScriptStep choosePopup(uint32_t value)
{
    return pressKind(ElementKind::Popup, value, true);
}

ScriptStep sendClass(uint16_t msgClass)
{
    return sendMessage(ScriptedMessage{msgClass, 0, 0, sizeof(CgMessage)});
}

ScriptStep sendMessage(ScriptedMessage message)
{
    return [message](const RequesterView&) -> std::optional<ScriptedMessage> { return message; };
}

std::vector<std::vector<RequesterView>> receiveSnapshots()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    return s.snapshots;
}

void setScriptGrace(int milliseconds)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    // A negative wait would make queueReceive block without limit, so it is raised to 0.
    s.scriptGraceMs = std::max(0, milliseconds);
}

}  // namespace orvane::host
