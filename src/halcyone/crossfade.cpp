// Crossfade: the outgoing field mixed into the incoming one in place, one weight per field.
#include <omp.h>

#include <algorithm>
#include <cstddef>

#include "halcyone/base_simd.hpp"
#include "halcyone/halcyone.hpp"
#include "halcyone/kernels.hpp"
#include "halcyone/kernels_avx2.hpp"
#include "halcyone/simd_path.hpp"
#include "host/oplibcommon.h"

namespace halcyone {

uint8_t crossfadeWeight(uint32_t duration, uint32_t position)
{
    if (duration == 0 || position >= duration) {
        return 255;
    }
    const double share = 256.0 / static_cast<double>(duration);
    const double product = share * static_cast<double>(position);
    // 0 <= product < 256 here, so the conversion is defined.
    return static_cast<uint8_t>(static_cast<int32_t>(product));
}

// b = a + (((b − a) × weight) >> 8), the shift arithmetic (rounding toward minus infinity).
void crossfadeRowReference(const uint8_t* a, uint8_t* b, int width, uint8_t weight)
{
    for (int x = 0; x < width; ++x) {
        for (int c = 1; c < 4; ++c) {
            const int av = a[4 * x + c];
            const int bv = b[4 * x + c];
            b[4 * x + c] = static_cast<uint8_t>(av + (((bv - av) * weight) >> 8));
        }
    }
}

namespace {
// The reference's mix in unsigned arithmetic: a × 256 is a multiple of 256, so
// (a × (256 − weight) + b × weight) >> 8 floors to a + (((b − a) × weight) >> 8).
inline uint8_t mixByte(unsigned a, unsigned b, unsigned weight)
{
    return static_cast<uint8_t>((a * (256u - weight) + b * weight) >> 8);
}
}  // namespace

// Vectors of 8 pixels (AVX2) or 4 (SSE2) as the path in force allows, then 4, then the rest
// one by one.
void crossfadeRowFast(const uint8_t* a, uint8_t* b, int width, uint8_t weight)
{
    int x = 0;
    const SimdPath path = simdPath();
#if ORVANE_HAVE_AVX2_KERNELS
    if (path == SimdPath::Avx2) {
        x = crossfadeVectorsAvx2(a, b, width, weight);
    }
#endif
#if defined(__SSE2__)
    if (path != SimdPath::Scalar) {
        x += CrossfadeSimd<Sse2>::row(a + 4 * x, b + 4 * x, width - x, weight);
    }
#endif
    (void)path;
    for (; x < width; ++x) {
        for (int c = 1; c < 4; ++c) {
            b[4 * x + c] = mixByte(a[4 * x + c], b[4 * x + c], weight);
        }
    }
}

void crossfadeRows(const OpImage* a, OpImage* b, int width, int height, uint8_t weight,
                   bool fast)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const auto* aData = static_cast<const uint8_t*>(a->data);
    auto* bData = static_cast<uint8_t*>(b->data);
    const ptrdiff_t aStride = a->modulo;
    const ptrdiff_t bStride = b->modulo;
    // One contiguous run of rows per thread, each run at least a block, and no parallel region
    // for a field of one block; the rows are the same whatever the split, so the result does
    // not depend on the thread count.
    const int64_t rowBytes = int64_t{4} * width;
    const int64_t blockRows = (kCrossfadeBlockBytes + rowBytes - 1) / rowBytes;
    const int64_t blocks = (height + blockRows - 1) / blockRows;
    const int threads = static_cast<int>(std::min<int64_t>(blocks, omp_get_max_threads()));
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int t = 0; t < threads; ++t) {
        const int first = static_cast<int>(int64_t{height} * t / threads);
        const int end = static_cast<int>(int64_t{height} * (t + 1) / threads);
        for (int r = first; r < end; ++r) {
            const uint8_t* pa = aData + r * aStride;
            uint8_t* pb = bData + r * bStride;
            if (fast) {
                crossfadeRowFast(pa, pb, width, weight);
            } else {
                crossfadeRowReference(pa, pb, width, weight);
            }
        }
    }
}

OpImage* blendCrossfade(const OpCommand* command)
{
    if (command == nullptr) {
        return nullptr;
    }
    OpImage* a = opGetField(0, command->position);
    if (a == nullptr) {
        logFailure(4, 687, kSourceCore);
        return nullptr;
    }
    OpImage* b = opGetField(1, command->position);
    if (b == nullptr) {
        opFreeImage(a);
        logFailure(4, 682, kSourceCore);
        return nullptr;
    }
    const uint8_t weight = crossfadeWeight(command->duration, command->position);

    // The mix takes its row and pixel counts from the outgoing field and reads and writes the
    // incoming one at the same coordinates. An incoming field smaller than the outgoing one (or
    // not of 4-byte pixels, or with rows shorter than its width) cannot be mixed without
    // guessing or leaving an image's memory, so the field fails instead.
    const int width = a->width;
    const int height = a->height;
    if (width > 0 && height > 0) {
        const int64_t rowBytes = int64_t{4} * width;
        if (a->type != OP_TYPE_PIXEL32 || b->type != OP_TYPE_PIXEL32 || a->data == nullptr ||
            b->data == nullptr || b->width < width || b->height < height ||
            a->modulo < rowBytes || b->modulo < rowBytes) {
            opFreeImage(a);
            opFreeImage(b);
            logFailure(4, kCrossfadeGeometryLocation, kSourceCore);
            return nullptr;
        }
        crossfadeRows(a, b, width, height, weight);
    }
    opFreeImage(a);
    return b;
}

}  // namespace halcyone
