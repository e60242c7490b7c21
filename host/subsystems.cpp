// The host's subsystems beside its core, listed where the library is put together: a new
// subsystem with state of its own adds its reset here, and resetHost resets it too.
#include "subsystems.hpp"

#include "orvanehost/pool.hpp"
#include "orvanehost/toolkit.hpp"

namespace orvane::host {

void resetSubsystems()
{
    resetPool();
    resetToolkit();
}

}  // namespace orvane::host
