// Seeds of tests with random inputs. A run takes its seed from ORVANE_TEST_SEED, or else draws
// one for the whole program, and says which seed it used, so that a failure seen once can be
// replayed exactly: every random test starts its generator from the seed, whichever tests run
// and in whatever order.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace orvane::test {

inline constexpr const char* kSeedVariable = "ORVANE_TEST_SEED";

// A seed as it is printed, in decimal: the value, or nothing for anything else (empty, a sign,
// blanks or other characters, more than 2^32 - 1). No test framework needed, so that programs
// outside GoogleTest read the variable the same way.
inline std::optional<uint32_t> parseSeed(const char* text)
{
    if (text == nullptr || *text == '\0') return std::nullopt;
    uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + uint64_t(*p - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// "seed N (replay with ORVANE_TEST_SEED=N)".
std::string replayHint(uint32_t seed);

// The seed of the current test's random inputs: ORVANE_TEST_SEED when it is set, otherwise one
// drawn at the first call and kept for the whole program. A value that is not a seed fails the
// test (and the drawn seed is used). The first call prints the seed with its replay hint; every
// call records it as the test's property "seed".
uint32_t testSeed();

}  // namespace orvane::test
