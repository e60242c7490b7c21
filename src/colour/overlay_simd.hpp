// Private header of the operator: the overlay's per-pixel rule in vector lanes, as a template
// over the vector operations of halcyone/simd.hpp, and the integer forms of its table
// conversions and divisions. Internal linkage throughout (see simd.hpp).
//
// The rule is overlayPixelReference's; each step keeps its integer value exactly:
// - Channels travel in 16-bit lanes, two vectors of pixels per block. Every value a 16-bit
//   operation meets lies in 0..65535 (unsigned operations) or −32768..32767 (signed ones).
// - The range tables and the divisions by 7, 219, 255 and 100 are multiplications by a
//   constant and a shift, each equal to the quotient over its whole input range (the scalar
//   forms below, checked exhaustively by the tests).
// - G needs more than 16 bits: with R0 = Y + Cr − 128 and B0 = Y + Cb − 128 written out,
//   6978·Y − 2086·R0 − 795·B0 = 4097·Y − 2086·Cr − 795·Cb + 128 + 90·4096, summed in 32-bit
//   lanes by madd. The reference truncates the quotient toward zero and the kernel floors it;
//   they differ only for a negative numerator, where both clamp to 0.
// - rgbToPixel's Cb and Cr numerators are 65535·B − L and 65535·R − L, L being the luma
//   numerator 19595·R + 38469·G + 7471·B (58064 + 7471 and 45940 + 19595 are 65535); their
//   quotients, truncated toward zero as the reference's are, follow from L's 16-bit halves
//   (chromaOf).
#pragma once

#include <cstdint>

#include "halcyone/simd.hpp"

namespace halcyone {
namespace {

namespace overlay_int {

// lumaToFull[i] = min(trunc(max(i − 16, 0) × 256 / 219), 255) for i in 0..255.
constexpr uint32_t lumaToFull(uint32_t i)
{
    const uint32_t x = (i > 16 ? i - 16 : 0) << 2;
    const uint32_t q = (x * 19153u) >> 16;
    return q < 255 ? q : 255;
}

// chromaToFull[i] = min(trunc(max(i − 16, 0) × 8 / 7), 255) for i in 0..255.
constexpr uint32_t chromaToFull(uint32_t i)
{
    const uint32_t x = (i > 16 ? i - 16 : 0) << 3;
    const uint32_t q = (x * 9363u) >> 16;
    return q < 255 ? q : 255;
}

// trunc(x / 255) for x in 0..65535 (here x = c × 100, the opacity's numerator).
constexpr uint32_t div255(uint32_t x) { return ((x * 32897u) >> 16) >> 7; }

// trunc(x / 100) for x in 0..25500 (the opacity mix s × o + b × (100 − o)).
constexpr uint32_t div100(uint32_t x) { return ((x * 5243u) >> 16) >> 3; }

// lumaToVideo[i] and chromaToVideo[i] for i in 0..255.
constexpr uint32_t lumaToVideo(uint32_t i) { return 16 + ((i * 220u) >> 8); }
constexpr uint32_t chromaToVideo(uint32_t i) { return 16 + ((i * 225u) >> 8); }

}  // namespace overlay_int

template <class V>
struct OverlaySimd {
    using I = typename V::I;

    struct Rgb {
        I r, g, b;
    };

    static I clampByte(I v) { return V::max16(V::min16(v, V::set16(255)), V::zero()); }

    // ((x << 8) × 19153) >> 22 is (x × 19153) >> 14, which is mulhi(x << 2, 19153).
    static I lumaToFull(I i)
    {
        const I x = V::template slli16<2>(V::subsU16(i, V::set16(16)));
        return V::min16(V::mulhiU16(x, V::set16(19153)), V::set16(255));
    }

    static I chromaToFull(I i)
    {
        const I x = V::template slli16<3>(V::subsU16(i, V::set16(16)));
        return V::min16(V::mulhiU16(x, V::set16(9363)), V::set16(255));
    }

    // The 16-bit halves of every pixel of a block: hi = Y << 8 | Cb, lo = Cr << 8 | alpha,
    // each read as a signed 16-bit value so that the saturating pack keeps it as it is.
    static void split(I p0, I p1, I& hi, I& lo)
    {
        hi = V::packs32(V::template srai32<16>(p0), V::template srai32<16>(p1));
        lo = V::packs32(V::template srai32<16>(V::template slli32<16>(p0)),
                        V::template srai32<16>(V::template slli32<16>(p1)));
    }

    // pixelToRgb.
    static Rgb toRgb(I hi, I lo)
    {
        const I byteMask = V::set16(0xFF);
        const I y = lumaToFull(V::template srli16<8>(hi));
        const I cb = chromaToFull(V::and_(hi, byteMask));
        const I cr = chromaToFull(V::template srli16<8>(lo));
        const I r0 = V::sub16(V::add16(y, cr), V::set16(128));
        const I b0 = V::sub16(V::add16(y, cb), V::set16(128));
        const I yCr = V::setPair16(4097, -2086);
        const I cbOne = V::setPair16(-795, 128);
        const I one = V::set16(1);
        const I gLo = V::add32(V::madd16(V::unpacklo16(y, cr), yCr),
                               V::madd16(V::unpacklo16(cb, one), cbOne));
        const I gHi = V::add32(V::madd16(V::unpackhi16(y, cr), yCr),
                               V::madd16(V::unpackhi16(cb, one), cbOne));
        const I g0 = V::add16(V::packs32(V::template srai32<12>(gLo), V::template srai32<12>(gHi)),
                              V::set16(90));
        return {clampByte(r0), clampByte(g0), clampByte(b0)};
    }

    // Cb or Cr of rgbToPixel for the channel c (B or R), from the luma numerator's quotient y
    // and remainder yr (L = 65536 × y + yr), all in 16-bit lanes. The numerator is
    // 65535 × c − L = 65536 × (c − y) − (c + yr); with c + yr = 65536 × eh + el (eh 0 or 1) it
    // is 65536 × D − el, D = c − y − eh. Its quotient truncated toward zero is D, less one where
    // el is not 0 and D >= 1 (a positive numerator that is not a multiple of 65536).
    static I chromaOf(I c, I yPlus1, I yr)
    {
        const I zero = V::zero();
        const I el = V::add16(c, yr);                                 // modulo 65536
        const I noCarry = V::cmpeq16(V::subsU16(c, el), zero);        // c <= el: eh = 0
        const I d = V::sub16(V::sub16(c, yPlus1), noCarry);           // c − y − 1 + (eh == 0)
        const I down = V::andnot(V::cmpeq16(el, zero), V::cmpgt16(d, zero));
        return clampByte(V::add16(V::add16(d, down), V::set16(128)));  // down is 0 or −1
    }

    // rgbToPixel's colour bytes: hi = Y << 8 | Cb and cr, both in video range.
    static void toVideo(const Rgb& c, I& hi, I& cr)
    {
        // 38469 = 19235 + 19234 keeps every madd coefficient below 32768.
        const I rg = V::setPair16(19595, 19235);
        const I gb = V::setPair16(19234, 7471);
        const I lumaLo = V::add32(V::madd16(V::unpacklo16(c.r, c.g), rg),
                                  V::madd16(V::unpacklo16(c.g, c.b), gb));
        const I lumaHi = V::add32(V::madd16(V::unpackhi16(c.r, c.g), rg),
                                  V::madd16(V::unpackhi16(c.g, c.b), gb));
        const I y = V::packs32(V::template srli32<16>(lumaLo), V::template srli32<16>(lumaHi));
        // The low halves, sign-extended so that the saturating pack keeps their bits.
        const I yr = V::packs32(V::template srai32<16>(V::template slli32<16>(lumaLo)),
                                V::template srai32<16>(V::template slli32<16>(lumaHi)));
        const I yPlus1 = V::add16(y, V::set16(1));
        const I cb = chromaOf(c.b, yPlus1, yr);
        const I crFull = chromaOf(c.r, yPlus1, yr);
        const I yv = V::add16(V::template srli16<8>(V::mullo16(y, V::set16(220))), V::set16(16));
        const I cbv = V::add16(V::template srli16<8>(V::mullo16(cb, V::set16(225))), V::set16(16));
        cr = V::add16(V::template srli16<8>(V::mullo16(crFull, V::set16(225))), V::set16(16));
        hi = V::or_(V::template slli16<8>(yv), cbv);
    }

    // 255 − (((255 − a) × (255 − b)) >> 8).
    static I screen(I a, I b)
    {
        const I full = V::set16(255);
        return V::sub16(full,
                        V::template srli16<8>(V::mullo16(V::sub16(full, a), V::sub16(full, b))));
    }

    // One channel: the pre-mix, the screen, the opacity mix. An opaque pixel skips the pre-mix;
    // cMix, which is c but 256 where c is 255 (keep is 0 there), gives (a × 256) >> 8 = a for
    // it without a second path.
    static I channel(I a, I b, I cMix, I keep, I o, I io)
    {
        const I mixed = V::template srli16<8>(V::add16(V::mullo16(a, cMix), V::mullo16(b, keep)));
        const I s = screen(mixed, b);
        const I sum = V::add16(V::mullo16(s, o), V::mullo16(b, io));
        return V::template srli16<3>(V::mulhiU16(sum, V::set16(5243)));
    }

    // 2 × V::kPixels pixels at anim and base; base pixels under a transparent animation pixel
    // are stored back unchanged, and a block with no visible pixel is not written at all. A
    // block wholly opaque takes the rule's shortcuts (no pre-mix, opacity 100: f is s itself)
    // without computing the steps that give their input back.
    static void block(const uint8_t* anim, uint8_t* base)
    {
        I aHi, aLo;
        split(V::load(anim), V::load(anim + V::kBytes), aHi, aLo);
        const I byteMask = V::set16(0xFF);
        const I c = V::and_(aLo, byteMask);
        const I transparent = V::cmpeq16(c, V::zero());
        if (V::movemask(transparent) == V::kAllBytes) {
            return;
        }
        if (V::movemask(V::cmpeq16(c, byteMask)) == V::kAllBytes) {
            mix<true>(aHi, aLo, c, transparent, base);
        } else {
            mix<false>(aHi, aLo, c, transparent, base);
        }
    }

    template <bool opaque>
    static void mix(I aHi, I aLo, I c, I transparent, uint8_t* base)
    {
        const I byteMask = V::set16(0xFF);
        const I b0 = V::load(base);
        const I b1 = V::load(base + V::kBytes);
        I bHi, bLo;
        split(b0, b1, bHi, bLo);
        const Rgb a = toRgb(aHi, aLo);
        const Rgb b = toRgb(bHi, bLo);
        Rgb f;
        if constexpr (opaque) {
            f = {screen(a.r, b.r), screen(a.g, b.g), screen(a.b, b.b)};
        } else {
            // Opacity: trunc(c × 100 / 255), 0 for c <= 2, 100 for c >= 253.
            I o = V::template srli16<7>(
                V::mulhiU16(V::mullo16(c, V::set16(100)), V::set16(32897)));
            o = V::and_(o, V::cmpgt16(c, V::set16(2)));
            o = V::select(V::cmpgt16(c, V::set16(252)), V::set16(100), o);
            const I io = V::sub16(V::set16(100), o);
            const I keep = V::sub16(byteMask, c);
            const I cMix = V::sub16(c, V::cmpeq16(c, byteMask));  // the all-ones lane adds 1
            f = {channel(a.r, b.r, cMix, keep, o, io), channel(a.g, b.g, cMix, keep, o, io),
                 channel(a.b, b.b, cMix, keep, o, io)};
        }
        I hi, cr;
        toVideo(f, hi, cr);
        const I lo = V::or_(V::template slli16<8>(cr), V::and_(bLo, byteMask));
        const I out0 = V::unpacklo16(lo, hi);
        const I out1 = V::unpackhi16(lo, hi);
        if (opaque || V::movemask(transparent) == 0) {
            V::store(base, out0);
            V::store(base + V::kBytes, out1);
        } else {
            V::store(base, V::select(V::unpacklo16(transparent, transparent), b0, out0));
            V::store(base + V::kBytes,
                     V::select(V::unpackhi16(transparent, transparent), b1, out1));
        }
    }

    // Whole blocks of the row; returns the pixels done.
    static int row(const uint8_t* anim, uint8_t* base, int width)
    {
        constexpr int kBlock = 2 * V::kPixels;
        int x = 0;
        for (; x + kBlock <= width; x += kBlock) {
            block(anim + 4 * x, base + 4 * x);
        }
        return x;
    }
};

}  // namespace
}  // namespace halcyone
