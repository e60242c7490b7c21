// The descriptor's timing record as the operator itself reads it: the animation timing option
// is taken from the record the host sees, afresh at every call.
#include <gtest/gtest.h>

#include <cstdint>

#include "halcyone/halcyone.hpp"

// The operator's descriptor, compiled into this test program.
extern "C" const OpTag* GetOperatorInfo(void);

namespace {

TEST(DescriptorTest, TimingOptionIsReadFromTheWritableRecordEveryTime)
{
    const OpTag* tag = GetOperatorInfo();
    while (tag->tag != 0 && tag->tag != 0x4F504506u) ++tag;
    ASSERT_EQ(0x4F504506u, tag->tag);
    auto* words = reinterpret_cast<uint32_t*>(tag->value);  // u16, u16, u32, u32
    EXPECT_EQ(1u, words[2]);
    EXPECT_EQ(1u, halcyone::animTimingOption());
    words[2] = 0;  // a host changing the option between renders
    EXPECT_EQ(0u, halcyone::animTimingOption());
    words[2] = 7;
    EXPECT_EQ(7u, halcyone::animTimingOption());
    words[2] = 1;
}

}  // namespace
