// The colour of pictures: which Y'CbCr matrix, which primaries and which range their samples
// are in, what a picture's tags (or, untagged, its size) say about it, and the colour of the
// video format being rendered, into which every picture is converted.
#pragma once

#include <array>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace orvane::host::media {

// The colours a picture's Y'CbCr or RGB samples stand for. The transfer curve is the one of
// BT.601 and BT.709 throughout (both use the same), so it is not part of this.
struct Colour {
    AVColorSpace matrix = AVCOL_SPC_BT709;          // weights of Y' (BT.709, BT.470BG, ...)
    AVColorPrimaries primaries = AVCOL_PRI_BT709;  // red, green and blue of the RGB
    bool operator==(const Colour&) const = default;
};

// BT.709 for HD and larger frames; BT.601 with the 625-line primaries (BT.470BG) for standard
// definition, frames of up to 576 lines.
Colour colourOfFrameHeight(int frameHeight);
// The colour of the fields being rendered (the host's current field geometry).
Colour formatColour();

// What an untagged Y'CbCr picture of this height is taken to be: the colour of a format of
// that frame height (BT.601 up to 576 lines, BT.709 above).
Colour guessedColour(int height);
// The picture's own colour from its tags, each tag that is missing or unusable guessed by size.
Colour taggedColour(AVColorSpace matrix, AVColorPrimaries primaries, int height);

// Luma weights (Kr, Kb) of a matrix; BT.601's for a matrix without its own.
struct LumaWeights {
    double kr, kb;
};
LumaWeights lumaWeights(AVColorSpace matrix);
// libswscale's coefficient table index for a matrix (the SWS_CS_* values).
int swsMatrix(AVColorSpace matrix);

// Two primaries that mean the same colours (the 525-line primaries of SMPTE 170M and 240M).
bool samePrimaries(AVColorPrimaries a, AVColorPrimaries b);

// Linear RGB of primaries `from` as linear RGB of primaries `to`, both with the D65 white of
// every primaries set handled here (BT.709, BT.470BG, SMPTE 170M/240M, BT.2020); the identity
// for primaries it does not know.
using Matrix3 = std::array<std::array<double, 3>, 3>;
Matrix3 primariesTransform(AVColorPrimaries from, AVColorPrimaries to);

// The BT.601/BT.709 transfer curve: encoded value (0..1) to linear light and back.
double toLinear(double encoded);
double fromLinear(double linear);

}  // namespace orvane::host::media
