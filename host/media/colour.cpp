// The colour of pictures and of the video format being rendered; the primaries transform.
#include "media/colour.hpp"

#include <cmath>
#include <optional>

#include "orvanehost/control.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

namespace orvane::host::media {
namespace {

// Settles which matrix and primaries a picture or the rendered format uses, and supplies the
// numbers for converting between them. A frame height gives a default colour, which usable tags
// then override one by one. For differing primaries, a table of chromaticities is turned into
// RGB-to-XYZ matrices, and one of these is inverted and multiplied with the other into a single
// 3x3 transform. That transform holds for linear light only, so samples must pass through toLinear
// before it and fromLinear after it.
constexpr int kLargestSdHeight = 576;

bool knownMatrix(AVColorSpace matrix)
{
    switch (matrix) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
        return true;
    default:
        return false;
    }
}

struct Chromaticities {
    double xy[3][2];  // red, green, blue
};

std::optional<Chromaticities> chromaticities(AVColorPrimaries primaries)
{
    switch (primaries) {
    case AVCOL_PRI_BT709: return Chromaticities{{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}};
    case AVCOL_PRI_BT470BG: return Chromaticities{{{0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}}};
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M:
        return Chromaticities{{{0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}}};
    case AVCOL_PRI_BT2020: return Chromaticities{{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}};
    default: return std::nullopt;
    }
}

Matrix3 identity()
{
    return Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

Matrix3 multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}

Matrix3 inverse(const Matrix3& m)
{
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    // The determinant is divided by unchecked, so the matrix must be invertible. Those from toXyz
    // are, because no set in the table has its three primaries on one line.
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return Matrix3{{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
                    {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
                    {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

// Linear RGB to CIE XYZ for these primaries and the D65 white.
Matrix3 toXyz(const Chromaticities& p)
{
    constexpr double wx = 0.3127, wy = 0.3290;
    Matrix3 m{};
    for (int j = 0; j < 3; ++j) {
        const double x = p.xy[j][0], y = p.xy[j][1];
        m[0][j] = x / y;
        m[1][j] = 1.0;
        m[2][j] = (1.0 - x - y) / y;
    }
    // The columns so far fix only each primary's direction. Solving for the white gives the scale
    // of each column, so that RGB (1, 1, 1) lands on D65 with Y = 1; for BT.709 the scales are
    // about 0.2126, 0.7152 and 0.0722.
    const Matrix3 inv = inverse(m);
    const double white[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
    for (int j = 0; j < 3; ++j) {
        const double s = inv[j][0] * white[0] + inv[j][1] * white[1] + inv[j][2] * white[2];
        for (int i = 0; i < 3; ++i)
            m[i][j] *= s;
    }
    return m;
}

}  // namespace

Colour colourOfFrameHeight(int frameHeight)
{
    if (frameHeight <= kLargestSdHeight) {
        return Colour{AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG};
    }
    return Colour{AVCOL_SPC_BT709, AVCOL_PRI_BT709};
}

Colour formatColour()
{
    // The limit applies to whole frames, hence the doubling: fields of 288 rows make 576 and count
    // as SD, fields of 540 make 1080 and count as HD.
    return colourOfFrameHeight(2 * fieldHeight());
}

Colour guessedColour(int height)
{
    return colourOfFrameHeight(height);
}

Colour taggedColour(AVColorSpace matrix, AVColorPrimaries primaries, int height)
{
    Colour colour = guessedColour(height);
    if (knownMatrix(matrix)) {
        colour.matrix = matrix;
    }
    // Having chromaticities is the test, so accepted primaries are ones primariesTransform can
    // convert. Matrix and primaries are judged separately: a 1080-line picture tagged only with
    // BT.2020 primaries keeps the BT.709 matrix.
    if (chromaticities(primaries)) {
        colour.primaries = primaries;
    }
    return colour;
}

LumaWeights lumaWeights(AVColorSpace matrix)
{
    switch (matrix) {
    case AVCOL_SPC_BT709: return {0.2126, 0.0722};
    case AVCOL_SPC_FCC: return {0.30, 0.11};
    case AVCOL_SPC_SMPTE240M: return {0.212, 0.087};
    case AVCOL_SPC_BT2020_NCL: return {0.2627, 0.0593};
    default: return {0.299, 0.114};
    }
}

int swsMatrix(AVColorSpace matrix)
{
    switch (matrix) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL: return SWS_CS_BT2020;
    // BT.470BG and SMPTE 170M both end here, so comparing two results treats these matrices as
    // equal.
    default: return SWS_CS_ITU601;
    }
}

bool samePrimaries(AVColorPrimaries a, AVColorPrimaries b)
{
    const auto group = [](AVColorPrimaries p) {
        return p == AVCOL_PRI_SMPTE240M ? AVCOL_PRI_SMPTE170M : p;
    };
    return group(a) == group(b);
}

Matrix3 primariesTransform(AVColorPrimaries from, AVColorPrimaries to)
{
    const std::optional<Chromaticities> source = chromaticities(from);
    const std::optional<Chromaticities> target = chromaticities(to);
    if (!source || !target || samePrimaries(from, to)) {
        return identity();
    }
    // The right-hand matrix acts first: source RGB to XYZ, then XYZ to target RGB. Colours outside
    // the target's gamut come out below 0 or above 1 and are not clamped here.
    return multiply(inverse(toXyz(*target)), toXyz(*source));
}

double toLinear(double encoded)
{
    if (encoded <= 0.0) {
        return 0.0;
    }
    // The linear segment ends at 0.081 = 4.5 x 0.018, matching the threshold in fromLinear. An
    // encoded 0.5 takes the power branch and gives about 0.26.
    return encoded < 0.081 ? encoded / 4.5 : std::pow((encoded + 0.099) / 1.099, 1.0 / 0.45);
}

double fromLinear(double linear)
{
    if (linear <= 0.0) {
        return 0.0;
    }
    return linear < 0.018 ? 4.5 * linear : 1.099 * std::pow(linear, 0.45) - 0.099;
}

}  // namespace orvane::host::media
