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
    while (tag->tag != 0 && tag->tag != OPE_TIMING) ++tag;
    ASSERT_EQ(OPE_TIMING, tag->tag);
    auto* record = reinterpret_cast<OpeTimingRecord*>(tag->value);
    EXPECT_EQ(1u, record->timing);
    EXPECT_EQ(1u, halcyone::animTimingOption());
    record->timing = 0;  // a host changing the option between renders
    EXPECT_EQ(0u, halcyone::animTimingOption());
    record->timing = 7;
    EXPECT_EQ(7u, halcyone::animTimingOption());
    record->timing = 1;
}

}  // namespace
