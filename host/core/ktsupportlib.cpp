// ktsupportlib: the tick counter, milliseconds of a monotonic clock, wrapping at 2^32.
#include "host/ktsupportlib.h"

#include <chrono>

extern "C" uint32_t tickGet(void)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}
