// Private header of the operator: the steps of the animation fetch, exposed for their tests.
#pragma once

#include <cstdint>

namespace halcyone {

// The animation frame index for a field position. An odd position keeps the held index; an
// even one takes position / 2, or with stretch frameCount × position / duration in 32-bit
// unsigned arithmetic. A stretch over a zero duration has no index: *defined becomes false.
uint32_t animFrameIndex(uint32_t position, uint32_t duration, uint32_t frameCount,
                        uint32_t heldFrame, bool stretch, bool* defined = nullptr);

// How many more times the frame is requested after the first request (stretch only): the
// number of frames passed over when frame > held + 1 and frame − held − 1 < held; else 0.
uint32_t animRepeatCount(uint32_t frame, uint32_t heldFrame, bool stretch);

// Whether an image of width × height at aspect counts as 16:9: Q = trunc(W × 1000 / A) and
// trunc(Q / H × 10000.0) == 17777 in double. A zero aspect or height gives Undefined.
enum class AspectClass { Wide, Other, Undefined };
AspectClass aspectClass(int32_t width, int32_t height, int32_t aspect);

// The cover enlargement of a fitted size dw × dh on a canvas, keeping its proportions: a size
// narrower than the canvas is widened to the canvas width, otherwise one lower than the canvas
// is heightened to its height (double precision, multiplication first, truncated and held in
// 16 bits, bounded to that range). False, with nothing changed, for a non-positive size.
bool animCoverSize(int16_t& dw, int16_t& dh, int32_t canvasWidth, int32_t canvasHeight);

}  // namespace halcyone
