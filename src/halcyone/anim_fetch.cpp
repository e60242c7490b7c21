// The animation layer: the animation frame that belongs to a field's position, decoded only when
// it changes, fitted centred on a transparent frame-sized canvas kept in the instance, and the
// canvas's field of the matching parity.
#include <cmath>
#include <cstdint>

#include "halcyone/anim_fetch.hpp"
#include "halcyone/halcyone.hpp"
#include "host/oplibcommon.h"
#include "host/qefxlib.h"

namespace halcyone {

namespace {

constexpr uint32_t kCanvasFill = 0x10808000u;  // Y 16, Cb 128, Cr 128, alpha 0
constexpr int32_t kNoImageLocation = 1134;
constexpr int32_t kCalcDimsLocation = 1091;
constexpr int32_t kScaledAllocLocation = 1122;

void releaseCanvas(TransInstance* instance)
{
    if (instance->animCanvas != nullptr) {
        opFreeImage(instance->animCanvas);
        instance->animCanvas = nullptr;
    }
}

}  // namespace

uint32_t animFrameIndex(uint32_t position, uint32_t duration, uint32_t frameCount,
                        uint32_t heldFrame, bool stretch, bool* defined)
{
    if (defined != nullptr) {
        *defined = true;
    }
    if ((position & 1u) != 0) {
        return heldFrame;
    }
    if (!stretch) {
        return position >> 1;
    }
    if (duration == 0) {
        if (defined != nullptr) {
            *defined = false;
        }
        return heldFrame;
    }
    // 32-bit unsigned: the product wraps modulo 2^32, the quotient rounds down.
    return static_cast<uint32_t>(frameCount * position) / duration;
}

uint32_t animRepeatCount(uint32_t frame, uint32_t heldFrame, bool stretch)
{
    if (!stretch) {
        return 0;
    }
    // Formed in 64 bits so that a held index near 2^32 cannot wrap the comparisons.
    const uint64_t f = frame;
    const uint64_t held = heldFrame;
    if (f > held + 1 && f - held - 1 < held) {
        return static_cast<uint32_t>(f - held - 1);
    }
    return 0;
}

AspectClass aspectClass(int32_t width, int32_t height, int32_t aspect)
{
    if (aspect == 0 || height == 0) {
        return AspectClass::Undefined;
    }
    // Q = trunc(W × 1000 / A); Q / H × 10000.0 in double, truncated, compared with 17777. The
    // comparison stays in double, so no conversion of a large quotient to an integer occurs.
    const int32_t q = width * 1000 / aspect;
    const double ratio = static_cast<double>(q) / static_cast<double>(height);
    const double value = ratio * 10000.0;
    return std::trunc(value) == 17777.0 ? AspectClass::Wide : AspectClass::Other;
}

namespace {

// A double bounded to the 16-bit range, then truncated toward zero.
int16_t truncTo16(double value)
{
    if (!(value >= -32768.0)) {  // also catches NaN
        return value > 0 ? INT16_MAX : INT16_MIN;
    }
    if (value >= 32768.0) {
        return INT16_MAX;
    }
    return static_cast<int16_t>(value);
}

}  // namespace

bool animCoverSize(int16_t& dw, int16_t& dh, int32_t canvasWidth, int32_t canvasHeight)
{
    if (dw <= 0 || dh <= 0) {
        return false;
    }
    if (dw < canvasWidth) {
        // Multiplication first, then the quotient, each in double.
        const double product = static_cast<double>(dh) * static_cast<double>(canvasWidth);
        dh = truncTo16(product / static_cast<double>(dw));
        dw = static_cast<int16_t>(canvasWidth);
    } else if (dh < canvasHeight) {
        const double product = static_cast<double>(canvasHeight) * static_cast<double>(dw);
        dw = truncTo16(product / static_cast<double>(dh));
        dh = static_cast<int16_t>(canvasHeight);
    }
    return true;
}

OpImage* animFetchField(const OpCommand* command, int16_t baseWidth, int16_t baseHeight,
                        int16_t baseAspect, bool stretch)
{
    if (command == nullptr || command->instance == nullptr) {
        return nullptr;
    }
    auto* instance = static_cast<TransInstance*>(command->instance);
    // Without an open animation or a usable base field there is nothing to fetch or fit.
    if (instance->anim == nullptr || baseWidth <= 0 || baseHeight <= 0) {
        return nullptr;
    }
    const int32_t parity = static_cast<int32_t>(command->position & 1u);
    const int32_t canvasWidth = baseWidth;
    const int32_t canvasHeight = 2 * int32_t{baseHeight};

    bool defined = true;
    const uint32_t frame =
        animFrameIndex(command->position, command->duration, instance->anim->frameCount,
                       instance->animFrame, stretch, &defined);
    if (!defined) {
        return nullptr;  // a stretch over a zero duration maps the position nowhere
    }

    if (frame != instance->animFrame) {
        const uint32_t repeats = animRepeatCount(frame, instance->animFrame, stretch);
        // The old canvas goes first, so a failed decode leaves none.
        releaseCanvas(instance);

        OpImage* image = txGetAnimImage(instance->anim, 1, frame, 4);
        for (uint32_t k = 0; k < repeats; ++k) {
            if (image != nullptr) {
                opFreeImage(image);
                image = nullptr;
            }
            if (opChkAbort() == 0) {
                image = txGetAnimImage(instance->anim, 1, frame, 4);
            }
        }
        if (image == nullptr) {
            logFailure(4, kNoImageLocation, kSourceCore);
            return nullptr;
        }

        const AspectClass animClass = aspectClass(image->width, image->height, image->aspect);
        const AspectClass targetClass = aspectClass(canvasWidth, canvasHeight, baseAspect);
        if (image->aspect == 0 || baseAspect == 0) {
            // No proportions to fit by: no animation for this position.
            opFreeImage(image);
            return nullptr;
        }
        const bool cover = animClass == AspectClass::Wide && targetClass != AspectClass::Wide;

        OpImage* canvas = opAllocImage(canvasWidth, canvasHeight, OP_TYPE_PIXEL32, 0);
        if (canvas == nullptr) {
            opFreeImage(image);
            return nullptr;
        }
        if (fxSetImage(canvas, kCanvasFill) != 0) {
            // A canvas that is not transparent would blend whatever its memory held.
            opFreeImage(canvas);
            opFreeImage(image);
            return nullptr;
        }
        instance->animCanvas = canvas;
        instance->animFrame = frame;

        int32_t fitWidth = image->width;
        int32_t fitHeight = image->height;
        if (opCalcDims(&fitWidth, &fitHeight, image->aspect, canvasWidth, canvasHeight,
                       baseAspect, 3) == -1) {
            logFailure(4, kCalcDimsLocation, kSourceCore);
        }
        // The fitted size is held in 16 bits.
        auto dw = static_cast<int16_t>(fitWidth);
        auto dh = static_cast<int16_t>(fitHeight);
        if (dw <= 0 || dh <= 0 || (cover && !animCoverSize(dw, dh, canvasWidth, canvasHeight))) {
            // An empty fitted size: this frame has no animation. The index stays current, so
            // neither field of the frame asks for it again.
            releaseCanvas(instance);
            opFreeImage(image);
            return nullptr;
        }
        // Truncating divisions: an odd difference leaves the extra pixel at the right/bottom.
        const int32_t x = (canvasWidth - dw) / 2;
        const int32_t y = (canvasHeight - dh) / 2;

        OpImage* scaled = opAllocImage(dw, dh, image->type, 0);
        if (scaled == nullptr) {
            logFailure(4, kScaledAllocLocation, kSourceCore);
            opFreeImage(image);
        } else {
            // A failed scale leaves the scaled image undefined: the canvas then stays
            // transparent rather than receive it.
            if (opScaleImage(image, scaled, 0) == 0) {
                fxComposeSP(scaled, canvas, static_cast<double>(x), static_cast<double>(y),
                            1.0, 17);
            }
            opFreeImage(scaled);
            opFreeImage(image);
        }
    }

    if (instance->animCanvas == nullptr) {
        return nullptr;
    }
    return opMakeField(instance->animCanvas, 0, parity);
}

}  // namespace halcyone
