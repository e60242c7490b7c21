// What ORVANE_TEST_SEED may hold to replay the random kernel tests: a seed exactly as printed,
// nothing that would silently turn into another seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "support/test_seed.hpp"

namespace {

TEST(TestSeedTest, ReadsPrintedSeedsAndRefusesEverythingElse)
{
    struct Case {
        const char* text;
        std::optional<uint32_t> seed;
    };
    const Case cases[] = {
        {"0", 0u},
        {"42", 42u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},            // one past 32 bits
        {"18446744073709551617", std::nullopt},  // wraps round to 1 in 64 bits
        {"-1", std::nullopt},                    // would wrap to 4294967295
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "unset" : c.text);
        EXPECT_EQ(c.seed, orvane::test::parseSeed(c.text));
    }
    EXPECT_EQ("seed 4294967295 (replay with ORVANE_TEST_SEED=4294967295)",
              orvane::test::replayHint(4294967295u));
}

}  // namespace
