// Instance close called directly on work areas filled by hand, including what no successful open
// leaves behind (a mask without its ramp or clip, after the ramp could not be made): close
// releases whatever the instance holds under any record, and logs only for an intact record
// whose mode is unknown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "halcyone/halcyone.hpp"
#include "orvanehost/pool.hpp"
#include "host/oplibcommon.h"
#include "host/txlib.h"
#include "support/operator_fixture.hpp"

namespace {

using namespace orvane;
using halcyone::TransInstance;
using halcyone::TransSettings;

constexpr uint32_t kNoFrameYet = 77;  // animFrame before close, so a write shows

class CloseTest : public test::OperatorHostTest {
protected:
    void SetUp() override
    {
        OperatorHostTest::SetUp();
        host::setFieldGeometry(8, 4, 1000);
        test::addTransparentAnimation(3);
        test::addDefaultMask(8, 8, [](int x, int) { return uint16_t(x * 8000); });
        const test::Record defaults = test::defaultRecord();
        std::memcpy(&record_, defaults.data(), sizeof record_);
        baseline_ = host::liveHandles();
        command_.command = 2;
        command_.duration = 50;
        command_.instance = &instance_;
    }

    // Fills the work area with what the host and the ramp builder hand out, as open and the
    // renders would have; the call record starts empty afterwards.
    void hold(bool mask, bool ramp, bool canvas, bool anim)
    {
        instance_ = {};
        instance_.animFrame = kNoFrameYet;
        if (mask) {
            instance_.mask = txGetOpImage(&record_.maskPrefs, OP_TYPE_GREY16, 1);
            ASSERT_NE(nullptr, instance_.mask);
        }
        if (ramp) {
            instance_.ramp = halcyone::buildRamp(0.0f, 655.36f);
            ASSERT_NE(nullptr, instance_.ramp);
        }
        if (canvas) {
            instance_.animCanvas = opAllocImage(8, 8, OP_TYPE_PIXEL32, 0);
            ASSERT_NE(nullptr, instance_.animCanvas);
        }
        if (anim) {
            instance_.anim = txOpenAnim(&record_.animPrefs, 0);
            ASSERT_NE(nullptr, instance_.anim);
        }
        host::clearCalls();
        host::clearLogs();
    }

    TransSettings record_{};
    TransInstance instance_{};
    OpCommand command_{};
    size_t baseline_ = 0;  // live handles of the pool itself
};

TEST_F(CloseTest, ReleasesWhateverTheInstanceHoldsUnderAnyRecord)
{
    struct Holding {
        const char* name;
        bool mask, ramp, canvas, anim;
    };
    const Holding holdings[] = {{"mask only (the ramp could not be made)", true, false, false, false},
                                {"mask and ramp, no clip", true, true, false, false},
                                {"canvas and clip", false, false, true, true},
                                {"everything", true, true, true, true}};
    struct Binding {
        const char* name;
        uint32_t magic;
        uint32_t mode;
        bool null;
        bool logs533;
    };
    const Binding bindings[] = {{"intact, mode 1", OPE_SETTINGS_MAGIC, 1, false, false},
                                {"intact, mode 0", OPE_SETTINGS_MAGIC, 0, false, false},
                                {"intact, mode 7", OPE_SETTINGS_MAGIC, 7, false, true},
                                {"magic changed, mode 7", OPE_SETTINGS_MAGIC + 1, 7, false, false},
                                {"null record", 0, 0, true, false}};
    for (const Holding& h : holdings) {
        SCOPED_TRACE(h.name);
        for (const Binding& b : bindings) {
            SCOPED_TRACE(b.name);
            hold(h.mask, h.ramp, h.canvas, h.anim);
            TransSettings bound = record_;
            bound.magic = b.magic;
            bound.mode = b.mode;
            halcyone::transClose(&command_, b.null ? nullptr : &bound);

            EXPECT_EQ(nullptr, instance_.mask);
            EXPECT_EQ(nullptr, instance_.ramp);
            EXPECT_EQ(nullptr, instance_.animCanvas);
            EXPECT_EQ(nullptr, instance_.anim);
            EXPECT_EQ(h.anim ? 3u : kNoFrameYet, instance_.animFrame);
            EXPECT_EQ(baseline_, host::liveHandles());
            // Mask, canvas, then the clip: the order of a close under the record of the open.
            std::vector<std::string> expected;
            if (h.mask) expected.push_back("opFreeImage");
            if (h.canvas) expected.push_back("opFreeImage");
            if (h.anim) expected.push_back("txCloseAnim");
            EXPECT_EQ(expected, test::releaseCalls());
            std::vector<host::LogRecord> logs;
            if (b.logs533) {
                logs.push_back({4, 533, "src\\halcyone", 0x08150000u, " "});
            }
            EXPECT_EQ(logs, host::logRecords());
            if (HasFailure()) {
                return;  // what this case left in the work area would only blur the next ones
            }
        }
    }
}

TEST_F(CloseTest, NoCommandOrNoInstanceTouchesNothing)
{
    hold(true, true, true, true);
    TransSettings unknownMode = record_;
    unknownMode.mode = 7;  // would log at a close that reaches an instance
    halcyone::transClose(nullptr, &unknownMode);
    OpCommand noInstance = command_;
    noInstance.instance = nullptr;
    halcyone::transClose(&noInstance, &unknownMode);
    EXPECT_TRUE(host::calls().empty());
    EXPECT_TRUE(host::logRecords().empty());
    EXPECT_NE(nullptr, instance_.ramp);
    halcyone::transClose(&command_, &record_);
    EXPECT_EQ(baseline_, host::liveHandles());
}

}  // namespace
