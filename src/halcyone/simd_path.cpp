// The fast kernels' instruction set: the processor's best unless a test or benchmark forces a
// narrower one.
#include "halcyone/simd_path.hpp"

#include <atomic>

namespace halcyone {

namespace {

SimdPath detect()
{
#if ORVANE_HAVE_AVX2_KERNELS
    // The compiler's check includes the operating system's support for the 256-bit registers.
    if (__builtin_cpu_supports("avx2")) {
        return SimdPath::Avx2;
    }
#endif
#if defined(__SSE2__)
    return SimdPath::Sse2;
#else
    return SimdPath::Scalar;
#endif
}

// Read on every row; a relaxed load costs nothing beside a row of pixels.
std::atomic<int>& current()
{
    static std::atomic<int> path{static_cast<int>(bestSimdPath())};
    return path;
}

}  // namespace

SimdPath bestSimdPath()
{
    static const SimdPath best = detect();
    return best;
}

SimdPath simdPath()
{
    return static_cast<SimdPath>(current().load(std::memory_order_relaxed));
}

SimdPath setSimdPath(SimdPath path)
{
    const SimdPath chosen =
        static_cast<int>(path) > static_cast<int>(bestSimdPath()) ? bestSimdPath() : path;
    current().store(static_cast<int>(chosen), std::memory_order_relaxed);
    return chosen;
}

const char* simdPathName(SimdPath path)
{
    switch (path) {
    case SimdPath::Scalar:
        return "scalar";
    case SimdPath::Sse2:
        return "sse2";
    case SimdPath::Avx2:
        return "avx2";
    }
    return "?";
}

}  // namespace halcyone
