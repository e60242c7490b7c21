// qelstlib: doubly linked lists of caller-owned nodes.
#include "host/qelstlib.h"

#include <string>

#include "gui/gui_internal.hpp"

using namespace orvane::host;

extern "C" void lstInitList(ListHeader* list)
{
    try {
        injectFault("lstInitList");
        recordCall("lstInitList", gui::pointerText(list), "");
        if (list == nullptr) {
            reportMisuse("lstInitList: null list");
            return;
        }
        list->head = nullptr;
        list->tail = nullptr;
        list->count = 0;
    } catch (...) {
    }
}

extern "C" void lstAppendNode(ListHeader* list, ListNode* node)
{
    try {
        injectFault("lstAppendNode");
        recordCall("lstAppendNode", gui::pointerText(list) + ", " + gui::pointerText(node), "");
        if (list == nullptr || node == nullptr) {
            reportMisuse("lstAppendNode: null list or node");
            return;
        }
        node->next = nullptr;
        node->prev = list->tail;
        if (list->tail != nullptr) {
            list->tail->next = node;
        } else {
            list->head = node;
        }
        list->tail = node;
        ++list->count;
    } catch (...) {
    }
}
