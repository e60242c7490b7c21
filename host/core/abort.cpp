// oplib's abort poll and its controls: lock-free atomics only, so opChkAbort may be called from
// any number of threads at once (the overlay's workers poll it concurrently). Kept apart from
// the rest of the host so that a ThreadSanitizer build can take this file as it is.
#include <atomic>
#include <cstdint>

#include "core/core_internal.hpp"
#include "orvanehost/control.hpp"

namespace orvane::host {
namespace core {
namespace {

// The abort flag of setAbort, and the countdown of abortAtPoll: n > 0 polls left until the
// trip, 0 not armed, -1 tripped (the abort stays raised). Each poll takes one step of the
// countdown with one compare-and-swap, so under any number of threads exactly the armed poll
// trips and every poll after it in that order sees the abort. All lock-free.
constexpr long kTripped = -1;
std::atomic<bool> g_abort{false};
std::atomic<long> g_abortCountdown{0};
std::atomic<uint64_t> g_polls{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<long>::is_always_lock_free);

}  // namespace

void resetAbort()
{
    g_abortCountdown.store(0);
    g_abort.store(false);
    g_polls.store(0);
}

}  // namespace core

void setAbort(bool on)
{
    core::g_abort.store(on);
    if (!on) {
        long tripped = core::kTripped;
        core::g_abortCountdown.compare_exchange_strong(tripped, 0);
    }
}

bool abortRequested()
{
    return core::g_abort.load() || core::g_abortCountdown.load() == core::kTripped;
}

void abortAtPoll(long nth)
{
    core::g_abortCountdown.store(nth < 1 ? 0 : nth);
}

uint64_t abortPolls()
{
    return core::g_polls.load();
}

}  // namespace orvane::host

extern "C" int32_t opChkAbort(void)
{
    using namespace orvane::host::core;
    g_polls.fetch_add(1, std::memory_order_relaxed);
    long left = g_abortCountdown.load();
    while (left > 0) {
        const long next = left == 1 ? kTripped : left - 1;
        if (g_abortCountdown.compare_exchange_weak(left, next))
            return next == kTripped || g_abort.load() ? 1 : 0;
    }
    return left == kTripped || g_abort.load() ? 1 : 0;
}

