// qelmorgui: font and layout metrics, panels and their elements in the retained tree, and
// cgMsgQReceive2, where the front end runs.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "core/entry.hpp"
#include "gui/gui_internal.hpp"
#include "host/qelmorgui.h"

namespace orvane::host::gui {
namespace {

// Serves the C calls that measure text, build a requester's tree of panels and elements, and
// receive messages. A panel handle is the address of a Panel in the tree and an element is known
// by its number; both are looked up under the toolkit's mutex. cgMsgQReceive2 ties the parts
// together: on an empty queue it lets the scripted or terminal front end act on the requester and
// deliver a message, then receives from that queue.
int16_t clamp16(long value)
{
    // Clamps before narrowing, so 40000 becomes 32767 and not the negative number a plain cast
    // would give.
    return static_cast<int16_t>(std::clamp<long>(value, std::numeric_limits<int16_t>::min(),
                                                 std::numeric_limits<int16_t>::max()));
}

// The int parameters take the signed 16-bit arguments and the unsigned sizes of a CgRect
// unchanged. cgFillBackground passes two corners here, not a corner and a size.
std::string rectText(int x, int y, int w, int h)
{
    return std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
           std::to_string(h);
}

// Gives the default monitor an object of its own, whose address is the handle; its content plays
// no part.
struct MonitorTag {
    int unused = 0;
};
MonitorTag theMonitor;

// The live panel behind a handle, or null with the misuse "<service>: 0x... is not a live
// panel". The caller holds the toolkit's lock.
Panel* livePanel(std::string_view service, CgPanel* panel)
{
    Panel* p = findPanel(panel);
    if (p == nullptr) {
        reportMisuse(std::string(service) + ": " + pointerText(panel) + " is not a live panel");
    }
    return p;
}

}  // namespace
}  // namespace orvane::host::gui

using namespace orvane::host;
using orvane::host::gui::clamp16;

extern "C" CgMonitor* cgGetDefaultMonitor(void)
{
    // Serves as hostEntry's fallback as well as the normal result, so both are the same non-null
    // handle.
    auto* monitor = reinterpret_cast<CgMonitor*>(&gui::theMonitor);
    return core::hostEntry(
        "cgGetDefaultMonitor", monitor, [] { return std::string(); },
        [&](core::ServiceCall& call) {
            // Counted for fault injection; the default monitor cannot fail.
            call.result([&] { return gui::pointerText(monitor); });
            return monitor;
        });
}

namespace {

// A metric query: counted for fault injection (a metric cannot fail), recorded with its
// arguments and value; 0 if anything throws.
template <typename Arguments, typename Compute>
int16_t metricService(const char* service, Arguments arguments, Compute compute)
{
    return core::hostEntry(service, int16_t{0}, arguments, [&](core::ServiceCall& call) {
        const int16_t value = compute();
        call.result([&] { return std::to_string(value); });
        return value;
    });
}

}  // namespace

// The monitor goes into the record and has no part in the result, so a null pointer gives the same
// height.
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

// Widened to long for the product and clamped afterwards: at 200 per unit, 300 units make 60000
// and return 32767.
extern "C" int16_t cgConvertWidth(int16_t units)
{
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

// Multiplies before it divides, so parts of a column survive: with a column width of 100, 16 units
// give 1600 / 32 = 50, while dividing first would give 0. The division rounds toward zero.
extern "C" int16_t cgConvertGadgetWidth(int16_t units)
{
    return metricService(
        "cgConvertGadgetWidth", [units] { return std::to_string(units); },
        [units] { return clamp16(static_cast<long>(units) * metrics().columnWidth / 32); });
}

// The width is the number of code points times one fixed character width: "né" is three bytes but
// two code points, so at 8 per character it returns 16. A null text gives 0.
extern "C" int16_t cgTextLength(const char* text)
{
    return metricService(
        "cgTextLength", [text] { return gui::quoted(text); },
        [text] {
            long characters = 0;
            if (text != nullptr) {
                for (const char* p = text; *p != '\0'; ++p) {
                    // Count code points: every byte that is not a UTF-8 continuation byte.
                    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
                        ++characters;
                    }
                }
            }
            return clamp16(characters * metrics().charWidth);
        });
}

// Takes a requester window or another panel as parent. It returns null for an armed fault, an
// unknown parent or a negative size, and of these only the unknown parent is reported as a misuse.
// A width or height of zero is accepted.
extern "C" CgPanel* cgCreatePanel(void* parent, int16_t x, int16_t y, int16_t width,
                                  int16_t height, uint32_t flags, uint32_t reservedA,
                                  uint32_t reservedB)
{
    return core::hostEntry(
        "cgCreatePanel", static_cast<CgPanel*>(nullptr),
        [&] {
            return gui::pointerText(parent) + ", " + gui::rectText(x, y, width, height) + ", " +
                   std::to_string(flags) + ", " + std::to_string(reservedA) + ", " +
                   std::to_string(reservedB);
        },
        [&](core::ServiceCall& call) {
            CgPanel* result = nullptr;
            if (!call.faulted()) {
                gui::State& s = gui::state();
                std::lock_guard lock(s.mutex);
                gui::Requester* requester = gui::findRequester(parent);
                gui::Panel* parentPanel = requester ? nullptr : gui::findPanel(parent);
                if (requester == nullptr && parentPanel == nullptr) {
                    reportMisuse("cgCreatePanel: parent " + gui::pointerText(parent) +
                                 " is neither an open requester nor a live panel");
                } else if (width >= 0 && height >= 0) {
                    auto panel = std::make_unique<gui::Panel>();
                    // A nested panel takes its parent's requester, so a panel at any depth reaches
                    // its window in one step.
                    panel->requester = requester ? requester : parentPanel->requester;
                    panel->parent = parentPanel;
                    panel->x = x;
                    panel->y = y;
                    panel->width = width;
                    panel->height = height;
                    panel->flags = flags;
                    // Taken before the unique_ptr moves into the tree. The panel itself stays
                    // where it is on the heap, so the handle survives growth of the vector.
                    result = reinterpret_cast<CgPanel*>(panel.get());
                    (requester ? requester->panels : parentPanel->children)
                        .push_back(std::move(panel));
                    trackHandle("panel", result);
                }
            }
            call.result([&] { return gui::pointerText(result); });
            return result;
        });
}

// The panel services have no failure result: an armed fault is used up and the call goes on.
extern "C" void cgGetPanelRect(CgPanel* panel, CgRect* rect)
{
    // Makes its own check, so that one report covers a dead panel and a null rectangle. For a dead
    // panel the rectangle is filled with zeros, and the caller does not read leftovers.
    core::hostEntry(
        "cgGetPanelRect", [&] { return gui::pointerText(panel); },
        [&](core::ServiceCall& call) {
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            const gui::Panel* p = gui::findPanel(panel);
            if (p == nullptr || rect == nullptr) {
                reportMisuse("cgGetPanelRect: " + gui::pointerText(panel) +
                             (rect ? " is not a live panel" : ": null rectangle"));
                if (rect != nullptr) {
                    *rect = CgRect{0, 0, 0, 0};
                }
            } else {
                rect->x = p->x;
                rect->y = p->y;
                // cgCreatePanel refuses negative sizes, so the cast to unsigned keeps the value.
                rect->width = static_cast<uint16_t>(p->width);
                rect->height = static_cast<uint16_t>(p->height);
                call.result(
                    [&] { return gui::rectText(rect->x, rect->y, rect->width, rect->height); });
            }
        });
}

// Removes the panel with its elements and its whole subtree, so the handles of its sub-panels are
// dead afterwards as well.
extern "C" void cgRemovePanel(CgPanel* panel)
{
    core::hostEntry(
        "cgRemovePanel", [&] { return gui::pointerText(panel); },
        [&](core::ServiceCall& call) {
            call.recordNow();  // recorded before the panel is checked and removed
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            gui::Panel* p = gui::livePanel("cgRemovePanel", panel);
            if (p == nullptr) {
                return;
            }
            // Done while the subtree still exists, since the erase below destroys the panel and,
            // through its children, the sub-panels that have to be untracked.
            gui::untrackTree(*p, "cgRemovePanel");
            auto& siblings = p->parent ? p->parent->children : p->requester->panels;
            // livePanel just found p in the tree and the lock is still held, so the search
            // succeeds; erasing at end() would be undefined. After this statement p dangles.
            siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                        [p](const auto& q) { return q.get() == p; }));
        });
}

extern "C" void cgFillBackground(CgPanel* panel, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                                 uint32_t pen, uint32_t flags)
{
    core::hostEntry(
        "cgFillBackground",
        [&] {
            return gui::pointerText(panel) + ", " + gui::rectText(x0, y0, x1, y1) + ", " +
                   std::to_string(pen) + ", " + std::to_string(flags);
        },
        [&](core::ServiceCall& call) {
            call.recordNow();  // recorded before the panel is checked
            gui::State& s = gui::state();
            std::lock_guard lock(s.mutex);
            gui::Panel* p = gui::livePanel("cgFillBackground", panel);
            if (p == nullptr) {
                return;
            }
            // Fills are kept in call order with their corners as given, neither ordered nor
            // clipped. They go away with the panel.
            p->fills.push_back(FillView{x0, y0, x1, y1, pen, flags});
        });
}

namespace {

// Adds an element to a live panel; 0 (with a misuse) when the panel is not live.
uint32_t addElement(const char* service, CgPanel* panel, gui::Element element)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    gui::Panel* p = gui::livePanel(service, panel);
    if (p == nullptr) {
        return 0;
    }
    // Drawn after the panel check, so a call on a dead panel uses up no number.
    element.id = gui::newElementId();
    p->elements.push_back(std::move(element));
    return p->elements.back().id;
}

}  // namespace

// Returns the new element's number, or 0 for an armed fault, a null list, a list shorter than its
// count or a dead panel. A null list is not reported as a misuse. The value is stored without a
// check that one of the choices has it.
extern "C" uint32_t cgAddPopup(CgPanel* panel, int16_t x, int16_t y, int16_t width, int16_t height,
                               ListHeader* choices, uint32_t value, const char* label,
                               uint32_t reservedA, uint32_t reservedB)
{
    // The record lists the choices the popup took, as they were read: none when the call fails
    // by its fault or has no list, those before the gap of a list shorter than its count.
    auto argumentsWith = [&](const std::string& listed) {
        return gui::pointerText(panel) + ", " + gui::rectText(x, y, width, height) + ", [" +
               listed + "], " + std::to_string(value) + ", " + gui::quoted(label) + ", " +
               std::to_string(reservedA) + ", " + std::to_string(reservedB);
    };
    return core::hostEntry(
        "cgAddPopup", uint32_t{0}, [&] { return argumentsWith(""); },
        [&](core::ServiceCall& call) {
            uint32_t id = 0;
            if (!call.faulted() && choices != nullptr) {
                gui::Element e;
                e.kind = ElementKind::Popup;
                e.x = x;
                e.y = y;
                e.width = width;
                e.height = height;
                e.value = value;
                e.text = label ? label : "";
                // Take a copy of the choices, walking at most `count` nodes (and never more
                // than a sane bound, so a corrupted list cannot loop forever).
                constexpr uint32_t kMaxChoices = 1024;
                const ListNode* node = choices->head;
                bool complete = true;
                std::string listed;
                for (uint32_t i = 0; i < choices->count; ++i) {
                    // A count of 3 over two nodes stops at i = 2 on the null node and fails the
                    // call. A full list of 1024 choices passes, while a count of 1025 fails at i =
                    // 1024. Nodes beyond the count are not read, and a count of 0 makes a popup
                    // without choices.
                    if (node == nullptr || i >= kMaxChoices) {
                        complete = false;
                        break;
                    }
                    // The node's address is taken as the entry's address, which needs the node to
                    // be the first member of PopupEntry.
                    const auto* entry = reinterpret_cast<const PopupEntry*>(node);
                    e.choices.push_back(PopupChoiceView{entry->text ? entry->text : "",
                                                        entry->value, entry->flags});
                    if (call.recording()) {
                        listed += (i ? ", " : "") + gui::quoted(entry->text) + "=" +
                                  std::to_string(entry->value);
                    }
                    node = node->next;
                }
                // Runs for an incomplete list too, ahead of the misuse, so the record shows how
                // far the walk got.
                call.arguments([&] { return argumentsWith(listed); });
                if (!complete) {
                    reportMisuse("cgAddPopup: the choice list is shorter than its count");
                } else {
                    id = addElement("cgAddPopup", panel, std::move(e));
                }
            }
            call.result([&] { return std::to_string(id); });
            return id;
        });
}

// Returns 0 for an armed fault or a dead panel. Position and size are stored as given, and the two
// reserved values go into the record alone.
extern "C" uint32_t cgAddTextButton(CgPanel* panel, int16_t x, int16_t y, int16_t width,
                                    int16_t height, const char* text, uint32_t reservedA,
                                    uint32_t reservedB)
{
    return core::hostEntry(
        "cgAddTextButton", uint32_t{0},
        [&] {
            return gui::pointerText(panel) + ", " + gui::rectText(x, y, width, height) + ", " +
                   gui::quoted(text) + ", " + std::to_string(reservedA) + ", " +
                   std::to_string(reservedB);
        },
        [&](core::ServiceCall& call) {
            uint32_t id = 0;
            if (!call.faulted()) {
                gui::Element e;
                e.kind = ElementKind::TextButton;
                e.x = x;
                e.y = y;
                e.width = width;
                e.height = height;
                e.text = text ? text : "";
                id = addElement("cgAddTextButton", panel, std::move(e));
            }
            call.result([&] { return std::to_string(id); });
            return id;
        });
}

namespace {

// A slider's format string, read up to its terminator and at most 64 units.
std::u16string sliderFormat(const uint16_t* format)
{
    std::u16string fmt;
    if (format != nullptr) {
        constexpr size_t kMaxFormat = 64;
        // The bound is tested before the read, so the 65th unit is not touched: a text of 70 units
        // keeps its first 64.
        for (size_t i = 0; i < kMaxFormat && format[i] != 0; ++i) {
            fmt += static_cast<char16_t>(format[i]);
        }
    }
    return fmt;
}

}  // namespace

// Returns 0 for an armed fault, a minimum above the maximum or a dead panel, and of these only the
// dead panel is a misuse. The record shows the value as passed, while the element holds the
// clamped one.
extern "C" uint32_t cgAddSlider(CgPanel* panel, int16_t x, int16_t y, int16_t width,
                                int16_t height, int32_t minimum, int32_t maximum, int32_t value,
                                const char* label, const uint16_t* format, uint32_t flags,
                                uint32_t reserved)
{
    return core::hostEntry(
        "cgAddSlider", uint32_t{0},
        [&] {
            return gui::pointerText(panel) + ", " + gui::rectText(x, y, width, height) + ", " +
                   std::to_string(minimum) + ", " + std::to_string(maximum) + ", " +
                   std::to_string(value) + ", " + gui::quoted(label) + ", \"" +
                   gui::utf8(sliderFormat(format)) + "\", " + std::to_string(flags) + ", " +
                   std::to_string(reserved);
        },
        [&](core::ServiceCall& call) {
            uint32_t id = 0;
            // std::clamp is undefined for reversed bounds, so they are turned away before the
            // value is clamped; equal bounds are accepted.
            if (!call.faulted() && minimum <= maximum) {
                gui::Element e;
                e.kind = ElementKind::Slider;
                e.x = x;
                e.y = y;
                e.width = width;
                e.height = height;
                e.minimum = minimum;
                e.maximum = maximum;
                // With a range of -10 to 10, 25 is stored as 10. A negative value is kept as its
                // 32-bit pattern, so -5 becomes 4294967291 and casts back to -5.
                e.value = static_cast<uint32_t>(std::clamp(value, minimum, maximum));
                e.text = label ? label : "";
                e.format = sliderFormat(format);
                e.flags = flags;
                id = addElement("cgAddSlider", panel, std::move(e));
            }
            call.result([&] { return std::to_string(id); });
            return id;
        });
}

// Answers one question, code 35 on a popup: its current value. Another code or kind of element, an
// unknown number or a null output gives -1 without a misuse.
extern "C" int32_t cgGetElementInfo(CgPanel* panel, uint32_t element, uint32_t code,
                                    uint32_t* value)
{
    return core::hostEntry(
        "cgGetElementInfo", int32_t{-1},
        [&] {
            return gui::pointerText(panel) + ", " + std::to_string(element) + ", " +
                   std::to_string(code);
        },
        [&](core::ServiceCall& call) {
            int32_t result = -1;
            if (!call.faulted()) {
                gui::State& s = gui::state();
                std::lock_guard lock(s.mutex);
                gui::Panel* owner = nullptr;
                const gui::Element* e = gui::findElement(element, &owner);
                // The element must belong to the very panel passed, not to one of its sub-panels.
                // Testing owner against null keeps two failed lookups from passing as a match.
                if (e != nullptr && owner == gui::findPanel(panel) && owner != nullptr &&
                    code == 35 && e->kind == ElementKind::Popup && value != nullptr) {
                    *value = e->value;
                    result = 0;
                }
            }
            // *value is read after success alone, where the pointer is known to be set; after a
            // failure it may be null or uninitialised.
            call.result([&] {
                return std::to_string(result) +
                       (result == 0 ? " value " + std::to_string(*value) : std::string());
            });
            return result;
        });
}

// Hands over a waiting message first; on an empty queue the front end may deliver one, and then
// the queue is read with the caller's time-out. Returns the message's size, or 0 for an armed
// fault, a dead queue, a null buffer or a time-out.
extern "C" int32_t cgMsgQReceive2(CgMessage* buffer, int32_t timeout, MsgQueue* queue)
{
    return core::hostEntry(
        "cgMsgQReceive2", int32_t{0},
        [&] {
            return gui::pointerText(buffer) + ", " + std::to_string(timeout) + ", " +
                   gui::pointerText(queue);
        },
        [&](core::ServiceCall& call) -> int32_t {
            if (call.faulted()) {
                call.result("0");
                return 0;
            }
            if (buffer == nullptr || !gui::queueIsLive(queue)) {
                reportMisuse("cgMsgQReceive2: " + gui::pointerText(queue) +
                             " is not a live queue" + (buffer ? "" : " or the buffer is null"));
                call.result("0");
                return 0;
            }
            gui::State& s = gui::state();
            // Copied under the lock and called after its release, so other threads can use the
            // toolkit while the hook runs.
            ReceiveHook hook;
            RequesterView view;
            FrontEnd front;
            {
                std::lock_guard lock(s.mutex);
                const gui::Requester* r = gui::requesterOfQueue(queue);
                if (r != nullptr) {
                    view = gui::viewOf(*r);
                }
                // Read once, so the rest of the call keeps to one front end even if the setting
                // changes meanwhile.
                front = s.frontEnd;
                if (front == FrontEnd::Scripted) {
                    // Taken before the hook and the script act, so the snapshot shows the tree as
                    // it stood when the caller asked for a message.
                    gui::recordReceiveSnapshotLocked();
                }
                hook = s.hook;
            }
            if (hook) {
                // Runs ahead of the empty test: if the hook posts a message to this queue, the
                // front end is not asked. For a queue without a requester the view is a default
                // one.
                hook(view);
            }
            int32_t grace = 0;
            if (gui::queueEmpty(queue)) {
                if (front == FrontEnd::Scripted) {
                    grace = gui::runScript(queue);
                } else {
                    std::optional<RequesterView> current;
                    {
                        // Taken afresh, because the hook ran without this lock and the requester
                        // may have changed or closed since the first view was made.
                        std::lock_guard lock(s.mutex);
                        if (const gui::Requester* r = gui::requesterOfQueue(queue)) {
                            current = gui::viewOf(*r);
                        }
                    }
                    if (current) {
                        gui::deliver(queue, gui::terminalInteract(*current));
                    }
                }
            }
            uint32_t size = 0;
            bool owned = false;
            {
                std::lock_guard lock(s.mutex);
                owned = gui::requesterOfQueue(queue) != nullptr;
            }
            // A receive without time-out could wait for good on a queue the script left empty. The
            // grace lets another thread post first; after it, a class 7 message ends the wait. A
            // time-out of 0 or more ends by itself and skips this.
            if (front == FrontEnd::Scripted && owned && timeout < 0 && gui::queueEmpty(queue)) {
                size = gui::awaitPostOrQuit(queue, buffer, grace);
            }
            // Still 0 when the wait was skipped, or when awaitPostOrQuit delivered its class 7
            // message, which this receive then picks up.
            if (size == 0) {
                size = gui::queueReceive(queue, buffer, sizeof *buffer, timeout);
            }
            // The message fields are read from 24 bytes up; a shorter message may not have filled
            // them, so the record shows its size alone.
            call.result([&] {
                return std::to_string(size) +
                       (size >= 24 ? " class " + std::to_string(buffer->msgClass) + " element " +
                                         std::to_string(buffer->elementId) + " value " +
                                         std::to_string(buffer->value)
                                   : std::string());
            });
            return static_cast<int32_t>(size);
        });
}
