// Private header of the operator: the base layers' row kernels in vector lanes, as templates
// over the vector operations of halcyone/simd.hpp. Internal linkage throughout (see simd.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "halcyone/wipe_memory.hpp"
#include "halcyone/simd.hpp"

namespace halcyone {
namespace {

// b = a + (((b − a) × weight) >> 8) for bytes 1..3 of each pixel, byte 0 of b kept, in 16-bit
// lanes with one multiplication per lane: (b − a) × 128 and 2 × weight both fit a signed 16-bit
// lane (|b − a| × 128 <= 32640, 2 × weight <= 510), and the high half of their product is
// floor((b − a) × weight × 256 / 65536), the arithmetic shift of the reference exactly.
template <class V>
struct CrossfadeSimd {
    using I = typename V::I;

    static I mixHalf(I a16, I b16, I w2)
    {
        return V::add16(a16, V::mulhi16(V::template slli16<7>(V::sub16(b16, a16)), w2));
    }

    // With pmaddubsw: a − 128 and b − 128 as signed bytes, side by side, times the unsigned
    // weights 256 − weight and weight gives a × (256 − weight) + b × weight − 32768 in one
    // operation, within −32768..32512 (nothing saturates). Shifted arithmetically by 8 that is
    // the result less 128 (32768 = 128 × 256), packed to signed bytes and flipped back. 256 −
    // weight fits a byte for weight >= 1; weight 0 keeps a as it is.
    static int rowMaddubs(const uint8_t* a, uint8_t* b, int width, uint8_t weight)
    {
        const I keep = V::set32(0xFF);
        int x = 0;
        if (weight == 0) {
            for (; x + V::kPixels <= width; x += V::kPixels) {
                const I vb = V::load(b + 4 * x);
                V::store(b + 4 * x, V::select(keep, vb, V::load(a + 4 * x)));
            }
            return x;
        }
        const I weights = V::set16((weight << 8) | (256 - weight));
        const I bias = V::set8(0x80);
        for (; x + V::kPixels <= width; x += V::kPixels) {
            const I vb = V::load(b + 4 * x);
            const I sa = V::xor_(V::load(a + 4 * x), bias);
            const I sb = V::xor_(vb, bias);
            const I lo = V::template srai16<8>(V::maddubs16(weights, V::unpacklo8(sa, sb)));
            const I hi = V::template srai16<8>(V::maddubs16(weights, V::unpackhi8(sa, sb)));
            V::store(b + 4 * x, V::select(keep, vb, V::xor_(V::packs16(lo, hi), bias)));
        }
        return x;
    }

    // Whole vectors of the row; returns the pixels done.
    static int row(const uint8_t* a, uint8_t* b, int width, uint8_t weight)
    {
        if constexpr (V::kHasMaddubs) {
            return rowMaddubs(a, b, width, weight);
        }
        const I w2 = V::set16(2 * weight);
        const I keep = V::set32(0xFF);
        const I zero = V::zero();
        int x = 0;
        for (; x + V::kPixels <= width; x += V::kPixels) {
            const I va = V::load(a + 4 * x);
            const I vb = V::load(b + 4 * x);
            const I lo = mixHalf(V::unpacklo8(va, zero), V::unpacklo8(vb, zero), w2);
            const I hi = mixHalf(V::unpackhi8(va, zero), V::unpackhi8(vb, zero), w2);
            // Every result lies in 0..255: the pack saturates nothing.
            V::store(b + 4 * x, V::select(keep, vb, V::packus16(lo, hi)));
        }
        return x;
    }
};

// The wipe, V::kPixels pixels per step against their mask samples m (32-bit lanes): kept where
// m >= hi, copied from b where m <= lo (and m < hi), mixed along the ramp between. The row goes
// in runs of kRun pixels: the run's smallest and largest samples settle at once a run wholly
// kept (nothing read), wholly copied, or wholly inside the band (mixed with no per-step tests);
// a run across a limit, and the vectors after the last run, go step by step.
template <class V>
struct WipeSimd {
    using I = typename V::I;
    using F = typename V::F;
    static constexpr int kRun = 32;
    static_assert(kRun % V::kPixels == 0 && (2 * kRun) % V::kBytes == 0, "whole vectors per run");

    // float(byte k) of each 32-bit lane: the byte moved to its lane's low end, then converted
    // (exact for 0..255). The conversion instruction beats the exponent trick here: it costs
    // one operation against an OR and a subtraction.
    template <int k>
    static F byteToFloat(I x)
    {
        return V::toFloat(V::template byteLanes<k>(x));
    }

    // trunc(float(b) × v + float(a) × (1 − v)) for byte k of each lane, every operation
    // rounded to single precision as the reference's are; 0..255 in each 32-bit lane.
    template <int k>
    static I mixChannel(I va, I vb, F v, F iv)
    {
        const F fa = byteToFloat<k>(va);
        const F fb = byteToFloat<k>(vb);
        const F sum = V::addF(V::mulF(fb, v), V::mulF(fa, iv));
        return V::truncToInt(sum);
    }

    // The mixed pixels of a and b at ramp entries v; byte 0 stays a's.
    static I mix(I va, I vb, F v, F iv)
    {
        return V::bytesOfLanes(V::template byteLanes<0>(va), mixChannel<1>(va, vb, v, iv),
                               mixChannel<2>(va, vb, v, iv), mixChannel<3>(va, vb, v, iv));
    }
    static I mix(I va, I vb, F v) { return mix(va, vb, v, V::subF(V::setF(1.0f), v)); }

    static void step(uint8_t* a, const uint8_t* b, const uint16_t* samples, I vlo, I vhi,
                     int32_t hi, const float* ramp)
    {
        const I m = V::loadSamples32(samples);
        const I below = V::cmpgt32(vhi, m);  // m < hi: not kept
        const int anyBelow = V::movemask(below);
        if (anyBelow == 0) {
            return;
        }
        // lo < m < hi. A value both >= hi and <= lo (lo == hi) is kept, as the per-pixel
        // order has it.
        const I band = V::and_(below, V::cmpgt32(m, vlo));
        const I vb = V::load(b);
        if (V::movemask(band) == 0) {
            if (anyBelow == V::kAllBytes) {
                V::store(a, vb);
            } else {
                V::store(a, V::select(below, vb, V::load(a)));
            }
            return;
        }
        const I va = V::load(a);
        // Ramp entries hi − m of the band lanes. In a step partly outside the band, the other
        // lanes read entry 0, which always exists.
        const bool allBand = V::movemask(band) == V::kAllBytes;
        const F v = allBand ? V::loadAt(ramp, hi, samples)
                            : V::gather(ramp, V::and_(V::sub32(vhi, m), band));
        const I mixed = mix(va, vb, v);
        if (allBand) {
            V::store(a, mixed);
        } else {
            V::store(a, V::select(band, mixed, V::select(below, vb, va)));
        }
    }

    // A run wholly inside the band: every pixel mixed, at the ramp entries looked up. `keep`,
    // if not null, receives them and their complements (1 − v), kRun of each.
    static void mixRun(uint8_t* a, const uint8_t* b, const uint16_t* m, ptrdiff_t top,
                       const float* ramp, float* keep)
    {
        for (int i = 0; i < kRun; i += V::kPixels) {
            const F v = V::loadBelow(ramp, top, m + i);
            const F iv = V::subF(V::setF(1.0f), v);
            if (keep != nullptr) {
                V::storeF(keep + i, v);
                V::storeF(keep + kRun + i, iv);
            }
            V::store(a + 4 * i, mix(V::load(a + 4 * i), V::load(b + 4 * i), v, iv));
        }
    }

    // The same at the entries kept for the row before.
    static void mixRunAt(uint8_t* a, const uint8_t* b, const float* kept)
    {
        for (int i = 0; i < kRun; i += V::kPixels) {
            const F v = V::loadF(kept + i);
            const F iv = V::loadF(kept + kRun + i);
            V::store(a + 4 * i, mix(V::load(a + 4 * i), V::load(b + 4 * i), v, iv));
        }
    }

    static bool sameSamples(const uint16_t* m, const uint16_t* previous)
    {
        I same = V::cmpeq16(V::load(m), V::load(previous));
        for (int i = V::kBytes / 2; i < kRun; i += V::kBytes / 2) {
            same = V::and_(same, V::cmpeq16(V::load(m + i), V::load(previous + i)));
        }
        return V::movemask(same) == V::kAllBytes;
    }

    // Whole vectors of the row; returns the pixels done. `memory`, if not null, is the
    // WipeRowMemory of the field's walk, for a row starting at its first pixel.
    static int row(uint8_t* a, const uint8_t* b, const uint16_t* m, int width, int32_t lo,
                   int32_t hi, const float* ramp, WipeRowMemory* memory)
    {
        static_assert(kRun == kWipeRun, "the runs the row memory counts");
        const I vlo = V::set32(lo);
        const I vhi = V::set32(hi);
        constexpr int kSamplesPerVector = V::kBytes / 2;
        int x = 0;
        for (; x + kRun <= width; x += kRun) {
            uint8_t* held = memory != nullptr ? memory->held + x / kRun : nullptr;
            float* kept = memory != nullptr ? memory->entries + 2 * x : nullptr;
            // A run mixed in the row before, with the same samples, is mixed again at the same
            // entries; the same samples need no settling again.
            if (held != nullptr && *held != 0 && memory->previous != nullptr &&
                sameSamples(m + x, memory->previous + x)) {
                mixRunAt(a + 4 * x, b + 4 * x, kept);
                continue;
            }
            I low = V::load(m + x);
            I high = low;
            for (int i = kSamplesPerVector; i < kRun; i += kSamplesPerVector) {
                const I s = V::load(m + x + i);
                low = V::minU16(low, s);
                high = V::maxU16(high, s);
            }
            const int32_t least = V::minLaneU16(low);
            const int32_t most = V::maxLaneU16(high);
            const bool mixed = least > lo && most < hi;
            if (held != nullptr) {
                *held = mixed ? 1 : 0;
            }
            if (mixed) {
                mixRun(a + 4 * x, b + 4 * x, m + x, hi, ramp, kept);
                continue;
            }
            if (least >= hi) {
                continue;  // every pixel kept
            }
            if (most <= lo && most < hi) {
                // Every pixel copied from b (with lo == hi, a sample at hi is kept instead).
                for (int i = 0; i < kRun; i += V::kPixels) {
                    V::store(a + 4 * (x + i), V::load(b + 4 * (x + i)));
                }
                continue;
            }
            for (int i = 0; i < kRun; i += V::kPixels) {
                step(a + 4 * (x + i), b + 4 * (x + i), m + x + i, vlo, vhi, hi, ramp);
            }
        }
        for (; x + V::kPixels <= width; x += V::kPixels) {
            step(a + 4 * x, b + 4 * x, m + x, vlo, vhi, hi, ramp);
        }
        return x;
    }
};

}  // namespace
}  // namespace halcyone
