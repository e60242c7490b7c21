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

#include "ffutil/device_names.hpp"

namespace orvane::host::platform {

using ffutil::isReservedDeviceName;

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
