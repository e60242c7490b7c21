// Private to the host, Windows only: a slot that holds one object per thread and gives the
// thread's object up when the thread ends. core/per_thread.hpp builds the host's per-thread
// caches on it there; elsewhere they are plain thread_local objects.
//
// Why not thread_local: with MinGW-w64 a thread_local object lives in emulated TLS, whose
// memory libgcc frees from a winpthreads key destructor at thread exit, before the C++ runtime
// runs the objects' destructors; so a destructor reads freed memory (and frees what it finds
// there). The system's fiber-local
// storage tells the slot when a thread ends instead. The object is not destroyed there, on the
// ending thread: the caches own FFmpeg scalers with slice threads of their own, and joining
// threads from a thread's exit can wait forever. It is put aside, and deleted by the next
// thread that makes an object of any slot; what is still aside when the process ends is
// reclaimed with the process.
#pragma once

#ifdef _WIN32

#include <cstdint>

namespace orvane::host::platform {

// What a slot holds: deleted through this base.
class ThreadOwned {
public:
    virtual ~ThreadOwned() = default;

private:
    friend class ThreadSlot;
    ThreadOwned* nextRetired_ = nullptr;  // the list of objects whose threads ended
};

// One slot of the process. Never released (releasing a slot would give up the objects of every
// thread at once, while those threads may be using them): a slot is made once, by a static, for
// the life of the process. Throws std::system_error when the system has no slot left.
class ThreadSlot {
public:
    ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The calling thread's object, or null before set().
    ThreadOwned* get() const;
    // Makes `value` the calling thread's object (the slot must be empty on this thread), first
    // deleting the objects of ended threads. Throws std::system_error (and deletes value) on
    // failure.
    void set(ThreadOwned* value) const;

private:
    // The slot's callback, on an ending thread with its object.
    static void __stdcall retire(void* value);
    static void deleteRetired();

    uint32_t index_;
};

}  // namespace orvane::host::platform

#endif
