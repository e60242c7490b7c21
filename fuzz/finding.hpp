// How a fuzz target reports what it found beyond the sanitizers' own reports: the text on
// standard error, then abort(), which libFuzzer takes as a crash and keeps the input for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvane::fuzz {

[[noreturn]] inline void finding(const std::string& text)
{
    std::fprintf(stderr, "finding: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

// Each line of a check's report (misuse, live handles), after `what`.
[[noreturn]] inline void finding(const std::vector<std::string>& lines, const char* what)
{
    for (const std::string& line : lines) {
        std::fprintf(stderr, "%s: %s\n", what, line.c_str());
    }
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvane::fuzz
