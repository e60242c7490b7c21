// The operator, loaded as a host loads it, rendering through the real default pool: the
// generated mask and animation decoded by the media services, in both modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "orvanehost/operator_module.hpp"
#include "media_files.hpp"
#include "support/operator_harness.hpp"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
namespace h = orvane::host;

constexpr uint32_t kMagic = OPE_SETTINGS_MAGIC;
constexpr const char* kDefaultMask = "/imagepool/alpha/sys/linear_h.png";
constexpr const char* kDefaultAnim = "/animpool/anim/halcyone/halcyone_4k_01-v.mp4";
constexpr uint32_t kDuration = 50;

Record recordOf(uint32_t mode, const std::string& mask, const std::string& anim)
{
    Record record{};
    const uint32_t words[3] = {kMagic, mode, 10};
    std::memcpy(record.data(), words, sizeof words);
    const TxPrefs maskPrefs = h::makePrefs(mask).value();
    const TxPrefs animPrefs = h::makePrefs(anim).value();
    std::memcpy(record.data() + 12, maskPrefs.bytes, sizeof maskPrefs.bytes);
    std::memcpy(record.data() + 124, animPrefs.bytes, sizeof animPrefs.bytes);
    return record;
}

uint8_t lumaOf(uint32_t word)
{
    return static_cast<uint8_t>(word >> 24);
}

class OperatorPoolTest : public MediaTest {
protected:
    void SetUp() override
    {
        MediaTest::SetUp();
        h::setCallRecording(true);
        (void)operatorModule();
        // Outgoing black, incoming white.
        setInputs([](int input, uint32_t, int, int) {
            return input == 0 ? pixel(16, 128, 128, 255) : pixel(235, 128, 128, 255);
        });
    }
    void TearDown() override
    {
        h::setFieldSink(nullptr);
        MediaTest::TearDown();
    }
};

TEST_F(OperatorPoolTest, DefaultRecordRendersTheWipeWithTheGeneratedMedia)
{
    Record record{};  // never initialised: the operator fills in the defaults
    h::OperatorSession session(operatorModule(), record.data(), kDuration);
    FieldCapture capture;
    ASSERT_EQ(0, session.open(0)) << logText();
    EXPECT_EQ(1u, h::callCount("txGetOpImage"));
    EXPECT_EQ(1u, h::callCount("txOpenAnim"));
    EXPECT_EQ(0, session.render(24));
    EXPECT_EQ(1u, h::callCount("txGetAnimImage"));
    EXPECT_EQ(0, session.close());
    ASSERT_EQ(1u, capture.fields().size());
    const DeliveredField& field = capture.fields()[0];
    EXPECT_EQ(720, field.width);
    EXPECT_EQ(288, field.height);
    // Halfway through a horizontal ramp wipe one side shows the incoming white and the other the
    // outgoing black, at most lightened a little by the faint edge of the animation's light.
    const uint8_t left = lumaOf(field.pixels[0]);
    const uint8_t right = lumaOf(field.pixels[719]);
    EXPECT_LE(std::min(left, right), 40) << "left " << int(left) << ", right " << int(right);
    EXPECT_GE(std::max(left, right), 230) << "left " << int(left) << ", right " << int(right);
    EXPECT_EQ(0u, h::liveHandles()) << "close releases mask, clip and canvas";
}

TEST_F(OperatorPoolTest, CrossfadeCarriesTheAnimationsLight)
{
    Record record = recordOf(0, kDefaultMask, kDefaultAnim);
    setInputs([](int, uint32_t, int, int) { return pixel(16, 128, 128, 255); });
    h::OperatorSession session(operatorModule(), record.data(), kDuration);
    FieldCapture capture;
    ASSERT_EQ(0, session.open(0)) << logText();
    EXPECT_EQ(0u, h::callCount("txGetOpImage")) << "no mask in crossfade mode";
    EXPECT_EQ(0, session.render(24));
    EXPECT_EQ(0, session.render(25, OP_FLAG_SECOND_FIELD));
    EXPECT_EQ(0, session.close());
    ASSERT_EQ(2u, capture.fields().size());
    for (const DeliveredField& field : capture.fields()) {
        // Black in, black out, except where the light sweep lies over it: brighter pixels in
        // the light, and black wherever the animation is transparent (most of the picture).
        uint8_t brightest = 0;
        size_t black = 0;
        for (uint32_t word : field.pixels) {
            brightest = std::max(brightest, lumaOf(word));
            black += lumaOf(word) == 16 ? 1 : 0;
        }
        EXPECT_GT(brightest, 16 + 40);
        EXPECT_GT(black, field.pixels.size() / 3);
        EXPECT_LT(black, field.pixels.size());
    }
}

TEST_F(OperatorPoolTest, BrokenMediaTakeTheOperatorsFailurePath)
{
    TempFolder folder;
    writeBytes(folder / "notes.txt", "not a clip\n");
    ASSERT_TRUE(h::mountFile("/animpool/broken.mp4", folder / "notes.txt"));
    struct Case {
        const char* name;
        uint32_t mode;
        const char* mask;
        const char* anim;
        int32_t location;  // the operator's log location, 0 when it logs nothing itself
    };
    const Case cases[] = {
        {"missing mask", 1, "/imagepool/alpha/sys/none.png", kDefaultAnim, 584},
        {"mask outside the pool", 1, "/../mask.png", kDefaultAnim, 584},
        {"clip that is not media", 0, kDefaultMask, "/animpool/broken.mp4", 0},
        {"clip that is not media, wipe", 1, kDefaultMask, "/animpool/broken.mp4", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h::clearLogs();
        Record record = recordOf(c.mode, c.mask, c.anim);
        h::OperatorSession session(operatorModule(), record.data(), kDuration);
        EXPECT_EQ(-1, session.open(0));
        bool hostSaid = false;
        bool operatorSaid = c.location == 0;
        for (const h::LogRecord& r : h::logRecords()) {
            hostSaid = hostSaid || r.source == "host";
            operatorSaid = operatorSaid || (r.location == c.location && r.source == "src\\halcyone");
        }
        EXPECT_TRUE(hostSaid) << logText();
        EXPECT_TRUE(operatorSaid) << logText();
        EXPECT_EQ(0, session.close());
        EXPECT_EQ(0u, h::liveHandles()) << "a failed open holds nothing";
    }
}

}  // namespace
}  // namespace orvane::test
