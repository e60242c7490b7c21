// Soft-edged mask wipe: the band limits of each field and the per-pixel walk against the mask.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "halcyone/base_simd.hpp"
#include "halcyone/halcyone.hpp"
#include "halcyone/kernels.hpp"
#include "halcyone/kernels_avx2.hpp"
#include "halcyone/simd_path.hpp"
#include "host/oplibcommon.h"

namespace halcyone {

WipeBand wipeBand(float softWidth, float edgeOffset, uint32_t duration, uint32_t position,
                  float* hiOut)
{
    // Only open writes these; keep them in their range all the same so every conversion below
    // is defined whatever the work area holds.
    if (!(softWidth >= 0.0f)) {
        softWidth = 0.0f;
    } else if (softWidth > 65536.0f) {
        softWidth = 65536.0f;
    }
    // At hiF = softWidth + 65536 every mask value lies at or below lo: the transition is
    // complete. No field of 0 <= position < duration comes that far.
    const float complete = softWidth + 65536.0f;
    float hiF = complete;
    if (duration != 0) {
        const float d = static_cast<float>(duration);
        const float p = static_cast<float>(position);
        double t = (static_cast<double>(softWidth) + 65536.0) / static_cast<double>(d);
        t = t * static_cast<double>(p);
        t = t + static_cast<double>(edgeOffset);
        if (!(t >= 0.0)) {
            t = 0.0;
        } else if (t > static_cast<double>(complete)) {
            t = static_cast<double>(complete);
        }
        hiF = static_cast<float>(t);
    }
    const float loF = hiF - softWidth;
    WipeBand band{static_cast<int32_t>(loF), static_cast<int32_t>(hiF)};
    // The ramp has trunc(softWidth) + 1 entries and the band reads index hi − m <= hi − lo − 1.
    const int32_t widest = static_cast<int32_t>(softWidth) + 1;
    if (band.hi - band.lo > widest) {
        band.lo = band.hi - widest;
    }
    if (hiOut != nullptr) {
        *hiOut = hiF;
    }
    return band;
}

namespace {

// One pixel inside the band: bytes 1..3 = trunc(float(b) × v + float(a) × (1 − v)), each
// operation rounded to single precision.
inline void mixPixel(uint8_t* pa, const uint8_t* pb, float v)
{
    const float iv = 1.0f - v;
    for (int c = 1; c < 4; ++c) {
        const float incoming = static_cast<float>(pb[c]) * v;
        const float outgoing = static_cast<float>(pa[c]) * iv;
        const float sum = incoming + outgoing;
        pa[c] = static_cast<uint8_t>(static_cast<int32_t>(sum));
    }
}

inline void wipePixel(uint8_t* pa, const uint8_t* pb, int32_t m, int32_t lo, int32_t hi,
                      const float* ramp)
{
    if (m >= hi) {
        return;
    }
    if (m <= lo) {
        std::memcpy(pa, pb, 4);
        return;
    }
    mixPixel(pa, pb, ramp[hi - m]);
}


}  // namespace

void wipeRowReference(uint8_t* a, const uint8_t* b, const uint16_t* m, int width, int32_t lo,
                      int32_t hi, const float* ramp)
{
    for (int x = 0; x < width; ++x) {
        wipePixel(a + 4 * x, b + 4 * x, m[x], lo, hi, ramp);
    }
}

// Vectors of 8 pixels (AVX2) or 4 (SSE2) as the path in force allows, then 4, then the rest
// one by one. A vector whose mask samples all lie on one side of the band is settled at once:
// left alone, or copied from the incoming row.
void wipeRowFast(uint8_t* a, const uint8_t* b, const uint16_t* m, int width, int32_t lo,
                 int32_t hi, const float* ramp, WipeRowMemory* memory)
{
    int x = 0;
    const SimdPath path = simdPath();
#if ORVANE_HAVE_AVX2_KERNELS
    if (path == SimdPath::Avx2) {
        x = wipeVectorsAvx2(a, b, m, width, lo, hi, ramp, memory);
    }
#endif
#if defined(__SSE2__)
    if (path != SimdPath::Scalar) {
        // After the AVX2 vectors only a few pixels remain, none of them in a whole run.
        x += WipeSimd<Sse2>::row(a + 4 * x, b + 4 * x, m + x, width - x, lo, hi, ramp,
                                 x == 0 ? memory : nullptr);
    }
#endif
    (void)path;
    for (; x < width; ++x) {
        wipePixel(a + 4 * x, b + 4 * x, m[x], lo, hi, ramp);
    }
}

bool wipeRows(OpImage* a, const OpImage* b, const OpImage* mask, int parity, int32_t lo,
              int32_t hi, const float* ramp, bool fast)
{
    const int width = a->width;
    const int height = a->height;
    const auto* maskData = static_cast<const uint8_t*>(mask->data);
    const ptrdiff_t maskStride = mask->bytesPerRow;
    auto* aData = static_cast<uint8_t*>(a->data);
    const auto* bData = static_cast<const uint8_t*>(b->data);
    // The ramp entries kept from row to row (only a band with room for a sample inside has
    // any); without the memory the rows look every entry up themselves.
    const bool bandHoldsSamples = width > 0 && int64_t{hi} - lo > 1;
    const size_t runs = static_cast<size_t>(width + kWipeRun - 1) / kWipeRun;
    std::unique_ptr<void, void (*)(void*)> block(
        fast && bandHoldsSamples
            ? std::calloc(2 * static_cast<size_t>(width) * sizeof(float) + runs, 1)
            : nullptr,
        std::free);
    WipeRowMemory memory;
    if (block) {
        memory.entries = static_cast<float*>(block.get());
        memory.held =
            static_cast<uint8_t*>(block.get()) + 2 * static_cast<size_t>(width) * sizeof(float);
    }
    for (int r = 0; r < height; ++r) {
        const auto* samples =
            reinterpret_cast<const uint16_t*>(maskData + (2 * r + parity) * maskStride);
        uint8_t* pa = aData + r * ptrdiff_t{a->modulo};
        const uint8_t* pb = bData + r * ptrdiff_t{b->modulo};
        if (fast) {
            wipeRowFast(pa, pb, samples, width, lo, hi, ramp, block ? &memory : nullptr);
            memory.previous = samples;
        } else {
            wipeRowReference(pa, pb, samples, width, lo, hi, ramp);
        }
        if (opChkAbort() != 0) {
            return false;
        }
    }
    return true;
}

OpImage* wipeField(const OpCommand* command, const OpImage* mask, int32_t lo, int32_t hi,
                   const float* ramp)
{
    if (command == nullptr || mask == nullptr || ramp == nullptr) {
        logFailure(4, 712, kSourceCore);
        return nullptr;
    }
    OpImage* a = opGetField(0, command->position);
    if (a == nullptr) {
        logFailure(3, 721, kSourceCore);
        return nullptr;
    }
    OpImage* b = opGetField(1, command->position);
    if (b == nullptr) {
        opFreeImage(a);
        logFailure(3, 729, kSourceCore);
        return nullptr;
    }
    const int width = a->width;
    const int height = a->height;
    if (int32_t{a->height} * int32_t{a->width} == 0) {
        opFreeImage(a);
        opFreeImage(b);
        return nullptr;
    }

    // The walk needs both fields alike and the mask as wide as a field and twice as high, in
    // 16-bit samples; anything else would read or write outside an image.
    const int64_t pixelRow = int64_t{4} * width;
    const bool fits = width > 0 && height > 0 && a->type == OP_TYPE_PIXEL32 &&
                      b->type == OP_TYPE_PIXEL32 && b->width == a->width &&
                      b->height == a->height && a->data != nullptr && b->data != nullptr &&
                      a->modulo >= pixelRow && b->modulo >= pixelRow &&
                      mask->type == OP_TYPE_GREY16 && mask->data != nullptr &&
                      mask->width == a->width && int32_t{mask->height} >= 2 * height &&
                      int32_t{mask->bytesPerRow} >= 2 * width && (mask->bytesPerRow & 1) == 0;
    if (!fits) {
        opFreeImage(a);
        opFreeImage(b);
        logFailure(4, kWipeGeometryLocation, kSourceCore);
        return nullptr;
    }

    const int parity = (command->flags & OP_FLAG_SECOND_FIELD) != 0 ? 1 : 0;
    if (!wipeRows(a, b, mask, parity, lo, hi, ramp)) {
        opFreeImage(a);
        opFreeImage(b);
        return nullptr;
    }
    opFreeImage(b);
    return a;
}

OpImage* blendWipe(const OpCommand* command, const TransSettings* settings,
                   const TransInstance* instance)
{
    if (command == nullptr || settings == nullptr || settings->magic != OPE_SETTINGS_MAGIC ||
        instance == nullptr) {
        return nullptr;
    }
    const WipeBand band = wipeBand(instance->softWidth, instance->edgeOffset, command->duration,
                                   command->position);
    return wipeField(command, instance->mask, band.lo, band.hi, instance->ramp);
}

}  // namespace halcyone
