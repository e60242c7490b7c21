// The ramp of the wipe's soft band as an open builds it: its entry count and its entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "halcyone/kernels.hpp"

namespace {

// count = trunc(hi - lo) taken to 64 bits, its low 32 bits + 1; entry i = i / count.
TEST(RampTest, CountAndEntries)
{
    struct Case {
        float lo, hi;
        uint32_t count;
    };
    const Case cases[] = {{0.0f, 0.0f, 1},           {6.5536f, 661.91357f, 656}, {0.0f, 0.99f, 1},
                          {0.0f, 65536.0f, 65537},   {2.0f, 1.5f, 1},            {0.0f, -1.5f, 0},
                          {0.0f, 4294967296.0f, 1},  {0.0f, NAN, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " .. " << c.hi);
        EXPECT_EQ(c.count, halcyone::rampCount(c.lo, c.hi));
        float* ramp = halcyone::buildRamp(c.lo, c.hi);
        if (c.count == 0) {
            // Wrapped round to no entries: no ramp rather than an empty block.
            EXPECT_EQ(nullptr, ramp);
            continue;
        }
        ASSERT_NE(nullptr, ramp);
        for (uint32_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(float(i) / float(c.count), ramp[i]) << "entry " << i;
        }
        std::free(ramp);
    }
}

}  // namespace
