// File names in the command-line host are UTF-8 strings, as they come from the command line (on
// Windows main converts its wide arguments to UTF-8). std::filesystem::path reads a narrow
// string in the system's ANSI code page on Windows, which mangles every name outside it, so
// every conversion between the two goes through these helpers, which take and give UTF-8 on
// every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::cli {

// The path named by UTF-8 text.
inline std::filesystem::path pathOf(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The UTF-8 text of a path, for messages, FFmpeg's file names and the plan's strings.
inline std::string utf8Of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The text with ASCII letters in lower case (file extensions, format and mode names are matched
// whatever their case; other bytes, UTF-8 included, stay as they are).
inline std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace orvane::cli
