// Private to the host: the subsystems beside host/core that keep state of their own, so that
// resetHost can reset them without host/core knowing host/media or host/gui.
#pragma once

namespace orvane::host {

// Resets every subsystem beside the core, in order: the media pool (as resetPool), then the
// dialog toolkit (as resetToolkit). Called by resetHost after the core's own reset.
void resetSubsystems();

}  // namespace orvane::host
