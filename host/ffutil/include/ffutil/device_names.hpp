// Names that Windows takes as devices in every folder, whatever folder they are joined to: shared
// by the host's pool path rules and the command-line host's check of its write targets. Header
// only and free of system calls, so the rule is the same text on every platform.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace orvane::ffutil {

// True for a name Windows takes as a device in every folder: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM1-9 and LPT1-9 (and the superscript 1, 2, 3), with any extension and in any case;
// the part before the first dot counts, its trailing spaces dropped ("nul .txt" is NUL too).
inline bool isReservedDeviceName(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    std::string upper;
    for (const char c : stem) {
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view device : kDevices) {
        if (upper == device) {
            return true;
        }
    }
    if (upper.size() >= 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0)) {
        const std::string_view number = std::string_view(upper).substr(3);
        return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
               number == "\xC2\xB2" || number == "\xC2\xB3";
    }
    return false;
}

}  // namespace orvane::ffutil
