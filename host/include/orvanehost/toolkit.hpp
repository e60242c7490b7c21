// Control API of the reference host's dialog toolkit: the retained tree of requesters, panels
// and elements that qelmorgui/qelmorreq build, the front end that feeds their message queues
// (a script for tests, or the interactive terminal for people), the media chooser's answers,
// and the catalogue and font metrics the toolkit reports. C++ only; never crosses the host ABI.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvanehost/export.hpp"
#include "host/qelmorgui.h"
#include "host/qemsgq.h"
#include "host/txlib.h"

namespace orvane::host {

// ---- The tree as it can be inspected -------------------------------------------------------

enum class ElementKind : uint8_t { Popup, TextButton, Slider };

struct PopupChoiceView {
    std::string text;
    uint32_t value = 0;
    uint32_t flags = 0;
};

struct ORVANE_HOST_EXPORT ElementView {
    uint32_t id = 0;
    ElementKind kind = ElementKind::TextButton;
    int x = 0, y = 0, width = 0, height = 0;  // relative to the element's panel
    std::string text;                         // a popup's or slider's label, a button's text
    std::vector<PopupChoiceView> choices;     // popup only
    uint32_t value = 0;                       // popup: current choice value; slider: position
    int32_t minimum = 0, maximum = 0;         // slider only
    std::u16string format;                    // slider only
    uint32_t flags = 0;                       // slider only
    // The slider's value as its format shows it ("%ld" and "%%" understood), e.g. "40%".
    std::string shownValue() const;
};

struct FillView {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t pen = 0, flags = 0;
};

struct PanelView {
    const void* handle = nullptr;
    int x = 0, y = 0, width = 0, height = 0;  // relative to the parent
    uint32_t flags = 0;
    std::vector<ElementView> elements;
    std::vector<PanelView> panels;
    std::vector<FillView> fills;               // cgFillBackground calls on this panel, in order
};

struct ORVANE_HOST_EXPORT RequesterView {
    const void* window = nullptr;
    std::string title;
    int width = 0, height = 0;
    uint32_t flags = 0;
    uint32_t okId = 0, cancelId = 0;
    const MsgQueue* queue = nullptr;
    std::vector<PanelView> panels;

    // The first element of a kind anywhere in the tree (depth first, in creation order), or
    // null. ElementKind::TextButton finds the first text button of the panels (not OK/Cancel).
    const ElementView* find(ElementKind kind) const;
    const ElementView* findId(uint32_t id) const;
    // Every element of every panel, depth first.
    std::vector<ElementView> allElements() const;
};

// Every open requester, in the order they were opened.
ORVANE_HOST_EXPORT std::vector<RequesterView> snapshotRequesters();
// Live panels of every requester, counted through sub-panels.
ORVANE_HOST_EXPORT size_t livePanels();

// ---- Metrics and catalogue -----------------------------------------------------------------

// The toolkit's font and layout metrics. cgConvertWidth(u) = u * widthPerUnit, cgConvertHeight
// (u) = u * heightPerUnit, cgConvertGadgetWidth(u) = u * columnWidth / 32, cgTextLength = the
// number of characters (UTF-8 code points) * charWidth. Results are bounded to 16 bits.
struct ToolkitMetrics {
    int16_t fontHeight = 13;
    int16_t addHeight = 6;
    int16_t widthPerUnit = 2;
    int16_t heightPerUnit = 2;
    int16_t columnWidth = 40;
    int16_t charWidth = 7;
};
ORVANE_HOST_EXPORT void setMetrics(const ToolkitMetrics& metrics);
ORVANE_HOST_EXPORT ToolkitMetrics metrics();

// String catalogues (qelmorres). The host ships none of its own: an embedder registers the
// catalogues that come with an operator before it loads that operator, and resLoadStrings serves
// a registered catalogue by its name (each load takes its own copy of the strings). Registering
// a name again replaces its strings for catalogues loaded from then on. Registrations are the
// embedder's installation, not test state: resetToolkit keeps them.
using CatalogStrings = std::map<uint32_t, std::string>;
ORVANE_HOST_EXPORT void registerCatalog(const std::string& name, CatalogStrings strings);
// Replaces one string, in every catalogue loaded from now on, until resetToolkit.
ORVANE_HOST_EXPORT void setCatalogString(uint32_t id, std::string text);
// The registered text of a catalogue string, without setCatalogString's replacements ("" for an
// unknown id or catalogue).
ORVANE_HOST_EXPORT std::string catalogString(const std::string& catalogue, uint32_t id);

// ---- Front ends ----------------------------------------------------------------------------

enum class FrontEnd : uint8_t { Scripted, Terminal };
ORVANE_HOST_EXPORT void setFrontEnd(FrontEnd frontEnd);
ORVANE_HOST_EXPORT FrontEnd frontEnd();

// One message a front end delivers: class, element id, value, and the size the receive
// reports (44 for a whole message). When the element is a popup or slider of an open
// requester, its value becomes `value` first, as when a user moves it.
struct ScriptedMessage {
    uint16_t msgClass = CG_MSG_ELEMENT;
    uint32_t elementId = 0;
    uint32_t value = 0;
    uint32_t size = sizeof(CgMessage);
};

// A step of a script, evaluated when a receive finds its queue empty, on the requester that
// owns the queue, so it can name elements created after the script was written. nullopt: the
// step delivers nothing (the next step is tried).
using ScriptStep = std::function<std::optional<ScriptedMessage>(const RequesterView& requester)>;
ORVANE_HOST_EXPORT void scriptStep(ScriptStep step);
// Ready-made steps.
ORVANE_HOST_EXPORT ScriptStep pressOk();
ORVANE_HOST_EXPORT ScriptStep pressCancel();
ORVANE_HOST_EXPORT ScriptStep pressButton();                 // the first text button (the mask button)
ORVANE_HOST_EXPORT ScriptStep moveSlider(uint32_t value);    // the first slider
ORVANE_HOST_EXPORT ScriptStep choosePopup(uint32_t value);   // the first popup
ORVANE_HOST_EXPORT ScriptStep sendClass(uint16_t msgClass);  // a message of that class, element 0
ORVANE_HOST_EXPORT ScriptStep sendMessage(ScriptedMessage message);
ORVANE_HOST_EXPORT size_t pendingScriptSteps();

// Called at every cgMsgQReceive2 before a message is taken, with the requester that owns the
// queue (or an empty view when none does); it may post with postMessage.
using ReceiveHook = std::function<void(const RequesterView& requester)>;
ORVANE_HOST_EXPORT void onReceive(ReceiveHook hook);
// Posts a message to a queue, as the toolkit does (any thread). False when the queue is full,
// not live, or the size is larger than the queue's message size.
ORVANE_HOST_EXPORT bool postMessage(MsgQueue* queue, const ScriptedMessage& message);
// The tree at each cgMsgQReceive2 of the scripted front end, in order.
ORVANE_HOST_EXPORT std::vector<std::vector<RequesterView>> receiveSnapshots();
// How long a receive without time-out waits for a post from another thread once the script is
// exhausted, before it reports the exhausted script and closes the requester (class 7).
ORVANE_HOST_EXPORT void setScriptGrace(int milliseconds);

// ---- Media chooser -------------------------------------------------------------------------

struct ChooserAnswer {
    enum class Kind : uint8_t { Confirm, Cancel, Fail } kind = Kind::Cancel;
    TxPrefs prefs{};  // the chosen reference, for Confirm
};
// Queues the answer the scripted chooser gives at its next txRequest.
ORVANE_HOST_EXPORT void scriptChooser(ChooserAnswer answer);
ORVANE_HOST_EXPORT size_t pendingChooserAnswers();

// What a chooser request was set up with and how it ended.
struct ChooserRequestView {
    const void* handle = nullptr;
    int32_t kind = 0;
    std::optional<uint32_t> types;
    std::optional<TxPrefs> prefs;
    std::optional<std::string> title;
    uint32_t titleFlags = 0;
    std::optional<uint32_t> options;
    std::optional<uint32_t> product;
    uint32_t productFlags = 0;
    int runs = 0;
    uint32_t runFlags = 0;
    int32_t status = 0;
    bool freed = false;
};
ORVANE_HOST_EXPORT std::vector<ChooserRequestView> chooserRequests();

// ---- Terminal front end --------------------------------------------------------------------

// Why the terminal front end ended a requester on its own ("" when it did not): the terminal
// too small, no terminal, or an interrupt. The requester then receives a class 7 message.
ORVANE_HOST_EXPORT std::string terminalError();

// ---- Whole toolkit -------------------------------------------------------------------------

// Back to a fresh toolkit: scripted front end, no script, answers, hook, snapshots or request
// records, default metrics and catalogue. Open requesters and live handles are kept (the test
// fixture checks them). resetHost does this too; on its own it leaves the rest of the host as
// it is.
ORVANE_HOST_EXPORT void resetToolkit();

}  // namespace orvane::host
