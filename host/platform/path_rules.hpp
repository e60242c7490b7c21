// Private to the host: the text rules a relative pool path must follow on Windows, where a name
// that is plain on POSIX can leave the folder it is joined to or name something other than a
// file in it: a drive ("C:x", "C:\x"), a backslash (a separator there: "..\x"), a UNC or device
// path ("\\server\share", "\\?\", "\\.\"), an alternate data stream ("name:stream"), a reserved
// device name ("NUL", "con.txt", "COM1"), a component that Windows trims ("x.", "x ", and so "..."
// or ". ." which it would read as "." or ".."), and the characters no Windows name may hold.
// Header only and free of system calls, so that the rules are the same text on every platform;
// the host applies them on Windows only (on POSIX a backslash or a colon is an ordinary name
// character, and those names are left as they are).
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace orvane::host::platform {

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

// Why `component` (one name of a relative path, no separator handling here beyond refusing a
// backslash) cannot be taken as a plain name beneath a folder on Windows; "" when it can.
// "." and ".." are left to the caller (both platforms refuse them, with their own message).
inline std::string windowsNameProblem(std::string_view component)
{
    if (component.empty()) {
        return "";
    }
    for (const char c : component) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            return "it holds a backslash, a folder separator on Windows";
        }
        if (c == ':') {
            return "it holds a colon (a drive or an alternate data stream on Windows)";
        }
        if (u < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
            return "it holds a character that no Windows name may hold";
        }
    }
    if (component == "." || component == "..") {
        return "";
    }
    const char last = component.back();
    if (last == '.' || last == ' ') {
        return "the name \"" + std::string(component) +
               "\" ends in a dot or a space, which Windows drops (it would name another file)";
    }
    if (isReservedDeviceName(component)) {
        const std::string_view stem = component.substr(0, component.find('.'));
        return "\"" + std::string(stem.substr(0, stem.find_last_not_of(' ') + 1)) +
               "\" is a reserved device name on Windows";
    }
    return "";
}

// Why `relative` (a pool path with its leading slashes removed, '/' separating its names) cannot
// be taken beneath the pool root on Windows; "" when it can. A leading backslash, a drive, a UNC
// or device prefix are all caught by the backslash and colon rules of its names.
inline std::string windowsRelativePathProblem(std::string_view relative)
{
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string why = windowsNameProblem(relative.substr(start, end - start));
        if (!why.empty()) {
            return why;
        }
        start = end + 1;
    }
    return "";
}

}  // namespace orvane::host::platform
