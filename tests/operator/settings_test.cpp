// Defaults of the stored settings record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "halcyone/halcyone.hpp"

namespace {

using halcyone::TransSettings;

// The expected bytes of a default media reference.
std::vector<uint8_t> defaultPrefs(const std::string& path)
{
    const uint8_t head[48] = {
        0x58, 0x54, 0x70, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0xdc, 0x58, 0x77, 0x01, 0x00, 0x00, 0x00,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0xff, 0x32, 0x32, 0x9d, 0xff, 0x79, 0xb4, 0x8a, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bytes(112, 0);
    std::copy(std::begin(head), std::end(head), bytes.begin());
    std::copy(path.begin(), path.end(), bytes.begin() + 48);
    return bytes;
}

std::vector<uint8_t> bytesOf(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

TEST(SettingsDefaultsTest, ZeroRecordBecomesTheDefaultTransition)
{
    TransSettings record{};
    halcyone::settingsDefaults(&record);
    std::vector<uint8_t> expected(12);
    const uint32_t head[3] = {OPE_SETTINGS_MAGIC, 1, 10};
    std::memcpy(expected.data(), head, 12);
    const std::vector<uint8_t> mask = defaultPrefs("/imagepool/alpha/sys/linear_h.png");
    const std::vector<uint8_t> anim = defaultPrefs("/animpool/anim/halcyone/halcyone_4k_01-v.mp4");
    expected.insert(expected.end(), mask.begin(), mask.end());
    expected.insert(expected.end(), anim.begin(), anim.end());
    EXPECT_EQ(expected, bytesOf(&record, sizeof record));
}

TEST(SettingsDefaultsTest, RecordWithAnyOtherMagicIsOverwrittenWhole)
{
    TransSettings reference{};
    halcyone::settingsDefaults(&reference);
    for (int byte = 0; byte < 4; ++byte) {
        SCOPED_TRACE(testing::Message() << "magic byte " << byte << " changed");
        TransSettings record;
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
