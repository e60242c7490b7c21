/* qelstlib: doubly linked lists. On Windows these two are imported by ordinal. */
#ifndef HOST_QELSTLIB_H
#define HOST_QELSTLIB_H

#include <stddef.h>
#include <stdint.h>

#include "hostapi.h"

HOST_EXTERN_C_BEGIN

typedef struct ListNode {
    struct ListNode* next;
    struct ListNode* prev;
    uint32_t kind;
} ListNode;

typedef struct ListHeader {
    ListNode* head;
    ListNode* tail;
    uint32_t count;
} ListHeader;

/* Makes list empty. (ordinal 16) */
HOST_API void lstInitList(ListHeader* list);
/* Appends node at the tail; the list does not own it. (ordinal 10) */
HOST_API void lstAppendNode(ListHeader* list, ListNode* node);

HOST_EXTERN_C_END

#if HOST_LAYOUT_X86_32
HOST_STATIC_ASSERT(sizeof(ListNode) == 12, "ListNode size");
HOST_STATIC_ASSERT(sizeof(ListHeader) == 12, "ListHeader size");
#endif

#endif
