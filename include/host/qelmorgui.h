/* qelmorgui: the dialog toolkit: monitors, panels, elements and message receipt. */
#ifndef HOST_QELMORGUI_H
#define HOST_QELMORGUI_H

#include <stddef.h>
#include <stdint.h>

#include "hostapi.h"
#include "qelstlib.h"
#include "qemsgq.h"

HOST_EXTERN_C_BEGIN

typedef struct CgMonitor CgMonitor;   /* opaque */
typedef struct CgPanel CgPanel;       /* opaque */

/* A message as received from a queue: 44 bytes. */
typedef struct CgMessage {
    uint16_t msgClass;     /*  0: 4 element event, 6 and 7 close requests */
    uint8_t  hostA[10];
    uint32_t elementId;    /* 12 */
    uint8_t  hostB[4];
    uint32_t value;        /* 20 */
    uint8_t  hostC[20];
} CgMessage;

#define CG_MSG_ELEMENT 4
#define CG_MSG_CLOSE   6
#define CG_MSG_QUIT    7

/* A panel's rectangle: 8 bytes. */
typedef struct CgRect {
    int16_t  x;
    int16_t  y;
    uint16_t width;        /* 4 */
    uint16_t height;
} CgRect;

/* One choice of a popup, in the list library's entry format. */
typedef struct PopupEntry {
    ListNode    node;          /*  0 */
    uint32_t    flags;         /* 12 */
    const char* text;          /* 16 */
    uint8_t     reserved[16];  /* 20 */
    uint32_t    value;         /* 36 */
    uint32_t    reserved2;     /* 40 */
} PopupEntry;

/* The monitor dialogs open on; owned by the toolkit, never null. [UI thread] */
HOST_API CgMonitor* cgGetDefaultMonitor(void);
/* Layout metrics in pixels: the font height, the extra height of an element, and sizes given in
 * layout units (widths, heights, and columns of gadget width). They cannot fail. [UI thread] */
HOST_API int16_t cgGetFontHeightMonitor(CgMonitor* monitor);
HOST_API int16_t cgGetAddHeight(void);
HOST_API int16_t cgConvertWidth(int16_t units);
HOST_API int16_t cgConvertHeight(int16_t units);
HOST_API int16_t cgConvertGadgetWidth(int16_t units);
/* Width of text in pixels in the toolkit's font. [UI thread] */
HOST_API int16_t cgTextLength(const char* text);

/* A new panel in parent (a requester window or a panel); removed with cgRemovePanel or with its
 * requester. Null on failure. [UI thread] */
HOST_API CgPanel* cgCreatePanel(void* parent, int16_t x, int16_t y, int16_t width, int16_t height,
                                uint32_t flags, uint32_t reservedA, uint32_t reservedB);
/* Writes the panel's rectangle; its usable width is at offset 4. */
HOST_API void cgGetPanelRect(CgPanel* panel, CgRect* rect);
/* Removes the panel with its elements and sub-panels. */
HOST_API void cgRemovePanel(CgPanel* panel);
/* Clears the rectangle with corners (x0, y0) and (x1, y1), inclusive, to the background. */
HOST_API void cgFillBackground(CgPanel* panel, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                               uint32_t pen, uint32_t flags);
/* Adds a popup; it takes its own copy of the choices. Returns the element id, 0 on failure. */
HOST_API uint32_t cgAddPopup(CgPanel* panel, int16_t x, int16_t y, int16_t width, int16_t height,
                             ListHeader* choices, uint32_t value, const char* label,
                             uint32_t reservedA, uint32_t reservedB);
/* Adds a text button. Returns the element id, 0 on failure. */
HOST_API uint32_t cgAddTextButton(CgPanel* panel, int16_t x, int16_t y, int16_t width,
                                  int16_t height, const char* text, uint32_t reservedA,
                                  uint32_t reservedB);
/* Adds a slider showing its value through format (16-bit characters, printf-like). Returns the
 * element id, 0 on failure. */
HOST_API uint32_t cgAddSlider(CgPanel* panel, int16_t x, int16_t y, int16_t width, int16_t height,
                              int32_t minimum, int32_t maximum, int32_t value, const char* label,
                              const uint16_t* format, uint32_t flags, uint32_t reserved);
/* Info code 35 on a popup writes its current value into *value. 0 on success, -1 otherwise. */
HOST_API int32_t cgGetElementInfo(CgPanel* panel, uint32_t element, uint32_t code,
                                  uint32_t* value);
/* Waits up to timeout milliseconds (-1: without limit) for a message and copies it into buffer;
 * returns its size in bytes, or 0 on time-out or failure. [UI thread] */
HOST_API int32_t cgMsgQReceive2(CgMessage* buffer, int32_t timeout, MsgQueue* queue);

HOST_EXTERN_C_END

HOST_STATIC_ASSERT(sizeof(CgMessage) == 44, "CgMessage is 44 bytes on every target");
HOST_STATIC_ASSERT(offsetof(CgMessage, msgClass) == 0, "CgMessage.msgClass");
HOST_STATIC_ASSERT(offsetof(CgMessage, elementId) == 12, "CgMessage.elementId");
HOST_STATIC_ASSERT(offsetof(CgMessage, value) == 20, "CgMessage.value");
HOST_STATIC_ASSERT(offsetof(CgRect, width) == 4, "CgRect.width");
HOST_STATIC_ASSERT(sizeof(CgRect) == 8, "CgRect is 8 bytes on every target");
#if HOST_LAYOUT_X86_32
HOST_STATIC_ASSERT(offsetof(PopupEntry, node) == 0, "PopupEntry.node");
HOST_STATIC_ASSERT(offsetof(PopupEntry, flags) == 12, "PopupEntry.flags");
HOST_STATIC_ASSERT(offsetof(PopupEntry, text) == 16, "PopupEntry.text");
HOST_STATIC_ASSERT(offsetof(PopupEntry, value) == 36, "PopupEntry.value");
HOST_STATIC_ASSERT(sizeof(PopupEntry) == 44, "PopupEntry size");
#endif

#endif
