// Instance open and close, and the soft-edge ramp.
#include <cstdlib>
#include <limits>

#include "halcyone/halcyone.hpp"
#include "halcyone/kernels.hpp"
#include "host/ktsupportlib.h"
#include "host/oplibcommon.h"

namespace halcyone {
namespace {

bool recordValid(const TransSettings* settings)
{
    return settings != nullptr && settings->magic == OPE_SETTINGS_MAGIC;
}

// The softness as the band uses it: the settings range 0..100, so the ramp stays bounded.
int32_t boundedSoftness(int32_t softness)
{
    return softness < 0 ? 0 : (softness > 100 ? 100 : softness);
}

// Releases everything the instance holds, in the order ramp, mask, canvas, animation, and
// leaves each pointer null; the frame count goes back into animFrame (no frame held).
void releaseAll(TransInstance* instance)
{
    if (instance->ramp != nullptr) {
        std::free(instance->ramp);
        instance->ramp = nullptr;
    }
    if (instance->mask != nullptr) {
        opFreeImage(instance->mask);
        instance->mask = nullptr;
    }
    if (instance->animCanvas != nullptr) {
        opFreeImage(instance->animCanvas);
        instance->animCanvas = nullptr;
    }
    if (instance->anim != nullptr) {
        instance->animFrame = instance->anim->frameCount;
        txCloseAnim(instance->anim, 0);
        instance->anim = nullptr;
    }
}

// Band width, offset, mask and ramp of a mask-wipe instance. 0, or -1 after logging.
int32_t prepareWipe(const OpCommand* command, const TransSettings* settings,
                    TransInstance* instance)
{
    const float softness = static_cast<float>(boundedSoftness(settings->softness));
    const double widthD = static_cast<double>(softness) * 655.36;
    instance->softWidth = static_cast<float>(widthD);

    // A duration of 0 has no field step; the offset is then that of a one-field transition.
    const uint32_t duration = command->duration != 0 ? command->duration : 1;
    const float d = static_cast<float>(static_cast<double>(duration));
    const double step = (static_cast<double>(instance->softWidth) + 65536.0) / static_cast<double>(d);
    const double offset = step * 0.5;
    instance->edgeOffset = static_cast<float>(offset);

    instance->mask = txGetOpImage(&settings->maskPrefs, OP_TYPE_GREY16, 1);
    if (instance->mask == nullptr) {
        logFailure(4, 584, kSourceCore);
        return -1;
    }
    instance->mask = maskPrepare(instance->mask);
    if (instance->mask == nullptr) {
        logFailure(4, 590, kSourceCore);
        return -1;
    }

    float hiF = 0.0f;
    wipeBand(instance->softWidth, instance->edgeOffset, command->duration, command->position,
             &hiF);
    const float loF = hiF - instance->softWidth;
    // The wipe indexes the ramp up to trunc(softWidth); should rounding ever make the band
    // narrower than that, build the ramp over the nominal width instead.
    const uint32_t needed = static_cast<uint32_t>(instance->softWidth) + 1;
    instance->ramp = rampCount(loF, hiF) >= needed ? buildRamp(loF, hiF)
                                                   : buildRamp(0.0f, instance->softWidth);
    if (instance->ramp == nullptr) {
        logFailure(4, 598, kSourceCore);
        return -1;
    }
    return 0;
}

}  // namespace

uint32_t rampCount(float lo, float hi)
{
    const float d = hi - lo;
    // Truncate to 64 bits and keep the low 32; bound first so the conversion is defined.
    int64_t whole = 0;
    if (d == d) {
        if (d >= 9.2233720368547758e18f) {
            whole = INT64_MAX;
        } else if (d <= -9.2233720368547758e18f) {
            whole = INT64_MIN;
        } else {
            whole = static_cast<int64_t>(d);
        }
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(whole)) + 1u;
}

float* buildRamp(float lo, float hi)
{
    const uint32_t count = rampCount(lo, hi);
    // A count that wrapped round to 0 leaves no entry at all, and with a 32-bit size_t
    // count × 4 bytes can wrap round to a small block: refuse both.
    constexpr size_t kMostEntries = std::numeric_limits<size_t>::max() / sizeof(float);
    if (count == 0 || static_cast<size_t>(count) > kMostEntries) {
        return nullptr;
    }
    auto* ramp = static_cast<float*>(std::malloc(static_cast<size_t>(count) * sizeof(float)));
    if (ramp == nullptr) {
        return nullptr;
    }
    const float n = static_cast<float>(count);
    for (uint32_t i = 0; i < count; ++i) {
        ramp[i] = static_cast<float>(i) / n;
    }
    return ramp;
}

int32_t transOpen(const OpCommand* command, TransSettings* settings)
{
    if (command == nullptr || !recordValid(settings) || command->instance == nullptr) {
        return 0;
    }
    auto* instance = static_cast<TransInstance*>(command->instance);
    instance->openTick = tickGet();

    int32_t result = 0;
    switch (settings->mode) {
    case 0:
        break;
    case 1:
        if (prepareWipe(command, settings, instance) != 0) {
            return -1;
        }
        break;
    default:
        logFailure(4, 606, kSourceCore);
        result = -1;
        break;
    }

    instance->anim = txOpenAnim(&settings->animPrefs, 0);
    if (instance->anim == nullptr) {
        transClose(command, settings);
        return -1;
    }
    instance->animFrame = instance->anim->frameCount;
    return result;
}

void transClose(const OpCommand* command, TransSettings* settings)
{
    if (command == nullptr || command->instance == nullptr) {
        return;
    }
    auto* instance = static_cast<TransInstance*>(command->instance);
    // Only an intact record's mode is read, and only to report a mode that is neither 0 nor 1;
    // a null or overwritten record is not reported at all.
    if (recordValid(settings) && settings->mode != 0 && settings->mode != 1) {
        logFailure(4, 533, kSourceCore);
    }
    // The instance owns what it holds, not the record: everything goes whatever the record says
    // now. The host may have overwritten the record since open, or the dialog changed its mode,
    // and nothing else would release the mask, the ramp, the canvas or the clip.
    releaseAll(instance);
}

}  // namespace halcyone
