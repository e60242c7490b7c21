// Per-thread slots over the system's fiber-local storage (each thread here runs one fiber, so a
// fiber's slot is its thread's). The callback given to FlsAlloc runs on the thread that ends; it
// only links the object into a list (no lock, no allocation), and ordinary threads delete the
// list's objects later.
#include "platform/thread_slot.hpp"

#ifdef _WIN32

#include <atomic>
#include <memory>
#include <system_error>

#include "platform/win_text.hpp"  // windows.h, NOMINMAX first

namespace orvane::host::platform {

namespace {

std::atomic<ThreadOwned*> retired{nullptr};

}  // namespace

ThreadSlot::ThreadSlot() : index_(FlsAlloc(retire))
{
    if (index_ == FLS_OUT_OF_INDEXES) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "FlsAlloc");
    }
}

ThreadOwned* ThreadSlot::get() const
{
    return static_cast<ThreadOwned*>(FlsGetValue(index_));
}

void ThreadSlot::set(ThreadOwned* value) const
{
    std::unique_ptr<ThreadOwned> owned(value);
    deleteRetired();
    if (!FlsSetValue(index_, value)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "FlsSetValue");
    }
    owned.release();
}

void ThreadSlot::retire(void* value)
{
    auto* object = static_cast<ThreadOwned*>(value);
    object->nextRetired_ = retired.load(std::memory_order_relaxed);
    while (!retired.compare_exchange_weak(object->nextRetired_, object, std::memory_order_release,
                                          std::memory_order_relaxed)) {
    }
}

void ThreadSlot::deleteRetired()
{
    ThreadOwned* object = retired.exchange(nullptr, std::memory_order_acquire);
    while (object != nullptr) {
        ThreadOwned* next = object->nextRetired_;
        delete object;
        object = next;
    }
}

}  // namespace orvane::host::platform

#endif
