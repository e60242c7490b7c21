// Private to the host: the calling thread's object of type T, made on its first use on the
// thread and destroyed after the thread ends (on POSIX as it ends; on Windows later, see
// platform/thread_slot.hpp). One per thread and type, so each cache has a type
// of its own. The host's per-thread caches (scalers, converters, scratch memory, a log line
// being joined) live here.
//
// On POSIX this is a plain thread_local object. On Windows it is held in a platform slot
// (platform/thread_slot.hpp says why MinGW's thread_local objects with destructors cannot be
// used there).
#pragma once

#ifdef _WIN32
#include <memory>

#include "platform/thread_slot.hpp"
#endif

namespace orvane::host::core {

template <class T>
T& perThread()
{
#ifdef _WIN32
    struct Held final : platform::ThreadOwned {
        T value{};
    };
    static const platform::ThreadSlot slot;
    if (platform::ThreadOwned* held = slot.get()) {
        return static_cast<Held*>(held)->value;
    }
    auto held = std::make_unique<Held>();
    Held* raw = held.get();
    slot.set(held.release());
    return raw->value;
#else
    thread_local T value{};
    return value;
#endif
}

}  // namespace orvane::host::core
