// qemsgq: bounded queues of fixed-size messages. Posting is safe from any thread; a receive
// waits on a condition variable.
#include "host/qemsgq.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "core/entry.hpp"
#include "gui/gui_internal.hpp"

struct MsgQueue {
    uint32_t capacity = 0;
    uint32_t messageSize = 0;
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::vector<uint8_t>> messages;
};

namespace orvane::host::gui {
namespace {

// Largest queue and message the host hands out; larger requests fail like an exhausted host.
constexpr uint32_t kMaxCapacity = 4096;
constexpr uint32_t kMaxMessageSize = 4096;

// The set of live queues, so a post to a deleted queue is refused instead of touching freed
// memory (posts may come from other threads).
std::mutex& liveMutex()
{
    static std::mutex m;
    return m;
}
std::set<const MsgQueue*>& liveQueues()
{
    static std::set<const MsgQueue*> s;
    return s;
}

}  // namespace

bool queueIsLive(const MsgQueue* queue)
{
    std::lock_guard lock(liveMutex());
    return queue != nullptr && liveQueues().count(queue) != 0;
}

bool queuePost(MsgQueue* queue, const void* bytes, size_t size)
{
    std::lock_guard live(liveMutex());
    if (queue == nullptr || liveQueues().count(queue) == 0) {
        return false;
    }
    std::lock_guard lock(queue->mutex);
    if (size > queue->messageSize || queue->messages.size() >= queue->capacity) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    queue->messages.emplace_back(p, p + (p ? size : 0));
    queue->posted.notify_one();
    return true;
}

uint32_t queueReceive(MsgQueue* queue, void* buffer, size_t capacity, int32_t timeoutMs)
{
    std::unique_lock lock(queue->mutex);
    auto ready = [queue] { return !queue->messages.empty(); };
    if (timeoutMs < 0) {
        queue->posted.wait(lock, ready);
    } else if (!queue->posted.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return 0;
    }
    std::vector<uint8_t> message = std::move(queue->messages.front());
    queue->messages.pop_front();
    if (!message.empty()) {
        std::memcpy(buffer, message.data(), std::min(capacity, message.size()));
    }
    return static_cast<uint32_t>(message.size());
}

bool queueEmpty(MsgQueue* queue)
{
    std::lock_guard lock(queue->mutex);
    return queue->messages.empty();
}

uint32_t queueMessageSize(const MsgQueue* queue)
{
    return queue->messageSize;
}

}  // namespace orvane::host::gui

using namespace orvane::host;

extern "C" MsgQueue* msgQCreate(uint32_t capacity, uint32_t messageSize, uint32_t flags)
{
    MsgQueue* queue = nullptr;
    try {
        return core::serviceCall(
            "msgQCreate",
            [&] {
                return std::to_string(capacity) + ", " + std::to_string(messageSize) + ", " +
                       std::to_string(flags);
            },
            [&](core::ServiceCall& call) {
                if (!call.faulted() && capacity >= 1 && capacity <= gui::kMaxCapacity &&
                    messageSize >= 1 && messageSize <= gui::kMaxMessageSize) {
                    queue = new MsgQueue;
                    queue->capacity = capacity;
                    queue->messageSize = messageSize;
                    {
                        std::lock_guard lock(gui::liveMutex());
                        gui::liveQueues().insert(queue);
                    }
                    trackHandle("queue", queue);
                }
                call.result([&] { return gui::pointerText(queue); });
                return queue;
            });
    } catch (...) {
        // A queue made before the failure is returned rather than lost.
        return queue;
    }
}

extern "C" void msgQDelete(MsgQueue* queue)
{
    core::hostEntry(
        "msgQDelete", [&] { return gui::pointerText(queue); },
        [&](core::ServiceCall& call) {
            call.recordNow();  // recorded before the queue is checked and released
            if (queue == nullptr) {
                reportMisuse("msgQDelete: null queue");
                return;
            }
            if (!untrackHandle("queue", queue, "msgQDelete")) {
                return;
            }
            {
                std::lock_guard lock(gui::liveMutex());
                gui::liveQueues().erase(queue);
            }
            delete queue;
        });
}
