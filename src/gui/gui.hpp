// Private to src/gui: what the settings dialog and its tests share beyond halcyone.hpp.
#pragma once

#include <cstdint>

#include "host/qelmorgui.h"
#include "host/qelmorres.h"

namespace halcyone {

// Adds the mask button and the softness slider to the inner panel when mode is 1 and writes
// their element ids; for any other mode (or a missing panel) it does nothing and the ids keep
// what the caller set. Inside an open settings dialog the row is as high as the row height
// computed when that dialog opened.
void guiAddSoftnessRow(CgPanel* panel, uint16_t mode, ResCatalog* catalogue,
                       uint16_t labelColumn, uint32_t* buttonId, uint32_t* sliderId,
                       uint32_t softness, const CgRect* panelRect);

}  // namespace halcyone
