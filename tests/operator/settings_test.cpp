// Defaults of the stored settings record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "halcyone/halcyone.hpp"
#include "support/operator_fixture.hpp"

namespace {

using namespace orvane;
using halcyone::TransSettings;

// Copies a record into a byte vector so that EXPECT_EQ compares whole records, bytes between
// fields included, and prints the contents when they differ.
std::vector<uint8_t> bytesOf(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

TEST(SettingsDefaultsTest, ZeroRecordBecomesTheDefaultTransition)
{
    TransSettings record{};
    halcyone::settingsDefaults(&record);
    const test::Record expected = test::defaultRecord();
    EXPECT_EQ(bytesOf(expected.data(), expected.size()), bytesOf(&record, sizeof record));
}

TEST(SettingsDefaultsTest, RecordWithAnyOtherMagicIsOverwrittenWhole)
{
    TransSettings reference{};
    halcyone::settingsDefaults(&reference);
    // Flips the lowest bit of one magic byte per round, so a check that looked at only part of the
    // magic would fail here; byte 2, for example, changes the magic by 0x00010000.
    for (int byte = 0; byte < 4; ++byte) {
        SCOPED_TRACE(testing::Message() << "magic byte " << byte << " changed");
        TransSettings record;
        // The 0x5A filler shows up in the comparison if settingsDefaults leaves a byte of the old
        // record unwritten.
        std::memset(&record, 0x5A, sizeof record);
        record.magic = OPE_SETTINGS_MAGIC ^ (0x01u << (8 * byte));
        halcyone::settingsDefaults(&record);
        EXPECT_EQ(bytesOf(&reference, sizeof reference), bytesOf(&record, sizeof record));
    }
}

TEST(SettingsDefaultsTest, InitialisedRecordIsNeverReset)
{
    struct Case {
        uint32_t mode;
        int32_t softness;
    };
    // With the right magic the contents do not matter: a softness of 0 or -3 and the 0xA5 filler
    // must come back unchanged.
    for (const Case c : {Case{7, 10}, Case{1, 0}, Case{0, -3}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " softness " << c.softness);
        TransSettings record;
        std::memset(&record, 0xA5, sizeof record);
        record.magic = OPE_SETTINGS_MAGIC;
        record.mode = c.mode;
        record.softness = c.softness;
        const std::vector<uint8_t> before = bytesOf(&record, sizeof record);
        halcyone::settingsDefaults(&record);
        EXPECT_EQ(before, bytesOf(&record, sizeof record));
    }
    halcyone::settingsDefaults(nullptr);  // a null record is skipped
}

}  // namespace
