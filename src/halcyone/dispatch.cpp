// The entry function: binds the command's settings record and hands the command to its
// handler.
#include "halcyone/halcyone.hpp"

namespace halcyone {
namespace {

// Log locations of the two binding failures, per command 1..4.
struct BindLocations {
    int32_t lookup;  // opGetStartupTagValue found no OPE_SETTINGS
    int32_t block;   // OPE_SETTINGS holds null
};
constexpr BindLocations kBindLocations[4] = {{1381, 1376}, {1402, 1397}, {1425, 1420},
                                             {1465, 1460}};

int32_t dispatch(OpCommand* command)
{
    const uint16_t code = command->command;
    if (code < 1 || code > 4) {
        return 0;
    }
    const BindLocations& where = kBindLocations[code - 1];
    // A close whose record cannot be bound still gives back what the instance holds: the
    // instance owns it, and no later command would release it.
    auto failBinding = [&](int32_t location) {
        logFailure(4, location, kSourceCore);
        if (code == 2) {
            transClose(command, nullptr);
        }
        return -1;
    };
    uintptr_t cell = 0;
    if (opGetStartupTagValue(command->startupTags, OPE_SETTINGS, &cell) != 0) {
        return failBinding(where.lookup);
    }
    if (cell == 0) {
        return failBinding(where.block);
    }
    // The bound record: the first word of the block the host passed for this command.
    auto* settings = static_cast<TransSettings*>(reinterpret_cast<const SettingsBlock*>(cell)->data);
    if (code != 2) {
        settingsDefaults(settings);
    }
    switch (code) {
    case 1:
        return transOpen(command, settings);
    case 2:
        transClose(command, settings);
        return 0;
    case 3:
        return transRender(command, settings);
    default:
        if (settings != nullptr) {
            if (command->subCommand == 0) {
                guiSettingsDialog(&settings->mode, &settings->maskPrefs,
                                  reinterpret_cast<uint32_t*>(&settings->softness));
            } else if (command->subCommand == 1) {
                guiChooseAnim(&settings->animPrefs);
            }
        }
        return 0;
    }
}

}  // namespace
}  // namespace halcyone

extern "C" int32_t operatorEntry(OpCommand* command)
{
    // A null block carries no command to carry out; nothing is bound or logged.
    if (command == nullptr) {
        return -1;
    }
#if defined(_WIN32)
    halcyone::keepLoadedWhileThreadsMayRun();
#endif
    try {
        return halcyone::dispatch(command);
    } catch (...) {
        // Nothing in the operator throws by design; never let anything cross into the host.
        return -1;
    }
}
