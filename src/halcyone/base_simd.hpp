// Private header of the operator: the base layers' row kernels in vector lanes, as templates
// over the vector operations of halcyone/simd.hpp. Internal linkage throughout (see simd.hpp).
#pragma once

#include <cstdint>

#include "halcyone/simd.hpp"

namespace halcyone {
namespace {

// b = (a × (256 − weight) + b × weight) >> 8 for bytes 1..3 of each pixel, byte 0 of b kept.
// a × 256 is a multiple of 256, so this floors to the same value as a + (((b − a) × weight) >>
// 8); every term is non-negative and the sum stays below 65536, so 16-bit lanes carry it.
template <class V>
struct CrossfadeSimd {
    using I = typename V::I;

    // Whole vectors of the row; returns the pixels done.
    static int row(const uint8_t* a, uint8_t* b, int width, uint8_t weight)
    {
        const I w = V::set16(weight);
        const I iw = V::set16(256 - weight);
        const I keep = V::set32(0xFF);
        const I zero = V::zero();
        int x = 0;
        for (; x + V::kPixels <= width; x += V::kPixels) {
            const I va = V::load(a + 4 * x);
            const I vb = V::load(b + 4 * x);
            const I lo = V::template srli16<8>(V::add16(V::mullo16(V::unpacklo8(va, zero), iw),
                                                        V::mullo16(V::unpacklo8(vb, zero), w)));
            const I hi = V::template srli16<8>(V::add16(V::mullo16(V::unpackhi8(va, zero), iw),
                                                        V::mullo16(V::unpackhi8(vb, zero), w)));
            V::store(b + 4 * x, V::select(keep, vb, V::packus16(lo, hi)));
        }
        return x;
    }
};

// The wipe, V::kPixels pixels per step against their mask samples m (32-bit lanes): kept where
// m >= hi, copied from b where m <= lo (and m < hi), mixed along the ramp between. A step whose
// pixels are all kept reads neither field; one with none in the band reads a only if some are
// kept.
template <class V>
struct WipeSimd {
    using I = typename V::I;
    using F = typename V::F;

    // float(x) for x in 0..255 in a 32-bit lane: the bits of 2^23 + x less 2^23, both exact.
    static F byteToFloat(I x)
    {
        const I magic = V::set32(0x4B000000);
        return V::subF(V::asFloat(V::or_(x, magic)), V::setF(8388608.0f));
    }

    // trunc(float(b) × v + float(a) × (1 − v)) for byte k of each lane, every operation
    // rounded to single precision as the reference's are; returned as the byte k.
    template <int k>
    static I mixChannel(I va, I vb, F v, F iv)
    {
        const F fa = byteToFloat(V::template byteLanes<k>(va));
        const F fb = byteToFloat(V::template byteLanes<k>(vb));
        const F sum = V::addF(V::mulF(fb, v), V::mulF(fa, iv));
        return V::template slli32<8 * k>(V::truncToInt(sum));
    }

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
        const F iv = V::subF(V::setF(1.0f), v);
        // Each mixed byte lies in 0..255, so the three results never overlap; byte 0 of a
        // mixed pixel stays the outgoing one.
        const I mixed = V::or_(V::or_(mixChannel<1>(va, vb, v, iv), mixChannel<2>(va, vb, v, iv)),
                               V::or_(mixChannel<3>(va, vb, v, iv), V::and_(va, V::set32(0xFF))));
        if (allBand) {
            V::store(a, mixed);
        } else {
            V::store(a, V::select(band, mixed, V::select(below, vb, va)));
        }
    }

    // Whole vectors of the row; returns the pixels done.
    static int row(uint8_t* a, const uint8_t* b, const uint16_t* m, int width, int32_t lo,
                   int32_t hi, const float* ramp)
    {
        const I vlo = V::set32(lo);
        const I vhi = V::set32(hi);
        int x = 0;
        for (; x + V::kPixels <= width; x += V::kPixels) {
            step(a + 4 * x, b + 4 * x, m + x, vlo, vhi, hi, ramp);
        }
        return x;
    }
};

}  // namespace
}  // namespace halcyone
