// qelstlib: doubly linked lists of caller-owned nodes.
#include "host/qelstlib.h"

#include <string>

#include "core/entry.hpp"
#include "gui/gui_internal.hpp"

using namespace orvane::host;

// Both record their call before they touch the list.
extern "C" void lstInitList(ListHeader* list)
{
    core::hostEntry(
        "lstInitList", [&] { return gui::pointerText(list); },
        [&](core::ServiceCall& call) {
            call.recordNow();
            if (list == nullptr) {
                reportMisuse("lstInitList: null list");
                return;
            }
            // Only the header is reset. Nodes linked before are neither visited nor freed, since
            // they belong to the caller.
            list->head = nullptr;
            list->tail = nullptr;
            list->count = 0;
        });
}

extern "C" void lstAppendNode(ListHeader* list, ListNode* node)
{
    core::hostEntry(
        "lstAppendNode", [&] { return gui::pointerText(list) + ", " + gui::pointerText(node); },
        [&](core::ServiceCall& call) {
            call.recordNow();
            if (list == nullptr || node == nullptr) {
                reportMisuse("lstAppendNode: null list or node");
                return;
            }
            // Both links are overwritten, so the node must not be in a list already.
            node->next = nullptr;
            node->prev = list->tail;
            // A null tail means an empty list, where the node becomes head as well as tail.
            // Appending A and then B gives head A, A.next B, B.prev A, tail B and count 2.
            if (list->tail != nullptr) {
                list->tail->next = node;
            } else {
                list->head = node;
            }
            list->tail = node;
            ++list->count;
        });
}
