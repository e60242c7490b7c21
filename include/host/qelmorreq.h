/* qelmorreq: requester windows with OK and Cancel. */
#ifndef HOST_QELMORREQ_H
#define HOST_QELMORREQ_H

#include <stddef.h>
#include <stdint.h>

#include "hostapi.h"
#include "qemsgq.h"

HOST_EXTERN_C_BEGIN

/* A requester window's record, 60 bytes on 32-bit x86; the caller zero-fills it before use and
 * the reserved words stay zero. */
typedef struct CreqRequest {
    void*       window;        /*  0: set by creqCreateRequest */
    uint32_t    reserved0;     /*  4 */
    uint16_t    width;         /*  8 */
    uint16_t    height;        /* 10 */
    MsgQueue*   msgQueue;      /* 12 */
    uint32_t    flags;         /* 16 */
    const char* title;         /* 20 */
    uint8_t     reserved1[24]; /* 24 */
    uint32_t    okId;          /* 48: set by creqCreateRequest */
    uint32_t    cancelId;      /* 52: set by creqCreateRequest */
    uint32_t    reserved2;     /* 56 */
} CreqRequest;

/* Opens the requester at the given size, flags and title, fills window, okId and cancelId, and
 * posts the messages of the requester and its elements to msgQueue. 0 on success, -1 on
 * failure (the record's host fields untouched). [UI thread] */
HOST_API int32_t creqCreateRequest(CreqRequest* request);
/* Closes the requester with its panels and elements. [UI thread] */
HOST_API void creqDeleteRequest(CreqRequest* request);

HOST_EXTERN_C_END

#if HOST_LAYOUT_X86_32
HOST_STATIC_ASSERT(offsetof(CreqRequest, window) == 0, "CreqRequest.window");
HOST_STATIC_ASSERT(offsetof(CreqRequest, reserved0) == 4, "CreqRequest.reserved0");
HOST_STATIC_ASSERT(offsetof(CreqRequest, width) == 8, "CreqRequest.width");
HOST_STATIC_ASSERT(offsetof(CreqRequest, height) == 10, "CreqRequest.height");
HOST_STATIC_ASSERT(offsetof(CreqRequest, msgQueue) == 12, "CreqRequest.msgQueue");
HOST_STATIC_ASSERT(offsetof(CreqRequest, flags) == 16, "CreqRequest.flags");
HOST_STATIC_ASSERT(offsetof(CreqRequest, title) == 20, "CreqRequest.title");
HOST_STATIC_ASSERT(offsetof(CreqRequest, reserved1) == 24, "CreqRequest.reserved1");
HOST_STATIC_ASSERT(offsetof(CreqRequest, okId) == 48, "CreqRequest.okId");
HOST_STATIC_ASSERT(offsetof(CreqRequest, cancelId) == 52, "CreqRequest.cancelId");
HOST_STATIC_ASSERT(offsetof(CreqRequest, reserved2) == 56, "CreqRequest.reserved2");
HOST_STATIC_ASSERT(sizeof(CreqRequest) == 60, "CreqRequest size");
#endif

#endif
