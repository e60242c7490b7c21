// The dialog toolkit's retained tree, shared by qelmorgui, qelmorreq, the front ends and the
// control API: the one state, the lookups of requesters, panels and elements, the views of the
// tree, and the delivery of a message to a requester's queue.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "gui/gui_internal.hpp"

namespace orvane::host::gui {
namespace {

void collect(const Panel& panel, PanelView& view)
{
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

}  // namespace

void untrackTree(const Panel& panel, std::string_view service)
{
    for (const auto& child : panel.children) {
        untrackTree(*child, service);
    }
    untrackHandle("panel", &panel, service);
}

std::string quoted(const char* text)
{
    return text ? std::string("\"") + text + "\"" : std::string("null");
}

// The text of a UTF-16 string, for the call record and shown values (BMP only).
std::string utf8(const std::u16string& text)
{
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

Requester* findRequester(const void* window)
{
    for (auto& r : state().requesters) {
        if (r.get() == window) {
            return r.get();
        }
    }
    return nullptr;
}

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

const Requester* requesterOfQueue(const MsgQueue* queue)
{
    for (auto& r : state().requesters) {
        if (r->queue == queue) {
            return r.get();
        }
    }
    return nullptr;
}

Element* findElement(uint32_t id, Panel** owner)
{
    for (auto& r : state().requesters) {
        if (Element* e = findElementIn(r->panels, id, owner)) {
            return e;
        }
    }
    return nullptr;
}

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

uint32_t newElementId()
{
    State& s = state();
    const uint32_t id = s.nextElementId++;
    if (s.nextElementId == 0) {
        s.nextElementId = 1;
    }
    return id;
}

bool deliver(MsgQueue* queue, const ScriptedMessage& message)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (message.msgClass == CG_MSG_ELEMENT) {
            if (Element* e = findElement(message.elementId)) {
                if (e->kind == ElementKind::Popup) {
                    e->value = message.value;
                } else if (e->kind == ElementKind::Slider) {
                    e->value = static_cast<uint32_t>(std::clamp<int64_t>(
                        static_cast<int32_t>(message.value), e->minimum, e->maximum));
                }
            }
        }
    }
    CgMessage m;
    std::memset(&m, 0, sizeof m);
    m.msgClass = message.msgClass;
    m.elementId = message.elementId;
    m.value = message.value;
    if (message.size <= sizeof m) {
        return queuePost(queue, &m, message.size);
    }
    // A larger message than the record: the record followed by zero bytes.
    std::vector<uint8_t> bytes(message.size, 0);
    std::memcpy(bytes.data(), &m, sizeof m);
    return queuePost(queue, bytes.data(), bytes.size());
}

}  // namespace orvane::host::gui
