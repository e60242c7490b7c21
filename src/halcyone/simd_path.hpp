// Private header of the operator: which instruction set the fast kernels use. Chosen once from
// the processor's features on first use; tests and benchmarks may force a narrower path to
// check or time each one.
#pragma once

namespace halcyone {

enum class SimdPath : int {
    Scalar = 0,  // the fast kernels' plain C++ tails only
    Sse2 = 1,
    Avx2 = 2,
};

// AVX2 kernels exist on x86-64 only. 32-bit x86 gets SSE2 alone: 32-bit Windows does not keep
// the stack aligned for 32-byte spills, and SSE2 is all its processors are sure to have.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define ORVANE_HAVE_AVX2_KERNELS 1
#else
#define ORVANE_HAVE_AVX2_KERNELS 0
#endif

// The widest path this build and this processor offer.
SimdPath bestSimdPath();

// The path the fast kernels take now: bestSimdPath() unless forced lower.
SimdPath simdPath();

// Forces the fast kernels onto `path`, or onto bestSimdPath() where `path` is wider; returns
// the path now in force. Not for use while a render runs.
SimdPath setSimdPath(SimdPath path);

// "scalar", "sse2", "avx2".
const char* simdPathName(SimdPath path);

}  // namespace halcyone
