/*
 * Converts single 8-bit pixels between full-range RGB and limited-range Y'CbCr, and stretches
 * limited-range luma to full-range grey. The BT.601 or BT.709 luma weights become 16.16 integer
 * coefficients once, and both conversions share them. Each channel is summed in fixed point,
 * rounded once and clamped to a byte.
 */
#include "orvane/pixels.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::cli {

namespace {

uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

constexpr int kShift = 16;
constexpr int64_t kOne = int64_t{1} << kShift;
constexpr int64_t kHalf = kOne / 2;

int64_t fixed(double v) { return static_cast<int64_t>(std::lround(v * static_cast<double>(kOne))); }

// Both directions of one matrix as 16.16 fixed-point coefficients, made from its luma weights.
struct Coefficients {
    int64_t yr, yg, yb;          // RGB -> Y (x 219/255)
    int64_t cbr, cbg, cbb;       // RGB -> Cb (x 224/255)
    int64_t crr, crg, crb;       // RGB -> Cr
    int64_t ry, rcr;             // Y, Cr -> R
    int64_t gcb, gcr;            // Cb, Cr -> G
    int64_t bcb;                 // Cb -> B
    explicit Coefficients(double kr, double kb)
    {
        const double kg = 1.0 - kr - kb;
        const double ys = 219.0 / 255.0, cs = 224.0 / 255.0;
        yr = fixed(kr * ys), yg = fixed(kg * ys), yb = fixed(kb * ys);
        // B - Y spans plus or minus (1 - kb), so this divisor brings Cb to plus or minus 0.5; Cr
        // likewise with kr.
        const double cbDiv = 2.0 * (1.0 - kb), crDiv = 2.0 * (1.0 - kr);
        cbr = fixed(-kr / cbDiv * cs), cbg = fixed(-kg / cbDiv * cs), cbb = fixed((1.0 - kb) / cbDiv * cs);
        crr = fixed((1.0 - kr) / crDiv * cs), crg = fixed(-kg / crDiv * cs), crb = fixed(-kb / crDiv * cs);
        const double yi = 255.0 / 219.0, ci = 255.0 / 224.0;
        ry = fixed(yi);
        rcr = fixed(crDiv * ci);
        // Green is solved from the luma equation, hence the division by kg; both terms are stored
        // positive and yccToRgb subtracts them.
        gcb = fixed(cbDiv * kb / kg * ci);
        gcr = fixed(crDiv * kr / kg * ci);
        bcb = fixed(cbDiv * ci);
    }
};

const Coefficients& coefficients(ColourMatrix matrix)
{
    static const Coefficients bt601(0.299, 0.114);
    static const Coefficients bt709(0.2126, 0.0722);
    return matrix == ColourMatrix::Bt709 ? bt709 : bt601;
}

// Rounded to nearest (halves away from zero) and shifted back from 16.16.
int64_t unfix(int64_t v) { return v >= 0 ? (v + kHalf) >> kShift : -((-v + kHalf) >> kShift); }

}  // namespace

ColourMatrix matrixOfFrameHeight(int frameHeight)
{
    // 576 lines still gives BT.601, 720 gives BT.709; colourTagsOf relies on the same threshold.
    return frameHeight <= 576 ? ColourMatrix::Bt601 : ColourMatrix::Bt709;
}

Ycc rgbToYcc(Rgb c, ColourMatrix matrix, uint8_t alpha)
{
    const Coefficients& k = coefficients(matrix);
    const int64_t r = c.r, g = c.g, b = c.b;
    const int64_t y = 16 + unfix(k.yr * r + k.yg * g + k.yb * b);
    // For greys the three products cancel to within rounding, giving exactly 128.
    const int64_t cb = 128 + unfix(k.cbr * r + k.cbg * g + k.cbb * b);
    const int64_t cr = 128 + unfix(k.crr * r + k.crg * g + k.crb * b);
    return Ycc{clampByte(y), clampByte(cb), clampByte(cr), alpha};
}

Rgb yccToRgb(Ycc v, ColourMatrix matrix)
{
    const Coefficients& k = coefficients(matrix);
    // Y 16 gives 0 and 235 gives 255; 255 would give about 278, which clampByte limits.
    const int64_t y = k.ry * (v.y - 16);
    const int64_t cb = v.cb - 128;
    const int64_t cr = v.cr - 128;
    return Rgb{clampByte(unfix(y + k.rcr * cr)), clampByte(unfix(y - k.gcb * cb - k.gcr * cr)),
               clampByte(unfix(y + k.bcb * cb))};
}

uint8_t lumaToGrey(uint8_t y)
{
    // Adding 109, half of 219, rounds to nearest: 126 gives (110 * 255 + 109) / 219 = 128.
    return clampByte((int64_t{std::clamp<int>(y, 16, 235) - 16} * 255 + 109) / 219);
}

}  // namespace orvane::cli
