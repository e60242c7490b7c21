/*
 * Chooses the seed for random tests, from the environment or from one draw per program, and
 * reports it so that a failing run can be repeated.
 */
#include "test_seed.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace orvane::test {

namespace {

// The seed ORVANE_TEST_SEED asks for; nothing when it is unset or not a seed (a failure).
std::optional<uint32_t> requestedSeed()
{
    const char* text = std::getenv(kSeedVariable);
    if (text == nullptr) return std::nullopt;
    const std::optional<uint32_t> seed = parseSeed(text);
    if (!seed) {
        ADD_FAILURE() << kSeedVariable << "=\"" << text
                      << "\" is not a seed: expected a decimal number from 0 to 4294967295";
    }
    return seed;
}

uint32_t announced(uint32_t seed)
{
    // The hint is printed once and flushed, so it survives a later crash, while the property is
    // recorded on each call because it belongs to the current test.
    static bool printed = false;
    if (!printed) {
        printed = true;
        std::printf("%s\n", replayHint(seed).c_str());
        std::fflush(stdout);
    }
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

}  // namespace

std::string replayHint(uint32_t seed)
{
    const std::string n = std::to_string(seed);
    return "seed " + n + " (replay with " + kSeedVariable + "=" + n + ")";
}

uint32_t testSeed()
{
    // Drawn on the first call even when the variable supplies the seed.
    static const uint32_t drawn = std::random_device{}();
    return announced(requestedSeed().value_or(drawn));
}

}  // namespace orvane::test
