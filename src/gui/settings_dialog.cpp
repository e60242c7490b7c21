// The settings dialog of command 4: a requester with an upper panel holding the mode popup and
// a lower panel whose inner panel holds, in mode 1 only, the mask button and the softness
// slider. It edits working copies of mode, mask reference and softness and writes all three
// back only on OK.
#include <cstring>
#include <initializer_list>

#include "gui/gui.hpp"
#include "halcyone/halcyone.hpp"
#include "host/qelmorgui.h"
#include "host/qelmorreq.h"
#include "host/qelmorres.h"
#include "host/qelstlib.h"
#include "host/qemsgq.h"

namespace halcyone {
namespace {

constexpr uint32_t kStringTitle = 110;
constexpr uint32_t kStringModeLabel = 120;
constexpr uint32_t kStringCrossfade = 122;
constexpr uint32_t kStringMaskWipe = 124;
constexpr uint32_t kStringMaskButton = 126;
constexpr uint32_t kStringSoftnessLabel = 128;

constexpr uint32_t kQueueCapacity = 50;
constexpr uint32_t kRequesterFlags = 0x0010001Eu;
constexpr uint32_t kOuterPanelFlags = 64;
constexpr uint32_t kInnerPanelFlags = 512;
constexpr uint32_t kPopupEntryFlags = 0x201;
constexpr uint32_t kSliderFlags = 0x120000u;
constexpr uint32_t kInfoPopupValue = 35;
constexpr uint32_t kFillPen = 2;

constexpr int32_t kLogLevel = 4;
constexpr int32_t kLocRequester = 285;
constexpr int32_t kLocButtonOutOfMode = 240;
constexpr int32_t kLocSliderOutOfMode = 252;
constexpr int32_t kLocUnknownElement = 269;

// The slider's value format, "%ld%%", in 16-bit characters.
constexpr uint16_t kSoftnessFormat[] = {u'%', u'l', u'd', u'%', u'%', 0};

// Height of one row of elements: the font height plus the toolkit's extra height and 4.
uint16_t rowHeight()
{
    const uint16_t font = static_cast<uint16_t>(cgGetFontHeightMonitor(cgGetDefaultMonitor()));
    return static_cast<uint16_t>(font + static_cast<uint16_t>(cgGetAddHeight()) + 4);
}

uint16_t convertWidth(int16_t units)
{
    return static_cast<uint16_t>(cgConvertWidth(units));
}

// A label's width rounded up to whole columns, as a signed 16-bit value. The division is
// signed and truncates toward zero. A column width of 0 (a broken toolkit) cannot round: the
// width is taken as it is rather than divide by zero.
int16_t roundedLabelWidth(const char* text, uint16_t column)
{
    const int32_t w = cgTextLength(text);
    if (column == 0) {
        return static_cast<int16_t>(w);
    }
    const int32_t c = column;
    return static_cast<int16_t>(((w - 1 + c) / c) * c);
}

// Every size of the dialog, computed once when it opens (unsigned 16-bit, as they are passed).
struct Layout {
    uint16_t row = 0;
    uint16_t margin = 0;
    uint16_t column = 0;
    uint16_t grid = 0;
    uint16_t dialogWidth = 0;
    uint16_t upperHeight = 0;
    uint16_t lowerHeight = 0;
    uint16_t innerHeight = 0;
    uint16_t gap = 0;
    uint16_t dialogHeight = 0;
    uint16_t labelColumn = 0;
};

Layout computeLayout(ResCatalog* catalogue)
{
    Layout l;
    l.row = rowHeight();
    l.margin = static_cast<uint16_t>(convertWidth(6) + 2);
    l.column = static_cast<uint16_t>(cgConvertGadgetWidth(32));
    l.grid = static_cast<uint16_t>(12 * l.column + 11 * convertWidth(2));
    l.dialogWidth = static_cast<uint16_t>(l.grid + 2 * l.margin);
    l.upperHeight = static_cast<uint16_t>(l.row + 2 * l.margin);
    l.lowerHeight =
        static_cast<uint16_t>(3 * l.row + 2 * convertWidth(4) + 2 * l.margin);
    l.innerHeight = static_cast<uint16_t>(l.lowerHeight - 2 * l.margin);
    l.gap = static_cast<uint16_t>(cgConvertHeight(10));
    l.dialogHeight = static_cast<uint16_t>(l.upperHeight + l.gap + l.lowerHeight);

    int16_t widest = 0;
    for (const uint32_t id : {kStringModeLabel, kStringSoftnessLabel}) {
        const int16_t w = roundedLabelWidth(resGetString(catalogue, id), l.column);
        if (w > widest) {
            widest = w;
        }
    }
    l.labelColumn = static_cast<uint16_t>(static_cast<uint16_t>(widest) + 2 * convertWidth(4) + 4);
    return l;
}

// The layout of the dialog open on this thread, null when none is. Every build of the
// softness row, the first one and the rebuilds of a mode change alike, takes its row height from
// the sizes computed when the dialog opened, so the row keeps fitting the panels sized from them
// even when the toolkit's metrics change while the dialog is open.
thread_local const Layout* openLayout = nullptr;

// Publishes a dialog's layout to the row builder for the duration of the dialog.
class OpenLayoutScope {
public:
    explicit OpenLayoutScope(const Layout& layout) : previous_(openLayout) { openLayout = &layout; }
    ~OpenLayoutScope() { openLayout = previous_; }
    OpenLayoutScope(const OpenLayoutScope&) = delete;
    OpenLayoutScope& operator=(const OpenLayoutScope&) = delete;

private:
    const Layout* previous_;
};

int16_t s16(uint16_t value)
{
    return static_cast<int16_t>(value);
}

// The working state of one run of the dialog.
struct Dialog {
    ResCatalog* catalogue = nullptr;
    uint16_t mode = 0;
    uint32_t softness = 0;
    TxPrefs mask{};
    Layout layout;
    CreqRequest request{};
    CgPanel* upper = nullptr;
    CgPanel* lower = nullptr;
    CgPanel* inner = nullptr;
    uint32_t popupId = 0;
    uint32_t buttonId = 0;
    uint32_t sliderId = 0;
};

void buildPopup(Dialog& d)
{
    ListHeader choices;
    PopupEntry entries[2];
    std::memset(&choices, 0, sizeof choices);
    std::memset(entries, 0, sizeof entries);
    lstInitList(&choices);
    const uint32_t texts[2] = {kStringCrossfade, kStringMaskWipe};
    for (uint32_t i = 0; i < 2; ++i) {
        entries[i].flags = kPopupEntryFlags;
        entries[i].text = resGetString(d.catalogue, texts[i]);
        entries[i].value = i;
        lstAppendNode(&choices, &entries[i].node);
    }
    const Layout& l = d.layout;
    d.popupId = cgAddPopup(d.upper, s16(static_cast<uint16_t>(l.margin + l.labelColumn)),
                           s16(l.margin), s16(static_cast<uint16_t>(l.grid - l.labelColumn)),
                           s16(l.row), &choices, d.mode,
                           resGetString(d.catalogue, kStringModeLabel), 0, 0);
}

// (Re)builds the inner panel in the lower panel with the row of the working mode.
void buildInner(Dialog& d)
{
    const Layout& l = d.layout;
    d.inner = cgCreatePanel(d.lower, s16(l.margin), s16(l.margin), s16(l.grid),
                            s16(l.innerHeight), kInnerPanelFlags, 0, 0);
    d.buttonId = 0;
    d.sliderId = 0;
    if (d.inner == nullptr) {
        return;
    }
    CgRect rect{};
    cgGetPanelRect(d.inner, &rect);
    guiAddSoftnessRow(d.inner, d.mode, d.catalogue, l.labelColumn, &d.buttonId, &d.sliderId,
                      d.softness, &rect);
}

void modeChange(Dialog& d)
{
    uint32_t cell = d.mode;
    if (cgGetElementInfo(d.upper, d.popupId, kInfoPopupValue, &cell) == 0) {
        d.mode = static_cast<uint16_t>(cell);
    }
    // Without a lower panel there is nothing to rebuild.
    if (d.lower == nullptr) {
        return;
    }
    if (d.inner != nullptr) {
        cgRemovePanel(d.inner);
        d.inner = nullptr;
    }
    const Layout& l = d.layout;
    cgFillBackground(d.lower, s16(l.margin), s16(l.margin),
                     s16(static_cast<uint16_t>(l.margin + l.grid - 1)),
                     s16(static_cast<uint16_t>(l.margin + l.innerHeight - 1)), kFillPen, 0);
    buildInner(d);
}

// Runs the message loop; true when the user confirmed with OK.
bool messageLoop(Dialog& d)
{
    for (;;) {
        CgMessage message;
        std::memset(&message, 0, sizeof message);
        if (cgMsgQReceive2(&message, -1, d.request.msgQueue) != static_cast<int32_t>(sizeof message)) {
            continue;
        }
        if (message.msgClass == CG_MSG_CLOSE || message.msgClass == CG_MSG_QUIT) {
            return false;
        }
        if (message.msgClass != CG_MSG_ELEMENT) {
            continue;
        }
        const uint32_t id = message.elementId;
        if (id == d.request.cancelId) {
            return false;
        }
        if (id == d.request.okId) {
            return true;
        }
        if (id == d.popupId) {
            modeChange(d);
        } else if (id == d.buttonId) {
            if (d.mode == 1) {
                guiChooseMask(&d.mask);
            } else {
                logFailure(kLogLevel, kLocButtonOutOfMode, kSourceGui);
            }
        } else if (id == d.sliderId) {
            if (d.mode == 1) {
                d.softness = message.value;
            } else {
                logFailure(kLogLevel, kLocSliderOutOfMode, kSourceGui);
            }
        } else {
            logFailure(kLogLevel, kLocUnknownElement, kSourceGui);
        }
    }
}

}  // namespace

void guiAddSoftnessRow(CgPanel* panel, uint16_t mode, ResCatalog* catalogue,
                       uint16_t labelColumn, uint32_t* buttonId, uint32_t* sliderId,
                       uint32_t softness, const CgRect* panelRect)
{
    if (mode != 1 || panel == nullptr || panelRect == nullptr) {
        return;
    }
    // Outside an open dialog there are no opening sizes: the row height is asked for as the
    // opening does.
    const uint16_t row = openLayout != nullptr ? openLayout->row : rowHeight();
    const uint16_t innerWidth = panelRect->width;
    const uint32_t button = cgAddTextButton(panel, 0, 0, s16(innerWidth), s16(row),
                                            resGetString(catalogue, kStringMaskButton), 0, 0);
    const uint16_t sliderY = static_cast<uint16_t>(row + convertWidth(4));
    const uint32_t slider =
        cgAddSlider(panel, s16(labelColumn), s16(sliderY),
                    s16(static_cast<uint16_t>(innerWidth - labelColumn)), s16(row), 0, 100,
                    static_cast<int32_t>(softness), resGetString(catalogue, kStringSoftnessLabel),
                    kSoftnessFormat, kSliderFlags, 0);
    if (buttonId != nullptr) {
        *buttonId = button;
    }
    if (sliderId != nullptr) {
        *sliderId = slider;
    }
}

void guiSettingsDialog(uint32_t* mode, TxPrefs* maskPrefs, uint32_t* softness)
{
    Dialog d;
    d.catalogue = resLoadStrings("halcyone");
    d.mode = static_cast<uint16_t>(*mode);
    d.softness = *softness;
    std::memcpy(&d.mask, maskPrefs, sizeof d.mask);
    if (d.catalogue == nullptr) {
        return;
    }
    d.layout = computeLayout(d.catalogue);
    const Layout& l = d.layout;
    const OpenLayoutScope scope(l);

    std::memset(&d.request, 0, sizeof d.request);
    d.request.msgQueue = msgQCreate(kQueueCapacity, sizeof(CgMessage), 0);
    if (d.request.msgQueue == nullptr) {
        // Without a queue the requester could never close: do not open it.
        resFreeStrings(d.catalogue);
        return;
    }
    d.request.title = resGetString(d.catalogue, kStringTitle);
    d.request.width = l.dialogWidth;
    d.request.height = l.dialogHeight;
    d.request.flags = kRequesterFlags;
    if (creqCreateRequest(&d.request) != 0) {
        logFailure(kLogLevel, kLocRequester, kSourceGui);
        msgQDelete(d.request.msgQueue);
        resFreeStrings(d.catalogue);
        return;
    }

    d.upper = cgCreatePanel(d.request.window, 0, 0, s16(l.dialogWidth), s16(l.upperHeight),
                            kOuterPanelFlags, 0, 0);
    if (d.upper != nullptr) {
        buildPopup(d);
    }
    d.lower = cgCreatePanel(d.request.window, 0, s16(static_cast<uint16_t>(l.upperHeight + l.gap)),
                            s16(l.dialogWidth), s16(l.lowerHeight), kOuterPanelFlags, 0, 0);
    if (d.lower != nullptr) {
        buildInner(d);
    }

    if (messageLoop(d)) {
        *mode = d.mode;
        std::memcpy(maskPrefs, &d.mask, sizeof d.mask);
        *softness = d.softness;
    }

    creqDeleteRequest(&d.request);
    msgQDelete(d.request.msgQueue);
    resFreeStrings(d.catalogue);
}

}  // namespace halcyone
