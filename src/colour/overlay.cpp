// The screen-blend overlay: the animation field composited over the base field in place,
// weighted by the animation's alpha byte, in parallel rows.
#include <algorithm>
#include <cstddef>

#include "colour/colour.hpp"
#include "colour/overlay_simd.hpp"
#include "halcyone/halcyone.hpp"
#include "halcyone/kernels_avx2.hpp"
#include "halcyone/simd_path.hpp"

namespace halcyone {

namespace {

inline uint32_t loadPixel(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void storePixel(uint8_t* p, uint32_t pixel)
{
    p[0] = static_cast<uint8_t>(pixel);
    p[1] = static_cast<uint8_t>(pixel >> 8);
    p[2] = static_cast<uint8_t>(pixel >> 16);
    p[3] = static_cast<uint8_t>(pixel >> 24);
}

// s = 255 − (((255 − a) × (255 − b)) >> 8): the shift stands for a division by 255.
inline uint32_t screen(uint32_t a, uint32_t b)
{
    return 255u - (((255u - a) * (255u - b)) >> 8);
}

// What the fast row needs of each alpha byte, computed once.
struct AlphaStep {
    uint16_t opacity;   // percent
    uint16_t keep;      // 255 − c, the base's share in the pre-mix
};

struct AlphaSteps {
    AlphaStep step[256];
    AlphaSteps()
    {
        for (int c = 0; c < 256; ++c) {
            step[c].opacity = static_cast<uint16_t>(overlayOpacity(static_cast<uint8_t>(c)));
            step[c].keep = static_cast<uint16_t>(255 - c);
        }
    }
};
const AlphaSteps alphaSteps;

// pixelToRgb inlined for the row kernel: the same table look-ups and the same products.
inline void toRgb(const ColorTables& t, uint32_t pixel, uint32_t& r, uint32_t& g, uint32_t& b)
{
    const int32_t y = t.lumaToFull[pixel >> 24];
    const int32_t r0 = y + t.chromaToFull[(pixel >> 8) & 0xFFu] - 128;
    const int32_t b0 = y + t.chromaToFull[(pixel >> 16) & 0xFFu] - 128;
    const int32_t g0 = (6978 * y - 2086 * r0 - 795 * b0) / 4096;
    r = static_cast<uint32_t>(std::clamp(r0, 0, 255));
    g = static_cast<uint32_t>(std::clamp(g0, 0, 255));
    b = static_cast<uint32_t>(std::clamp(b0, 0, 255));
}

// rgbToPixel inlined for the row kernel.
inline uint32_t toPixel(const ColorTables& t, int32_t r, int32_t g, int32_t b, uint32_t alpha)
{
    const int32_t y = (19595 * r + 38469 * g + 7471 * b) / 65536;
    const int32_t cb = std::clamp((58064 * b - 38469 * g - 19595 * r) / 65536 + 128, 0, 255);
    const int32_t cr = std::clamp((45940 * r - 38469 * g - 7471 * b) / 65536 + 128, 0, 255);
    return static_cast<uint32_t>(t.lumaToVideo[y]) << 24 |
           static_cast<uint32_t>(t.chromaToVideo[cb]) << 16 |
           static_cast<uint32_t>(t.chromaToVideo[cr]) << 8 | alpha;
}

}  // namespace

int32_t overlayOpacity(uint8_t c)
{
    if (c <= 2) {
        return 0;
    }
    if (c >= 253) {
        return 100;
    }
    return c * 100 / 255;
}

uint32_t overlayPixelReference(uint32_t animPixel, uint32_t basePixel)
{
    const uint32_t c = animPixel & 0xFFu;
    if (c == 0) {
        return basePixel;
    }
    const uint32_t o = static_cast<uint32_t>(overlayOpacity(static_cast<uint8_t>(c)));
    uint8_t ar8, ag8, ab8, br8, bg8, bb8;
    colorTables.pixelToRgb(animPixel, ar8, ag8, ab8);
    colorTables.pixelToRgb(basePixel, br8, bg8, bb8);
    const uint32_t a[3] = {ar8, ag8, ab8};
    const uint32_t b[3] = {br8, bg8, bb8};
    uint8_t f[3];
    for (int k = 0; k < 3; ++k) {
        // Pre-mix towards the base, except for an opaque animation pixel.
        const uint32_t mixed = c < 255 ? (a[k] * c + b[k] * (255u - c)) >> 8 : a[k];
        const uint32_t s = screen(mixed, b[k]);
        // f = (s × o + b × (100 − o)) / 100, rounded down.
        f[k] = static_cast<uint8_t>((s * o + b[k] * (100u - o)) / 100u);
    }
    return colorTables.rgbToPixel(f[0], f[1], f[2], static_cast<uint8_t>(basePixel));
}

void overlayRowReference(const uint8_t* anim, uint8_t* base, int width)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t a = loadPixel(anim + 4 * x);
        if ((a & 0xFFu) == 0) {
            continue;
        }
        storePixel(base + 4 * x, overlayPixelReference(a, loadPixel(base + 4 * x)));
    }
}

namespace {

// Pixels from..width − 1 of a row with the same arithmetic as overlayPixelReference, the
// conversions inlined, the per-alpha values looked up, and the steps that cannot change the
// result skipped: at opacity 100 the opacity mix gives s itself, and at opacity 0 it gives the
// base channel, so the animation pixel needs no conversion at all.
void overlayPixelsScalar(const uint8_t* anim, uint8_t* base, int from, int width)
{
    const ColorTables& t = colorTables;
    for (int x = from; x < width; ++x) {
        const uint8_t* ap = anim + 4 * x;
        const uint32_t c = ap[0];
        if (c == 0) {
            continue;
        }
        uint8_t* bp = base + 4 * x;
        const uint32_t basePixel = loadPixel(bp);
        uint32_t br, bg, bb;
        toRgb(t, basePixel, br, bg, bb);
        const AlphaStep step = alphaSteps.step[c];
        const uint32_t alpha = basePixel & 0xFFu;
        if (step.opacity == 0) {
            storePixel(bp, toPixel(t, static_cast<int32_t>(br), static_cast<int32_t>(bg),
                                   static_cast<int32_t>(bb), alpha));
            continue;
        }
        uint32_t ar, ag, ab;
        toRgb(t, loadPixel(ap), ar, ag, ab);
        if (c < 255) {
            ar = (ar * c + br * step.keep) >> 8;
            ag = (ag * c + bg * step.keep) >> 8;
            ab = (ab * c + bb * step.keep) >> 8;
        }
        uint32_t fr = screen(ar, br);
        uint32_t fg = screen(ag, bg);
        uint32_t fb = screen(ab, bb);
        if (step.opacity != 100) {
            const uint32_t o = step.opacity;
            const uint32_t io = 100u - o;
            fr = (fr * o + br * io) / 100u;
            fg = (fg * o + bg * io) / 100u;
            fb = (fb * o + bb * io) / 100u;
        }
        storePixel(bp, toPixel(t, static_cast<int32_t>(fr), static_cast<int32_t>(fg),
                               static_cast<int32_t>(fb), alpha));
    }
}


}  // namespace

// Blocks of 16 pixels (AVX2) or 8 (SSE2) as the path in force allows, then 8, then the rest
// one by one.
void overlayRowFast(const uint8_t* anim, uint8_t* base, int width)
{
    int x = 0;
    const SimdPath path = simdPath();
#if ORVANE_HAVE_AVX2_KERNELS
    if (path == SimdPath::Avx2) {
        x = overlayBlocksAvx2(anim, base, width);
    }
#endif
#if defined(__SSE2__)
    if (path != SimdPath::Scalar) {
        x += OverlaySimd<Sse2>::row(anim + 4 * x, base + 4 * x, width - x);
    }
#endif
    (void)path;
    overlayPixelsScalar(anim, base, x, width);
}

void overlayRows(const OpImage* animField, OpImage* baseField, bool fast)
{
    // Fields of different sizes do not come from the animation fetch; if they meet here, only
    // the area both have is composited, so neither image is read or written past its edge.
    const int width = std::max(0, std::min<int>(animField->width, baseField->width));
    const int height = std::min<int>(animField->height, baseField->height);
    if (height <= 0) {
        return;
    }
    const ptrdiff_t rowBytes = ptrdiff_t{4} * width;
    if (width > 0 && (animField->type != OP_TYPE_PIXEL32 ||
                      baseField->type != OP_TYPE_PIXEL32 || animField->data == nullptr ||
                      baseField->data == nullptr || animField->modulo < rowBytes ||
                      baseField->modulo < rowBytes)) {
        return;
    }
    const auto* animData = static_cast<const uint8_t*>(animField->data);
    auto* baseData = static_cast<uint8_t*>(baseField->data);
    const ptrdiff_t animStride = animField->modulo;
    const ptrdiff_t baseStride = baseField->modulo;
#pragma omp parallel for schedule(dynamic, 1)
    for (int r = 0; r < height; ++r) {
        if (width > 0) {
            const uint8_t* pa = animData + r * animStride;
            uint8_t* pb = baseData + r * baseStride;
            if (fast) {
                overlayRowFast(pa, pb, width);
            } else {
                overlayRowReference(pa, pb, width);
            }
        }
        // The poll lets the host see that the render is alive; every row is composited
        // whatever it answers.
        (void)opChkAbort();
    }
}

void overlayCompose(const OpImage* animField, OpImage* baseField)
{
    if (animField == nullptr || baseField == nullptr) {
        return;
    }
    overlayRows(animField, baseField);
}

}  // namespace halcyone
