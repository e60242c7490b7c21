// The render driver: base layer by mode, the animation layer over it, delivery to the host.
#include "halcyone/halcyone.hpp"
#include "host/oplibcommon.h"

namespace halcyone {

// Mode picks the base field, and that one image carries the result: the animation is blended into
// it in place before it is delivered.
int32_t transRender(const OpCommand* command, TransSettings* settings)
{
    // Checked before any field is fetched, so this exit has no image to free; it also logs
    // nothing.
    if (command == nullptr || settings == nullptr || settings->magic != OPE_SETTINGS_MAGIC ||
        command->instance == nullptr) {
        return -1;
    }
    const auto* instance = static_cast<const TransInstance*>(command->instance);
    OpImage* base = nullptr;
    switch (settings->mode) {
    case 0:
        base = blendCrossfade(command);
        break;
    case 1:
        base = blendWipe(command, settings, instance);
        break;
    default:
        logFailure(4, 1229, kSourceCore);
        return -1;
    }
    if (base == nullptr) {
        return -1;
    }

    const bool stretch = animTimingOption() == 0;
    OpImage* animField =
        animFetchField(command, base->width, base->height, base->aspect, stretch);
    if (animField != nullptr) {
        overlayCompose(animField, base);
        opFreeImage(animField);
    } else {
        // A missing animation field is logged but not fatal: the base layer still goes out alone.
        logFailure(4, 1258, kSourceCore);
    }
    return opPutField(base);
}

}  // namespace halcyone
