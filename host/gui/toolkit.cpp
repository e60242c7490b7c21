// The dialog toolkit's retained tree (qelmorgui, qelmorreq) and its control API: requesters
// hold panels, panels hold elements and sub-panels; every message a front end produces goes
// through the requester's queue, and cgMsgQReceive2 is where the front end runs.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "gui/gui_internal.hpp"
#include "host/qelmorgui.h"
#include "host/qelmorreq.h"

namespace orvane::host {
namespace gui {
namespace {

// Limits a long to what int16_t holds, so an oversized product saturates instead of wrapping:
// 40000 becomes 32767 and -40000 becomes -32768.
int16_t clamp16(long value)
{
    return static_cast<int16_t>(std::clamp<long>(value, std::numeric_limits<int16_t>::min(),
                                                 std::numeric_limits<int16_t>::max()));
}

// Copies a live panel and everything under it into a plain view by recursion. The views hold
// copies of texts, choices and fills, so a snapshot stays readable after the state mutex is
// released and the panel is removed. `view` must arrive empty, because elements and sub-panels are
// appended to it.
void collect(const Panel& panel, PanelView& view)
{
    // The address serves as an identity only; a view can outlive its panel, so do not dereference
    // it.
    view.handle = &panel;
    view.x = panel.x;
    view.y = panel.y;
    view.width = panel.width;
    view.height = panel.height;
    view.flags = panel.flags;
    view.fills = panel.fills;
    for (const Element& e : panel.elements) {
        ElementView ev;
        ev.id = e.id;
        ev.kind = e.kind;
        ev.x = e.x;
        ev.y = e.y;
        ev.width = e.width;
        ev.height = e.height;
        ev.text = e.text;
        ev.choices = e.choices;
        ev.value = e.value;
        ev.minimum = e.minimum;
        ev.maximum = e.maximum;
        ev.format = e.format;
        ev.flags = e.flags;
        view.elements.push_back(std::move(ev));
    }
    for (const auto& child : panel.children) {
        PanelView cv;
        collect(*child, cv);
        view.panels.push_back(std::move(cv));
    }
}

// Depth-first search that compares addresses and never dereferences `handle`, so a stale or
// foreign pointer simply yields null. If a new panel happens to occupy a removed panel's address,
// the old handle matches the new panel.
Panel* findIn(std::vector<std::unique_ptr<Panel>>& panels, const void* handle)
{
    for (auto& p : panels) {
        if (p.get() == handle) {
            return p.get();
        }
        if (Panel* found = findIn(p->children, handle)) {
            return found;
        }
    }
    return nullptr;
}

// Searches a panel's own elements before its sub-panels. `owner` may be null; it is written only
// on a match and is left untouched when nothing is found. The returned pointer goes into a vector
// of elements, so adding another element to that panel can invalidate it.
Element* findElementIn(std::vector<std::unique_ptr<Panel>>& panels, uint32_t id, Panel** owner)
{
    for (auto& p : panels) {
        for (Element& e : p->elements) {
            if (e.id == id) {
                if (owner) {
                    *owner = p.get();
                }
                return &e;
            }
        }
        if (Element* found = findElementIn(p->children, id, owner)) {
            return found;
        }
    }
    return nullptr;
}

// Drops the tracking record of a whole subtree, sub-panels before the panel itself. It must run
// while the tree still exists, that is, before the erase that destroys it.
void untrackTree(const Panel& panel, std::string_view service)
{
    for (const auto& child : panel.children) {
        untrackTree(*child, service);
    }
    untrackHandle("panel", &panel, service);
}

// Counts panels at every depth: one panel holding two childless sub-panels gives 1 + (1 + 1) = 3.
size_t countPanels(const std::vector<std::unique_ptr<Panel>>& panels)
{
    size_t n = 0;
    for (const auto& p : panels) {
        n += 1 + countPanels(p->children);
    }
    return n;
}

// Flattens the views in the order the searches use: a panel's elements first, then those of its
// sub-panels. It appends, so `out` keeps whatever it already holds.
void findAll(const std::vector<PanelView>& panels, std::vector<ElementView>& out)
{
    for (const PanelView& p : panels) {
        out.insert(out.end(), p.elements.begin(), p.elements.end());
        findAll(p.panels, out);
    }
}

// Keeps a null pointer apart from text in the call record: null prints as the bare word, while the
// string null prints inside quotes. Quotes within the text are not escaped.
std::string quoted(const char* text)
{
    return text ? std::string("\"") + text + "\"" : std::string("null");
}

std::string rectText(int x, int y, int w, int h)
{
    return std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
           std::to_string(h);
}

// The text of a UTF-16 string, for the call record and shown values (BMP only).
std::string utf8(const std::u16string& text)
{
    // Each 16-bit unit is encoded on its own: U+00E9 takes the two-byte branch and gives C3 A9,
    // U+20AC takes the three-byte branch and gives E2 82 AC.
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Exists only to have an address. That address is the monitor handle given to callers, stays the
// same for the whole run, and its contents are never read here.
struct MonitorTag {
    int unused = 0;
};
MonitorTag theMonitor;

}  // namespace

// The one shared state, built on first use. This function takes no lock; callers hold
// `State::mutex` while they read or change the tree, the script or the settings.
State& state()
{
    static State s;
    return s;
}

std::string pointerText(const void* pointer)
{
    if (pointer == nullptr) {
        return "null";
    }
    std::ostringstream out;
    out << pointer;
    return out.str();
}

// Tells whether an address is an open requester by comparing it with those in the list, without
// dereferencing it. Call it with the state mutex held; the result is good only until that
// requester is deleted.
Requester* findRequester(const void* window)
{
    for (auto& r : state().requesters) {
        if (r.get() == window) {
            return r.get();
        }
    }
    return nullptr;
}

// Looks for a live panel across every open requester, at any depth. The entry points use it to
// validate handles, so a removed panel's handle gives null. The caller holds the state mutex and
// must keep it while using the result.
Panel* findPanel(const void* handle)
{
    if (handle == nullptr) {
        return nullptr;
    }
    for (auto& r : state().requesters) {
        if (Panel* p = findIn(r->panels, handle)) {
            return p;
        }
    }
    return nullptr;
}

// Finds the requester a queue serves, or null for a queue that serves none. If two open requesters
// share a queue, the one created first is returned.
const Requester* requesterOfQueue(const MsgQueue* queue)
{
    for (auto& r : state().requesters) {
        if (r->queue == queue) {
            return r.get();
        }
    }
    return nullptr;
}

// Searches all open requesters, since element ids come from one shared counter. The OK and Cancel
// ids are not elements of a panel, so looking them up gives null. Needs the state mutex held.
Element* findElement(uint32_t id, Panel** owner)
{
    for (auto& r : state().requesters) {
        if (Element* e = findElementIn(r->panels, id, owner)) {
            return e;
        }
    }
    return nullptr;
}

// Builds a detached copy of the requester and its panel tree. Take it under the state mutex; after
// that it can be handed to hooks, script steps or the terminal with no lock held.
RequesterView viewOf(const Requester& requester)
{
    RequesterView view;
    view.window = &requester;
    view.title = requester.title;
    view.width = requester.width;
    view.height = requester.height;
    view.flags = requester.flags;
    view.okId = requester.okId;
    view.cancelId = requester.cancelId;
    view.queue = requester.queue;
    for (const auto& p : requester.panels) {
        PanelView pv;
        collect(*p, pv);
        view.panels.push_back(std::move(pv));
    }
    return view;
}

// Hands out the next id and skips 0 when the counter wraps, because the functions that add
// elements return 0 for failure: after 4294967295 comes 1. The counter belongs to the shared
// state, so the caller must hold its mutex.
uint32_t newElementId()
{
    State& s = state();
    const uint32_t id = s.nextElementId++;
    if (s.nextElementId == 0) {
        s.nextElementId = 1;
    }
    return id;
}

// The common way in for scripted, terminal and posted messages. An element message first updates
// the stored value and only then is queued, so a program that receives it and calls
// cgGetElementInfo on a popup already reads the new value. The result is that of queuePost.
bool deliver(MsgQueue* queue, const ScriptedMessage& message)
{
    State& s = state();
    {
        // The lock covers only the change to the tree and is released before the message is
        // queued.
        std::lock_guard lock(s.mutex);
        if (message.msgClass == CG_MSG_ELEMENT) {
            if (Element* e = findElement(message.elementId)) {
                if (e->kind == ElementKind::Popup) {
                    e->value = message.value;
                } else if (e->kind == ElementKind::Slider) {
                    // A slider's value travels as the bits of a signed number. With a range of -10
                    // to 10, 4294967291 is read as -5 and kept, while 50 is stored as 10. The
                    // queued message still carries the value as it was sent.
                    e->value = static_cast<uint32_t>(std::clamp<int64_t>(
                        static_cast<int32_t>(message.value), e->minimum, e->maximum));
                }
            }
        }
    }
    CgMessage m;
    // Clears the whole record, so fields and padding that are not assigned below reach the
    // receiver as zeros.
    std::memset(&m, 0, sizeof m);
    m.msgClass = message.msgClass;
    m.elementId = message.elementId;
    m.value = message.value;
    // A size below that of the record posts only its leading bytes, which lets a caller send a
    // short message on purpose.
    if (message.size <= sizeof m) {
        return queuePost(queue, &m, message.size);
    }
    // A larger message than the record: the record followed by zero bytes.
    std::vector<uint8_t> bytes(message.size, 0);
    std::memcpy(bytes.data(), &m, sizeof m);
    return queuePost(queue, bytes.data(), bytes.size());
}

}  // namespace gui

// ---- Control API ---------------------------------------------------------------------------

std::string ElementView::shownValue() const
{
    // Expands the slider's format by hand instead of passing it to printf, so text supplied by the
    // program can never ask for arguments that are not there. With the value 50, the format "%d%%"
    // gives "50%".
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        if (c != u'%') {
            out += gui::utf8(std::u16string(1, c));
            continue;
        }
        // Length modifiers are skipped, so "%ld" and "%d" show the same thing.
        size_t j = i + 1;
        while (j < format.size() && (format[j] == u'l' || format[j] == u'h')) {
            ++j;
        }
        if (j < format.size() && (format[j] == u'd' || format[j] == u'i' || format[j] == u'u')) {
            // The stored bits are read back as signed, so a slider kept as 4294967291 shows -5.
            out += std::to_string(static_cast<int32_t>(value));
            i = j;
        } else if (j == i + 1 && j < format.size() && format[j] == u'%') {
            out += '%';
            i = j;
        } else {
            // Anything unrecognised is kept as text: only the percent sign is written here and the
            // loop goes on with the next character, so "%5d" comes out as "%5d". A lone percent
            // sign at the end also lands here.
            out += '%';
        }
    }
    return out;
}

namespace {

// The first element, depth first through the panels and their sub-panels, that `match` accepts.
template <typename Match>
const ElementView* findElement(const std::vector<PanelView>& panels, const Match& match)
{
    for (const PanelView& p : panels) {
        for (const ElementView& e : p.elements) {
            if (match(e)) {
                return &e;
            }
        }
        if (const ElementView* found = findElement(p.panels, match)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

// Returns the first element of that kind, or null. The pointer leads into this view and is valid
// only as long as the view lives unchanged.
const ElementView* RequesterView::find(ElementKind kind) const
{
    return findElement(panels, [kind](const ElementView& e) { return e.kind == kind; });
}

const ElementView* RequesterView::findId(uint32_t id) const
{
    return findElement(panels, [id](const ElementView& e) { return e.id == id; });
}

std::vector<ElementView> RequesterView::allElements() const
{
    std::vector<ElementView> out;
    gui::findAll(panels, out);
    return out;
}

// Copies every open requester, in creation order, under a single lock, so the views all describe
// the same moment.
std::vector<RequesterView> snapshotRequesters()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    std::vector<RequesterView> views;
    for (const auto& r : s.requesters) {
        views.push_back(gui::viewOf(*r));
    }
    return views;
}

size_t livePanels()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    size_t n = 0;
    for (const auto& r : s.requesters) {
        n += gui::countPanels(r->panels);
    }
    return n;
}

// The metric functions read these values afresh on each call, so a change affects later
// conversions but does not resize panels that already exist.
void setMetrics(const ToolkitMetrics& m)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    s.metrics = m;
}

ToolkitMetrics metrics()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    return s.metrics;
}

// cgMsgQReceive2 reads the choice once near its start, so a change made during a receive takes
// effect with the next one.
void setFrontEnd(FrontEnd f)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    s.frontEnd = f;
}

FrontEnd frontEnd()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    return s.frontEnd;
}

// Adds a step to the end of the script. Steps run in order inside cgMsgQReceive2, and only when
// the queue being read is empty.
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

// Builds a step that looks for its element when it runs, not when it is scripted, so a script can
// be written before the requester exists. With `useValue` false the element's current value is
// sent. The class and size stay at the defaults of ScriptedMessage.
ScriptStep pressKind(ElementKind kind, uint32_t value, bool useValue)
{
    return [kind, value, useValue](const RequesterView& r) -> std::optional<ScriptedMessage> {
        const ElementView* e = r.find(kind);
        if (e == nullptr) {
            reportMisuse("script: the requester has no element of the kind the script names");
            // No message means this step is used up and the receive loop goes straight on to the
            // next one.
            return std::nullopt;
        }
        ScriptedMessage m;
        m.elementId = e->id;
        m.value = useValue ? value : e->value;
        return m;
    };
}

}  // namespace

// The id is taken from the view when the step runs, because each requester gets its own OK id on
// creation.
ScriptStep pressOk()
{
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

// Moves the first slider found. A negative position is passed as its 32-bit pattern, so -5 is
// 4294967291; `deliver` then limits the stored value to the slider's range.
ScriptStep moveSlider(uint32_t value)
{
    return pressKind(ElementKind::Slider, value, true);
}

// `value` is stored as it stands in the first popup: it is a choice's value, not its index, and it
// is not checked against the choices.
ScriptStep choosePopup(uint32_t value)
{
    return pressKind(ElementKind::Popup, value, true);
}

ScriptStep sendClass(uint16_t msgClass)
{
    return sendMessage(ScriptedMessage{msgClass, 0, 0, sizeof(CgMessage)});
}

// Sends a fixed message whatever the requester shows. The message is copied into the step, and its
// size may differ from the record's, in which case `deliver` shortens it or pads it with zeros.
ScriptStep sendMessage(ScriptedMessage message)
{
    return [message](const RequesterView&) -> std::optional<ScriptedMessage> { return message; };
}

// The hook runs on each receive that passes the argument checks, before the front end and with no
// lock held, so it may call the functions of this API that lock the state. An empty hook turns it
// off.
void onReceive(ReceiveHook hook)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    s.hook = std::move(hook);
}

// Goes through `deliver`, so an element message posted from outside changes the popup or slider
// just as a scripted one does.
bool postMessage(MsgQueue* queue, const ScriptedMessage& message)
{
    return gui::deliver(queue, message);
}

// Each outer entry is one receive under the scripted front end, and holds a view of every
// requester open at that moment. Receives that fail at the argument checks add no entry.
std::vector<std::vector<RequesterView>> receiveSnapshots()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    return s.snapshots;
}

// Sets how long a scripted receive with an endless timeout waits for another thread once the
// script has run out. Negative values become 0; resetToolkit restores 200.
void setScriptGrace(int milliseconds)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    s.scriptGraceMs = std::max(0, milliseconds);
}

void scriptChooser(ChooserAnswer answer)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    s.chooserAnswers.push_back(answer);
}

size_t pendingChooserAnswers()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    return s.chooserAnswers.size();
}

// The text lasts until the next requester is created successfully or the toolkit is reset, so read
// it before opening another one.
std::string terminalError()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    return s.terminalError;
}

// Called by resetToolkit while it holds the state mutex.
void resetChooserRecords();

// Restores settings, script and records to their starting values. Open requesters and their panels
// are left alone, and the id counter runs on, so ids handed out before the reset are not given out
// again right after it.
void resetToolkit()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    s.metrics = ToolkitMetrics{};
    s.frontEnd = FrontEnd::Scripted;
    s.script.clear();
    s.hook = nullptr;
    s.snapshots.clear();
    s.scriptGraceMs = 200;
    s.chooserAnswers.clear();
    s.catalogOverrides.clear();
    s.terminalError.clear();
    gui::terminalReset();
    resetChooserRecords();
}

}  // namespace orvane::host

// ---- qelmorgui -----------------------------------------------------------------------------

using namespace orvane::host;
using orvane::host::gui::clamp16;

extern "C" CgMonitor* cgGetDefaultMonitor(void)
{
    // Like the other entry points, this catches everything, since an exception must not pass into
    // a C caller. The handle is returned even when recording fails.
    try {
        injectFault("cgGetDefaultMonitor");  // counted; the default monitor cannot fail
        auto* monitor = reinterpret_cast<CgMonitor*>(&gui::theMonitor);
        recordCall("cgGetDefaultMonitor", "", gui::pointerText(monitor));
        return monitor;
    } catch (...) {
        return reinterpret_cast<CgMonitor*>(&gui::theMonitor);
    }
}

namespace {

// A metric query: counted for fault injection (a metric cannot fail), recorded with its
// arguments and value; 0 if anything throws.
template <typename Compute>
int16_t metricService(const char* service, const std::function<std::string()>& arguments,
                      Compute compute)
{
    try {
        injectFault(service);
        // `compute` takes and releases the state mutex itself through metrics(), so no lock is
        // held here when the call is recorded.
        const int16_t value = compute();
        recordCall(service, arguments(), std::to_string(value));
        return value;
    } catch (...) {
        return 0;
    }
}

}  // namespace

extern "C" int16_t cgGetFontHeightMonitor(CgMonitor* monitor)
{
    return metricService(
        "cgGetFontHeightMonitor", [monitor] { return gui::pointerText(monitor); },
        [] { return metrics().fontHeight; });
}

extern "C" int16_t cgGetAddHeight(void)
{
    return metricService(
        "cgGetAddHeight", [] { return std::string(); }, [] { return metrics().addHeight; });
}

extern "C" int16_t cgConvertWidth(int16_t units)
{
    // Widening to long before the product prevents overflow: 30000 units at 2 per unit make 60000,
    // which clamp16 turns into 32767.
    return metricService(
        "cgConvertWidth", [units] { return std::to_string(units); },
        [units] { return clamp16(static_cast<long>(units) * metrics().widthPerUnit); });
}

extern "C" int16_t cgConvertHeight(int16_t units)
{
    return metricService(
        "cgConvertHeight", [units] { return std::to_string(units); },
        [units] { return clamp16(static_cast<long>(units) * metrics().heightPerUnit); });
}

extern "C" int16_t cgConvertGadgetWidth(int16_t units)
{
    // 32 units make one column. Multiplying before dividing keeps partial columns: 48 units at a
    // column width of 10 give 480 / 32 = 15, where dividing first would give 10.
    return metricService(
        "cgConvertGadgetWidth", [units] { return std::to_string(units); },
        [units] { return clamp16(static_cast<long>(units) * metrics().columnWidth / 32); });
}

extern "C" int16_t cgTextLength(const char* text)
{
    try {
        injectFault("cgTextLength");
        long characters = 0;
        if (text != nullptr) {
            for (const char* p = text; *p != '\0'; ++p) {
                // Count code points: every byte that is not a UTF-8 continuation byte.
                if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
                    ++characters;
                }
            }
        }
        // Every character counts as equally wide. "Größe" is 7 bytes but 5 code points, so at a
        // width of 8 it measures 40. A null text measures 0.
        const int16_t w = clamp16(characters * metrics().charWidth);
        recordCall("cgTextLength", gui::quoted(text), std::to_string(w));
        return w;
    } catch (...) {
        return 0;
    }
}

// Creates a panel under a requester or under another panel. Returns null for an injected fault, an
// unknown parent or a negative size; only the unknown parent is reported as misuse. Zero width or
// height is accepted.
extern "C" CgPanel* cgCreatePanel(void* parent, int16_t x, int16_t y, int16_t width,
                                  int16_t height, uint32_t flags, uint32_t reservedA,
                                  uint32_t reservedB)
{
    CgPanel* result = nullptr;
    try {
        const std::string arguments = gui::pointerText(parent) + ", " +
                                      gui::rectText(x, y, width, height) + ", " +
                                      std::to_string(flags) + ", " + std::to_string(reservedA) +
                                      ", " + std::to_string(reservedB);
        gui::State& s = gui::state();
        std::lock_guard lock(s.mutex);
        if (!injectFault("cgCreatePanel")) {
            // The parent is an untyped pointer, so it is tried as a requester first and then as a
            // panel. Exactly one of the two pointers is set for a valid parent.
            gui::Requester* requester = gui::findRequester(parent);
            gui::Panel* parentPanel = requester ? nullptr : gui::findPanel(parent);
            if (requester == nullptr && parentPanel == nullptr) {
                reportMisuse("cgCreatePanel: parent " + gui::pointerText(parent) +
                             " is neither an open requester nor a live panel");
            } else if (width >= 0 && height >= 0) {
                auto panel = std::make_unique<gui::Panel>();
                // A sub-panel takes over its parent's requester, so each panel at any depth points
                // to the requester at the root. `parent` stays null for a top-level panel, and
                // cgRemovePanel relies on that to pick the right list.
                panel->requester = requester ? requester : parentPanel->requester;
                panel->parent = parentPanel;
                panel->x = x;
                panel->y = y;
                panel->width = width;
                panel->height = height;
                panel->flags = flags;
                // The handle is taken before ownership moves into the list. The list stores
                // pointers, so the panel keeps its address when the list grows.
                result = reinterpret_cast<CgPanel*>(panel.get());
                (requester ? requester->panels : parentPanel->children).push_back(std::move(panel));
                trackHandle("panel", result);
            }
        }
        recordCall("cgCreatePanel", arguments, gui::pointerText(result));
    } catch (...) {
    }
    return result;
}

extern "C" void cgGetPanelRect(CgPanel* panel, CgRect* rect)
{
    try {
        injectFault("cgGetPanelRect");
        gui::State& s = gui::state();
        std::lock_guard lock(s.mutex);
        const gui::Panel* p = gui::findPanel(panel);
        std::string result;
        if (p == nullptr || rect == nullptr) {
            reportMisuse("cgGetPanelRect: " + gui::pointerText(panel) +
                         (rect ? " is not a live panel" : ": null rectangle"));
            // A dead panel gives a zero rectangle, so the caller does not go on with uninitialised
            // numbers.
            if (rect != nullptr) {
                *rect = CgRect{0, 0, 0, 0};
            }
        } else {
            rect->x = p->x;
            rect->y = p->y;
            // Converting to unsigned loses nothing, because cgCreatePanel refuses negative sizes.
            rect->width = static_cast<uint16_t>(p->width);
            rect->height = static_cast<uint16_t>(p->height);
            result = gui::rectText(rect->x, rect->y, rect->width, rect->height);
        }
        recordCall("cgGetPanelRect", gui::pointerText(panel), result);
    } catch (...) {
    }
}

extern "C" void cgRemovePanel(CgPanel* panel)
{
    try {
        injectFault("cgRemovePanel");
        // Recorded before the lookup, so a call with a dead handle appears in the call record too.
        recordCall("cgRemovePanel", gui::pointerText(panel), "");
        gui::State& s = gui::state();
        std::lock_guard lock(s.mutex);
        gui::Panel* p = gui::findPanel(panel);
        if (p == nullptr) {
            reportMisuse("cgRemovePanel: " + gui::pointerText(panel) + " is not a live panel");
            return;
        }
        // Tracking is dropped while the subtree can still be walked; the erase below destroys the
        // panel with all its sub-panels and elements, and `p` must not be used after it.
        gui::untrackTree(*p, "cgRemovePanel");
        auto& siblings = p->parent ? p->parent->children : p->requester->panels;
        siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                    [p](const auto& q) { return q.get() == p; }));
    } catch (...) {
    }
}

// Draws nothing: the fill is added to the panel's list, in call order and without replacing
// earlier ones, and shows up in the views. The coordinates are two corners, not a position and a
// size, and are kept as given.
extern "C" void cgFillBackground(CgPanel* panel, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                                 uint32_t pen, uint32_t flags)
{
    try {
        injectFault("cgFillBackground");
        recordCall("cgFillBackground",
                   gui::pointerText(panel) + ", " + gui::rectText(x0, y0, x1, y1) + ", " +
                       std::to_string(pen) + ", " + std::to_string(flags),
                   "");
        gui::State& s = gui::state();
        std::lock_guard lock(s.mutex);
        gui::Panel* p = gui::findPanel(panel);
        if (p == nullptr) {
            reportMisuse("cgFillBackground: " + gui::pointerText(panel) + " is not a live panel");
            return;
        }
        p->fills.push_back(FillView{x0, y0, x1, y1, pen, flags});
    } catch (...) {
    }
}

namespace {

// Adds an element to a live panel; 0 (with a misuse) when the panel is not live.
uint32_t addElement(const char* service, CgPanel* panel, gui::Element element)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    gui::Panel* p = gui::findPanel(panel);
    if (p == nullptr) {
        reportMisuse(std::string(service) + ": " + gui::pointerText(panel) +
                     " is not a live panel");
        return 0;
    }
    // The id is assigned only once the panel is known to be live, so a refused element uses none
    // up.
    element.id = gui::newElementId();
    p->elements.push_back(std::move(element));
    return p->elements.back().id;
}

}  // namespace

// Returns the new element's id, or 0 when nothing was added: on an injected fault, a null list, a
// list that cannot be walked to its full count, or a dead panel. The initial value is not checked
// against the choices.
extern "C" uint32_t cgAddPopup(CgPanel* panel, int16_t x, int16_t y, int16_t width, int16_t height,
                               ListHeader* choices, uint32_t value, const char* label,
                               uint32_t reservedA, uint32_t reservedB)
{
    uint32_t id = 0;
    try {
        // The record is put together alongside the walk, so it shows the choices that were reached
        // even when the popup is refused. For a null list the brackets stay empty.
        std::string arguments = gui::pointerText(panel) + ", " +
                                gui::rectText(x, y, width, height) + ", [";
        if (!injectFault("cgAddPopup") && choices != nullptr) {
            gui::Element e;
            e.kind = ElementKind::Popup;
            e.x = x;
            e.y = y;
            e.width = width;
            e.height = height;
            e.value = value;
            e.text = label ? label : "";
            // Take a copy of the choices, walking at most `count` nodes (and never more than a
            // sane bound, so a corrupted list cannot loop forever).
            constexpr uint32_t kMaxChoices = 1024;
            const ListNode* node = choices->head;
            bool complete = true;
            for (uint32_t i = 0; i < choices->count; ++i) {
                // Both ways of stopping early refuse the popup instead of shortening it: a list of
                // 1024 choices is accepted, one of 1025 is not. A count of 0 never gets here and
                // makes a popup without choices.
                if (node == nullptr || i >= kMaxChoices) {
                    complete = false;
                    break;
                }
                // The cast relies on the list node being the first member of PopupEntry.
                const auto* entry = reinterpret_cast<const PopupEntry*>(node);
                e.choices.push_back(
                    PopupChoiceView{entry->text ? entry->text : "", entry->value, entry->flags});
                arguments += (i ? ", " : "") + gui::quoted(entry->text) + "=" +
                             std::to_string(entry->value);
                node = node->next;
            }
            if (!complete) {
                reportMisuse("cgAddPopup: the choice list is shorter than its count");
            } else {
                id = addElement("cgAddPopup", panel, std::move(e));
            }
        }
        arguments += "], " + std::to_string(value) + ", " + gui::quoted(label) + ", " +
                     std::to_string(reservedA) + ", " + std::to_string(reservedB);
        recordCall("cgAddPopup", arguments, std::to_string(id));
    } catch (...) {
    }
    return id;
}

// Returns 0 if a fault is injected or the panel is dead. A null text becomes an empty caption,
// though the call record still shows it as null.
extern "C" uint32_t cgAddTextButton(CgPanel* panel, int16_t x, int16_t y, int16_t width,
                                    int16_t height, const char* text, uint32_t reservedA,
                                    uint32_t reservedB)
{
    uint32_t id = 0;
    try {
        if (!injectFault("cgAddTextButton")) {
            gui::Element e;
            e.kind = ElementKind::TextButton;
            e.x = x;
            e.y = y;
            e.width = width;
            e.height = height;
            e.text = text ? text : "";
            id = addElement("cgAddTextButton", panel, std::move(e));
        }
        recordCall("cgAddTextButton",
                   gui::pointerText(panel) + ", " + gui::rectText(x, y, width, height) + ", " +
                       gui::quoted(text) + ", " + std::to_string(reservedA) + ", " +
                       std::to_string(reservedB),
                   std::to_string(id));
    } catch (...) {
    }
    return id;
}

extern "C" uint32_t cgAddSlider(CgPanel* panel, int16_t x, int16_t y, int16_t width,
                                int16_t height, int32_t minimum, int32_t maximum, int32_t value,
                                const char* label, const uint16_t* format, uint32_t flags,
                                uint32_t reserved)
{
    uint32_t id = 0;
    try {
        // The format is copied before the fault check because the call record prints it even when
        // no slider is made.
        std::u16string fmt;
        if (format != nullptr) {
            constexpr size_t kMaxFormat = 64;
            // Reading stops after 64 units, so a format without a terminator cannot run on without
            // end; a longer one is cut there.
            for (size_t i = 0; i < kMaxFormat && format[i] != 0; ++i) {
                fmt += static_cast<char16_t>(format[i]);
            }
        }
        // A reversed range is refused with id 0, as std::clamp needs the minimum not to exceed the
        // maximum.
        if (!injectFault("cgAddSlider") && minimum <= maximum) {
            gui::Element e;
            e.kind = ElementKind::Slider;
            e.x = x;
            e.y = y;
            e.width = width;
            e.height = height;
            e.minimum = minimum;
            e.maximum = maximum;
            // A starting value outside the range is pulled in: 150 in a range of 0 to 100 is
            // stored as 100. A negative value keeps its bit pattern in the unsigned field.
            e.value = static_cast<uint32_t>(std::clamp(value, minimum, maximum));
            e.text = label ? label : "";
            e.format = fmt;
            e.flags = flags;
            id = addElement("cgAddSlider", panel, std::move(e));
        }
        recordCall("cgAddSlider",
                   gui::pointerText(panel) + ", " + gui::rectText(x, y, width, height) + ", " +
                       std::to_string(minimum) + ", " + std::to_string(maximum) + ", " +
                       std::to_string(value) + ", " + gui::quoted(label) + ", \"" +
                       gui::utf8(fmt) + "\", " + std::to_string(flags) + ", " +
                       std::to_string(reserved),
                   std::to_string(id));
    } catch (...) {
    }
    return id;
}

// Reads a popup's current value. Returns 0 on success and -1 otherwise, in which case `*value` is
// not written.
extern "C" int32_t cgGetElementInfo(CgPanel* panel, uint32_t element, uint32_t code,
                                    uint32_t* value)
{
    int32_t result = -1;
    try {
        if (!injectFault("cgGetElementInfo")) {
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            gui::Panel* owner = nullptr;
            const gui::Element* e = gui::findElement(element, &owner);
            // The element must sit directly on the given panel; naming the panel above it is not
            // enough. Code 35 on a popup is the only query answered, and a null `value` fails
            // here, which is why the record below can dereference it once the result is 0.
            if (e != nullptr && owner == gui::findPanel(panel) && owner != nullptr &&
                code == 35 && e->kind == ElementKind::Popup && value != nullptr) {
                *value = e->value;
                result = 0;
            }
        }
        recordCall("cgGetElementInfo",
                   gui::pointerText(panel) + ", " + std::to_string(element) + ", " +
                       std::to_string(code),
                   std::to_string(result) +
                       (result == 0 ? " value " + std::to_string(*value) : std::string()));
    } catch (...) {
    }
    return result;
}

// Reads one message and, if none is waiting, first runs the front end to produce one. The order
// is: check the arguments, take the snapshot, call the hook, run the script or terminal, then
// receive. Returns the size reported by the queue, or 0 on an injected fault, bad arguments or an
// exception.
extern "C" int32_t cgMsgQReceive2(CgMessage* buffer, int32_t timeout, MsgQueue* queue)
{
    try {
        const std::string arguments = gui::pointerText(buffer) + ", " + std::to_string(timeout) +
                                      ", " + gui::pointerText(queue);
        if (injectFault("cgMsgQReceive2")) {
            recordCall("cgMsgQReceive2", arguments, "0");
            return 0;
        }
        // Checked before the hook and the script, so a bad call uses up no script step.
        if (buffer == nullptr || !gui::queueIsLive(queue)) {
            reportMisuse("cgMsgQReceive2: " + gui::pointerText(queue) + " is not a live queue" +
                         (buffer ? "" : " or the buffer is null"));
            recordCall("cgMsgQReceive2", arguments, "0");
            return 0;
        }
        gui::State& s = gui::state();
        ReceiveHook hook;
        RequesterView view;
        FrontEnd front;
        {
            // Everything the hook needs is copied under one lock, which is released before the
            // hook is called. If the queue serves no requester, the view stays at its defaults.
            std::lock_guard lock(s.mutex);
            const gui::Requester* r = gui::requesterOfQueue(queue);
            if (r != nullptr) {
                view = gui::viewOf(*r);
            }
            front = s.frontEnd;
            if (front == FrontEnd::Scripted) {
                // The snapshot is taken before the hook and script act, so it shows the requesters
                // as the program had left them when it asked for a message.
                std::vector<RequesterView> all;
                for (const auto& each : s.requesters) {
                    all.push_back(gui::viewOf(*each));
                }
                s.snapshots.push_back(std::move(all));
            }
            hook = s.hook;
        }
        if (hook) {
            hook(view);
        }
        int32_t grace = 0;
        // Waiting messages go first. If the hook or another thread has posted something, no script
        // step is used and the terminal does not run.
        if (gui::queueEmpty(queue)) {
            if (front == FrontEnd::Scripted) {
                // Runs steps until one yields a message or the script is empty. With a step that
                // yields nothing followed by pressOk(), a single receive uses up both and delivers
                // the OK press.
                for (;;) {
                    ScriptStep step;
                    RequesterView current;
                    {
                        std::lock_guard lock(s.mutex);
                        if (s.script.empty()) {
                            break;
                        }
                        // The step is taken off the script before it runs, so it can run without
                        // the lock and may itself add further steps.
                        step = std::move(s.script.front());
                        s.script.pop_front();
                        // The view is taken anew for each step, because the hook or an earlier
                        // step may have changed the tree.
                        if (const gui::Requester* r = gui::requesterOfQueue(queue)) {
                            current = gui::viewOf(*r);
                        }
                    }
                    if (const auto message = step(current)) {
                        gui::deliver(queue, *message);
                        break;
                    }
                }
                std::lock_guard lock(s.mutex);
                grace = s.scriptGraceMs;
            } else {
                std::optional<RequesterView> current;
                {
                    std::lock_guard lock(s.mutex);
                    if (const gui::Requester* r = gui::requesterOfQueue(queue)) {
                        current = gui::viewOf(*r);
                    }
                }
                // A queue without a requester has nothing to draw, so the terminal is skipped and
                // the call becomes an ordinary wait.
                if (current) {
                    // The terminal works on a copy and is called without the lock; the version for
                    // other platforms takes the mutex itself to store its error and answers with a
                    // quit message.
                    gui::deliver(queue, gui::terminalInteract(*current));
                }
            }
        }
        uint32_t size = 0;
        bool owned = false;
        {
            // Looked up again because the hook, the script or the terminal ran unlocked, and the
            // requester may have been closed meanwhile.
            std::lock_guard lock(s.mutex);
            owned = gui::requesterOfQueue(queue) != nullptr;
        }
        // Only a negative timeout, which would wait without end, gets this treatment; zero and
        // positive timeouts go to the queue unchanged.
        if (front == FrontEnd::Scripted && owned && timeout < 0 && gui::queueEmpty(queue)) {
            // Nothing scripted is left: give other threads a moment to post, then end the
            // requester rather than hang the test.
            size = gui::queueReceive(queue, buffer, sizeof *buffer, grace);
            // With a grace of 200, a message posted after 150 ms is returned as usual. If nothing
            // comes, the quit message queued here is picked up by the receive below.
            if (size == 0) {
                reportMisuse("cgMsgQReceive2: the script is exhausted and nothing was posted; "
                             "closing the requester");
                gui::deliver(queue, ScriptedMessage{CG_MSG_QUIT, 0, 0, sizeof(CgMessage)});
            }
        }
        // Skipped when the grace wait already got a message; a second receive would overwrite it
        // in the buffer.
        if (size == 0) {
            size = gui::queueReceive(queue, buffer, sizeof *buffer, timeout);
        }
        // The message fields are printed only when at least 24 bytes arrived, since a shorter
        // message need not have filled them.
        recordCall("cgMsgQReceive2", arguments,
                   std::to_string(size) + (size >= 24 ? " class " +
                                                             std::to_string(buffer->msgClass) +
                                                             " element " +
                                                             std::to_string(buffer->elementId) +
                                                             " value " +
                                                             std::to_string(buffer->value)
                                                       : std::string()));
        return static_cast<int32_t>(size);
    } catch (...) {
        return 0;
    }
}

// ---- qelmorreq -----------------------------------------------------------------------------

extern "C" int32_t creqCreateRequest(CreqRequest* request)
{
    // Stays -1 for a null request, an injected fault or a queue that is not live; the caller's
    // window and ids are then not filled in.
    int32_t result = -1;
    try {
        std::string arguments = gui::pointerText(request);
        if (request != nullptr) {
            arguments += " {" + std::to_string(request->width) + "x" +
                         std::to_string(request->height) + ", queue " +
                         gui::pointerText(request->msgQueue) + ", flags " +
                         std::to_string(request->flags) + ", " + gui::quoted(request->title) +
                         "}";
        }
        if (!injectFault("creqCreateRequest") && request != nullptr &&
            gui::queueIsLive(request->msgQueue)) {
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            auto requester = std::make_unique<gui::Requester>();
            requester->title = request->title ? request->title : "";
            requester->width = request->width;
            requester->height = request->height;
            requester->flags = request->flags;
            requester->queue = request->msgQueue;
            // OK and Cancel draw on the same counter as the elements: if it stands at 7, OK gets
            // 7, Cancel 8 and the first element after them 9.
            requester->okId = gui::newElementId();
            requester->cancelId = gui::newElementId();
            // The window handle is the requester's own address. Callers pass it to cgCreatePanel
            // as a parent, and creqDeleteRequest uses it to find the requester again.
            request->window = requester.get();
            request->okId = requester->okId;
            request->cancelId = requester->cancelId;
            trackHandle("requester", requester.get());
            s.requesters.push_back(std::move(requester));
            // A new requester starts without the terminal error of an earlier one.
            s.terminalError.clear();
            result = 0;
        }
        recordCall("creqCreateRequest", arguments, std::to_string(result));
    } catch (...) {
    }
    return result;
}

// Closes the requester named by `window` in the request and destroys its panels. The request
// itself is not changed, so deleting it a second time normally finds no open requester and is
// reported as misuse.
extern "C" void creqDeleteRequest(CreqRequest* request)
{
    try {
        injectFault("creqDeleteRequest");
        recordCall("creqDeleteRequest", gui::pointerText(request), "");
        gui::State& s = gui::state();
        std::lock_guard lock(s.mutex);
        gui::Requester* r = request ? gui::findRequester(request->window) : nullptr;
        if (r == nullptr) {
            reportMisuse("creqDeleteRequest: " + gui::pointerText(request) +
                         " is not an open requester");
            return;
        }
        // Panels the program did not remove are untracked here under this service's name, before
        // the erase destroys them together with the requester. The message queue is not touched.
        for (const auto& p : r->panels) {
            gui::untrackTree(*p, "creqDeleteRequest");
        }
        untrackHandle("requester", r, "creqDeleteRequest");
        s.requesters.erase(std::find_if(s.requesters.begin(), s.requesters.end(),
                                        [r](const auto& q) { return q.get() == r; }));
        gui::terminalRequesterClosed(r);
    } catch (...) {
    }
}
