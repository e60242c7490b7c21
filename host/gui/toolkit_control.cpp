// The toolkit's control API: views of the tree, metrics, the front end in use, the receive hook,
// the media chooser's scripted answers and the reset of the whole toolkit.
#include <algorithm>
#include <string>

#include "gui/gui_internal.hpp"

namespace orvane::host {
namespace {

size_t countPanels(const std::vector<std::unique_ptr<gui::Panel>>& panels)
{
    size_t n = 0;
    for (const auto& p : panels) {
        n += 1 + countPanels(p->children);
    }
    return n;
}

void findAll(const std::vector<PanelView>& panels, std::vector<ElementView>& out)
{
    for (const PanelView& p : panels) {
        out.insert(out.end(), p.elements.begin(), p.elements.end());
        findAll(p.panels, out);
    }
}

}  // namespace

std::string ElementView::shownValue() const
{
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        if (c != u'%') {
            out += gui::utf8(std::u16string(1, c));
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && (format[j] == u'l' || format[j] == u'h')) {
            ++j;
        }
        if (j < format.size() && (format[j] == u'd' || format[j] == u'i' || format[j] == u'u')) {
            out += std::to_string(static_cast<int32_t>(value));
            i = j;
        } else if (j == i + 1 && j < format.size() && format[j] == u'%') {
            out += '%';
            i = j;
        } else {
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
    findAll(panels, out);
    return out;
}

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
        n += countPanels(r->panels);
    }
    return n;
}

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

void onReceive(ReceiveHook hook)
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    s.hook = std::move(hook);
}

bool postMessage(MsgQueue* queue, const ScriptedMessage& message)
{
    return gui::deliver(queue, message);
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

std::string terminalError()
{
    gui::State& s = gui::state();
    std::lock_guard lock(s.mutex);
    return s.terminalError;
}

void resetChooserRecords();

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
