// The control API's bookkeeping: live handles of every kind, the misuse list, fault injection
// and the call record. Everything is guarded by the host's one mutex.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "core/core_internal.hpp"
#include "core/entry.hpp"
#include "orvanehost/control.hpp"
#include "subsystems.hpp"

namespace orvane::host {
namespace core {
namespace {

using HandleKey = std::pair<std::string, const void*>;

// A handle is in live or in released, not in both: tracking it takes it out of released, and a
// successful untracking moves it across.
struct Bookkeeping {
    // Live handles with the detail shown by describeLiveHandles, in handle order per kind.
    std::map<HandleKey, std::string, std::less<>> live;
    // Handles released since the last resetHost, so that a second release is named as such.
    std::set<HandleKey, std::less<>> released;
    std::vector<std::string> misuses;
    // Calls seen by injectFault per service, and the call numbers armed to fail.
    std::map<std::string, uint64_t, std::less<>> callsSeen;
    // These are absolute call numbers, compared with callsSeen, not counts of calls still to go.
    // The transparent comparator lets injectFault look a service up by string_view without
    // building a string.
    std::map<std::string, std::multiset<uint64_t>, std::less<>> armed;
    bool recording = true;
    std::vector<CallRecord> records;
};

Bookkeeping& books()
{
    // Built on first use, so code that runs during static initialisation can already track
    // handles.
    static Bookkeeping b;
    return b;
}

// Bookkeeping::recording as the services read it without the lock; written with it.
std::atomic<bool> recordingOn{true};

// The kind is part of the identity, so one address may be live under two kinds at once and each is
// released separately.
HandleKey key(std::string_view kind, const void* handle)
{
    return {std::string(kind), handle};
}

}  // namespace

bool callRecordingOn()
{
    // Relaxed is enough because the flag only decides whether texts are built. recordCall looks at
    // the guarded flag again, so a stale true costs wasted text and not an unwanted record.
    return recordingOn.load(std::memory_order_relaxed);
}

std::mutex& hostMutex()
{
    static std::mutex m;
    return m;
}

std::string addressText(const void* p)
{
    char buffer[32];
    // Formatted by hand because the output of %p varies between platforms; null comes out as 0x0.
    std::snprintf(buffer, sizeof buffer, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buffer;
}

void trackHandleLocked(std::string_view kind, const void* handle, std::string detail)
{
    Bookkeeping& b = books();
    HandleKey k = key(kind, handle);
    b.released.erase(k);  // the address was reused for a new object
    // Tracking a handle that is already live replaces its detail. The key is moved here, so the
    // erase from released has to come first.
    b.live[std::move(k)] = std::move(detail);
}

bool isLiveHandleLocked(std::string_view kind, const void* handle)
{
    return books().live.count(key(kind, handle)) != 0;
}

// On failure this also words the misuse, telling null, released and unknown handles apart.
// images.cpp relies on that when it is given an image it does not know.
bool untrackHandleLocked(std::string_view kind, const void* handle, std::string_view service)
{
    Bookkeeping& b = books();
    HandleKey k = key(kind, handle);
    auto it = b.live.find(k);
    if (it != b.live.end()) {
        b.live.erase(it);
        b.released.insert(std::move(k));
        return true;
    }
    std::string text = std::string(service) + ": " + std::string(kind) + " " +
                       addressText(handle);
    if (handle == nullptr)
        text += " (null) was passed";
    else if (b.released.count(k) != 0)
        text += " was already released";
    else
        text += " was never handed out by the host";
    // The Locked form is needed: the mutex is not recursive, and the caller already holds it.
    reportMisuseLocked(std::move(text));
    return false;
}

void reportMisuseLocked(std::string text)
{
    books().misuses.push_back(std::move(text));
}

}  // namespace core

using core::hostMutex;

void trackHandle(std::string_view kind, const void* handle)
{
    std::lock_guard lock(hostMutex());
    core::trackHandleLocked(kind, handle, {});
}

void trackHandle(std::string_view kind, const void* handle, std::string detail)
{
    std::lock_guard lock(hostMutex());
    core::trackHandleLocked(kind, handle, std::move(detail));
}

bool untrackHandle(std::string_view kind, const void* handle, std::string_view service)
{
    std::lock_guard lock(hostMutex());
    return core::untrackHandleLocked(kind, handle, service);
}

bool isLiveHandle(std::string_view kind, const void* handle)
{
    std::lock_guard lock(hostMutex());
    return core::isLiveHandleLocked(kind, handle);
}

// An empty kind counts the handles of every kind.
size_t liveHandles(std::string_view kind)
{
    std::lock_guard lock(hostMutex());
    const auto& live = core::books().live;
    if (kind.empty())
        return live.size();
    return static_cast<size_t>(std::count_if(live.begin(), live.end(), [&](const auto& entry) {
        return entry.first.first == kind;
    }));
}

std::vector<std::string> describeLiveHandles()
{
    std::lock_guard lock(hostMutex());
    std::vector<std::string> out;
    for (const auto& [k, detail] : core::books().live) {
        std::string text = k.first + " " + core::addressText(k.second);
        if (!detail.empty())
            text += " (" + detail + ")";
        out.push_back(std::move(text));
    }
    return out;
}

// Drops the entries only; the objects are not freed. They do not move to released, so releasing
// one later is reported as never handed out.
void forgetLiveHandles(std::string_view kind)
{
    std::lock_guard lock(hostMutex());
    auto& live = core::books().live;
    std::erase_if(live, [&](const auto& entry) { return kind.empty() || entry.first.first == kind; });
}

void reportMisuse(std::string text)
{
    std::lock_guard lock(hostMutex());
    core::reportMisuseLocked(std::move(text));
}

std::vector<std::string> misuses()
{
    std::lock_guard lock(hostMutex());
    // Returns a copy made while the lock is held, so the caller can read it while other threads
    // add misuses.
    return core::books().misuses;
}

void clearMisuses()
{
    std::lock_guard lock(hostMutex());
    core::books().misuses.clear();
}

// Arms the nth call from now, with nth below 1 taken as 1. After 5 calls of a service, nth 2 arms
// call 7. Repeated calls add further failures.
void failCall(std::string service, int nth)
{
    std::lock_guard lock(hostMutex());
    auto& b = core::books();
    // Read before service is moved from on the next line; a service not seen yet starts at 0.
    const uint64_t seen = b.callsSeen[service];
    b.armed[std::move(service)].insert(seen + static_cast<uint64_t>(std::max(nth, 1)));
}

void clearFaults()
{
    std::lock_guard lock(hostMutex());
    // The call counts stay, so a later failCall still counts from the present call.
    core::books().armed.clear();
}

// Counts each call, armed or not, since failCall works from that count. With 7 armed and 6 calls
// seen, this call becomes number 7 and returns true.
bool injectFault(std::string_view service)
{
    std::lock_guard lock(hostMutex());
    auto& b = core::books();
    auto seen = b.callsSeen.find(service);
    if (seen == b.callsSeen.end())
        seen = b.callsSeen.emplace(std::string(service), 0).first;
    const uint64_t number = ++seen->second;
    auto armed = b.armed.find(service);
    if (armed == b.armed.end())
        return false;
    auto hit = armed->second.find(number);
    if (hit == armed->second.end())
        return false;
    // A fault fires once: its number is used up here, and the service's entry goes with its last
    // number.
    armed->second.erase(hit);
    if (armed->second.empty())
        b.armed.erase(armed);
    return true;
}

void setCallRecording(bool on)
{
    std::lock_guard lock(hostMutex());
    // Both flags change under the lock, so they agree for whoever holds it.
    core::books().recording = on;
    core::recordingOn.store(on, std::memory_order_relaxed);
}

void recordCall(std::string_view service, std::string arguments, std::string result)
{
    std::lock_guard lock(hostMutex());
    auto& b = core::books();
    // Decides under the lock, as recording may have been switched off since the caller built its
    // texts.
    if (b.recording)
        b.records.push_back({std::string(service), std::move(arguments), std::move(result)});
}

std::vector<CallRecord> calls()
{
    std::lock_guard lock(hostMutex());
    return core::books().records;
}

size_t callCount(std::string_view service)
{
    std::lock_guard lock(hostMutex());
    const auto& records = core::books().records;
    return static_cast<size_t>(std::count_if(records.begin(), records.end(),
                                             [&](const CallRecord& r) { return r.service == service; }));
}

void clearCalls()
{
    std::lock_guard lock(hostMutex());
    core::books().records.clear();
}

// Live handles and the misuse list are kept; forgetLiveHandles and clearMisuses empty those.
void resetHost()
{
    {
        std::lock_guard lock(hostMutex());
        auto& b = core::books();
        // Counts and armed numbers must go together: an old number 7 left behind would fail the
        // seventh call after the reset.
        b.callsSeen.clear();
        b.armed.clear();
        b.records.clear();
        b.recording = true;
        core::recordingOn.store(true, std::memory_order_relaxed);
    }
    // Runs after the block above has released the mutex, because resetImages locks it itself and
    // would otherwise deadlock.
    core::resetImages();
    core::resetFields();
    core::resetLogging();
    resetSubsystems();
}

}  // namespace orvane::host
