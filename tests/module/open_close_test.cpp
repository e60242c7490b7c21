// Instance open and close through the loaded module: what each mode prepares, what close
// releases, and every host call of open failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "halcyone/halcyone.hpp"
#include "host/ktsupportlib.h"
#include "orvanehost/pool.hpp"
#include "support/operator_harness.hpp"

namespace {

using namespace orvane;
using halcyone::TransInstance;
using halcyone::TransSettings;

class OpenCloseTest : public test::OperatorTest {
protected:
    void SetUp() override
    {
        OperatorTest::SetUp();
        host::setFieldGeometry(8, 4, 1000);  // frames of 8 x 8
        test::addTransparentAnimation(3);
        const test::Record defaults = test::defaultRecord();
        std::memcpy(&settings_, defaults.data(), sizeof settings_);
        baseline_ = host::liveHandles();
    }

    // A mask in the pool under the default path: 16-bit grey of the given size and type.
    void useMask(int width, int height, int32_t type = OP_TYPE_GREY16)
    {
        OpImage* image = host::newImage(width, height, type);
        ASSERT_NE(nullptr, image);
        for (int y = 0; y < height; ++y) {
            std::memset(host::rowPointer(image, y), 0x40 + y, size_t(width) * host::pixelBytes(type));
        }
        host::addMemoryStill("/imagepool/alpha/sys/linear_h.png", image);
        baseline_ = host::liveHandles();
    }

    TransInstance& instance() { return *static_cast<TransInstance*>(session_.workArea()); }

    // Opens the instance under the intact record in `mode`; with `render`, two fields are
    // rendered as well, so the instance holds the animation's canvas too.
    void openIn(uint32_t mode, bool render)
    {
        const test::Record defaults = test::defaultRecord();
        std::memcpy(&settings_, defaults.data(), sizeof settings_);
        settings_.mode = mode;
        session_.setRecord(&settings_);
        EXPECT_EQ(mode <= 1 ? 0 : -1, session_.open());
        ASSERT_NE(nullptr, instance().anim);
        EXPECT_EQ(mode == 1, instance().mask != nullptr);
        EXPECT_EQ(mode == 1, instance().ramp != nullptr);
        if (render) {
            test::setInputs([](int input, uint32_t, int, int) { return input == 0 ? 0x50607001u : 0xC8649002u; });
            test::FieldCapture capture;
            EXPECT_EQ(0, session_.render(0));
            EXPECT_EQ(0, session_.render(1, OP_FLAG_SECOND_FIELD));
            EXPECT_NE(nullptr, instance().animCanvas);
        }
    }

    // The release calls of a close under the intact record of an instance opened in `mode`.
    std::vector<std::string> intactCloseReleases(uint32_t mode, bool render)
    {
        openIn(mode, render);
        host::clearCalls();
        EXPECT_EQ(0, session_.close());
        return test::releaseCalls();
    }

    // Every pointer of the work area null, the frame count back, nothing left alive.
    void expectClosedClean()
    {
        EXPECT_EQ(nullptr, instance().mask);
        EXPECT_EQ(nullptr, instance().ramp);
        EXPECT_EQ(nullptr, instance().anim);
        EXPECT_EQ(nullptr, instance().animCanvas);
        EXPECT_EQ(3u, instance().animFrame);
        EXPECT_EQ(baseline_, host::liveHandles());
    }

    TransSettings settings_{};
    size_t baseline_ = 0;  // live handles of the pool itself
    host::OperatorSession session_{test::operatorModule(), &settings_, 50};
};

TEST_F(OpenCloseTest, WorkAreaIsThePublishedSize)
{
    EXPECT_EQ(sizeof(TransInstance), session_.workSize());
}

TEST_F(OpenCloseTest, MaskWipeOpenPreparesBandRampMaskAndClip)
{
    struct Case {
        int32_t softness;
        int32_t effective;  // the softness the band uses: the settings range 0..100
        uint32_t count;     // ramp entries
    };
    const Case cases[] = {{0, 0, 1},       {1, 1, 656},        {10, 10, 6554},
                          {100, 100, 65537}, {-20, 0, 1},      {250, 100, 65537}};
    useMask(8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "softness " << c.softness);
        host::clearLogs();
        settings_.softness = c.softness;
        ASSERT_EQ(0, session_.open());
        const TransInstance& in = instance();
        const float softWidth = static_cast<float>(double(float(c.effective)) * 655.36);
        EXPECT_EQ(softWidth, in.softWidth);
        EXPECT_EQ(static_cast<float>((double(softWidth) + 65536.0) / 50.0 * 0.5), in.edgeOffset);
        ASSERT_NE(nullptr, in.mask);
        EXPECT_EQ(OP_TYPE_GREY16, in.mask->type);
        ASSERT_NE(nullptr, in.ramp);
        EXPECT_EQ(0.0f, in.ramp[0]);
        if (c.count > 1) {
            // ramp[i] = i / count pins the count; reading the last entry proves it exists.
            EXPECT_EQ(1.0f / float(c.count), in.ramp[1]);
            EXPECT_EQ(float(c.count - 1) / float(c.count), in.ramp[c.count - 1]);
        }
        ASSERT_NE(nullptr, in.anim);
        EXPECT_EQ(3u, in.animFrame);
        EXPECT_TRUE(host::logRecords().empty());

        EXPECT_EQ(0, session_.close());
        EXPECT_EQ(nullptr, in.mask);
        EXPECT_EQ(nullptr, in.ramp);
        EXPECT_EQ(nullptr, in.anim);
        EXPECT_EQ(nullptr, in.animCanvas);
        EXPECT_EQ(3u, in.animFrame);
        EXPECT_EQ(baseline_, host::liveHandles());
    }
}

TEST_F(OpenCloseTest, SoftnessOneAtDurationFifty)
{
    useMask(8, 8);
    settings_.softness = 1;
    // The band at open depends on the position, the ramp does not: 656 entries wherever the
    // open lands, past the end of the transition included.
    for (uint32_t position : {0u, 1u, 24u, 49u, 50u, 1000u}) {
        SCOPED_TRACE(testing::Message() << "position " << position);
        ASSERT_EQ(0, session_.open(position));
        EXPECT_FLOAT_EQ(655.36f, instance().softWidth);
        EXPECT_NEAR(661.91, instance().edgeOffset, 0.01);
        EXPECT_EQ(1.0f / 656.0f, instance().ramp[1]);
        EXPECT_EQ(655.0f / 656.0f, instance().ramp[655]);
        session_.close();
    }
}

TEST_F(OpenCloseTest, DurationZeroStillOpensWithAFiniteBand)
{
    useMask(8, 8);
    settings_.softness = 10;
    session_.setDuration(0);
    ASSERT_EQ(0, session_.open());
    EXPECT_EQ(static_cast<float>((double(instance().softWidth) + 65536.0) * 0.5), instance().edgeOffset);
    EXPECT_EQ(1.0f / 6554.0f, instance().ramp[1]);
    session_.close();
}

TEST_F(OpenCloseTest, CrossfadeOpenTouchesOnlyTickAndClip)
{
    settings_.mode = 0;
    instance().softWidth = 12.5f;
    instance().edgeOffset = -3.0f;
    const uint32_t before = tickGet();
    ASSERT_EQ(0, session_.open());
    const uint32_t after = tickGet();
    // The host's tick at open (the counter wraps at 2^32, so compare distances).
    EXPECT_LE(instance().openTick - before, after - before);
    EXPECT_EQ(12.5f, instance().softWidth);
    EXPECT_EQ(-3.0f, instance().edgeOffset);
    EXPECT_EQ(nullptr, instance().mask);
    EXPECT_EQ(nullptr, instance().ramp);
    EXPECT_NE(nullptr, instance().anim);
    EXPECT_EQ(3u, instance().animFrame);
    EXPECT_EQ(0u, host::callCount("txGetOpImage"));
    session_.close();
    EXPECT_EQ(nullptr, instance().anim);
}

TEST_F(OpenCloseTest, UnknownModeOpensTheClipAndFails)
{
    settings_.mode = 2;
    EXPECT_EQ(-1, session_.open());
    EXPECT_NE(nullptr, instance().anim);
    EXPECT_EQ(0u, host::callCount("txGetOpImage"));
    session_.close();
    EXPECT_EQ(nullptr, instance().anim);
    const std::vector<host::LogRecord> expected = {{4, 606, "src\\halcyone", 0x08150000u, " "},
                                                   {4, 533, "src\\halcyone", 0x08150000u, " "}};
    EXPECT_EQ(expected, host::logRecords());
}

TEST_F(OpenCloseTest, CloseReleasesMaskAndRampAfterAModeChange)
{
    useMask(8, 8);
    ASSERT_EQ(0, session_.open());
    ASSERT_NE(nullptr, instance().mask);
    settings_.mode = 0;  // the dialog changed the mode while the instance was open
    EXPECT_EQ(0, session_.close());
    EXPECT_EQ(nullptr, instance().mask);
    EXPECT_EQ(nullptr, instance().ramp);
    EXPECT_EQ(baseline_, host::liveHandles());
}

// A host that overwrote the record between open and close: close still releases everything the
// instance holds, makes the same release calls as under the intact record, logs nothing, and
// writes nothing into the record. A second close then finds nothing left.
TEST_F(OpenCloseTest, CloseUnderADamagedRecordReleasesWhatTheInstanceHolds)
{
    struct Damage {
        const char* name;
        void (*apply)(TransSettings& record, host::OperatorSession& session);
    };
    const Damage damages[] = {
        {"magic changed", [](TransSettings& r, host::OperatorSession&) { r.magic ^= 0x00010000u; }},
        {"all zeros", [](TransSettings& r, host::OperatorSession&) { std::memset(&r, 0, sizeof r); }},
        // mode 0xFFFFFFFF: under a valid magic it would log; under a damaged one it must not.
        {"all ones", [](TransSettings& r, host::OperatorSession&) { std::memset(&r, 0xFF, sizeof r); }},
        {"null record bound", [](TransSettings&, host::OperatorSession& s) { s.setRecord(nullptr); }},
    };
    struct State {
        uint32_t mode;
        bool render;
    };
    const State states[] = {{0, false}, {0, true}, {1, false}, {1, true}, {2, false}};
    useMask(8, 8);
    for (const State& st : states) {
        SCOPED_TRACE(testing::Message() << "opened in mode " << st.mode
                                        << (st.render ? ", fields rendered" : ""));
        const std::vector<std::string> expectedReleases = intactCloseReleases(st.mode, st.render);
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.name);
            host::clearLogs();
            openIn(st.mode, st.render);
            const std::vector<host::LogRecord> logsBefore = host::logRecords();
            d.apply(settings_, session_);
            TransSettings damaged{};
            std::memcpy(&damaged, &settings_, sizeof damaged);
            host::clearCalls();
            EXPECT_EQ(0, session_.close());
            EXPECT_EQ(expectedReleases, test::releaseCalls());
            expectClosedClean();
            EXPECT_EQ(logsBefore, host::logRecords());
            EXPECT_EQ(0, std::memcmp(&damaged, &settings_, sizeof damaged));

            // A second close under the same record finds nothing left to release.
            host::clearCalls();
            EXPECT_EQ(0, session_.close());
            EXPECT_TRUE(test::releaseCalls().empty());
            EXPECT_EQ(logsBefore, host::logRecords());
            if (HasFailure()) {
                return;  // what this case left in the work area would only blur the next ones
            }
        }
    }
}

// The mode changed between open and close (the dialog ran in between): close releases what the
// open made, whatever mode the record now names, with the calls of a close under the mode of
// the open; only a mode that is neither 0 nor 1 at close adds its log record.
TEST_F(OpenCloseTest, CloseAfterAModeChangeReleasesWhatTheOpenMade)
{
    struct Case {
        uint32_t openMode;
        bool render;
        uint32_t closeMode;
    };
    const Case cases[] = {{1, false, 0}, {1, true, 0}, {0, true, 1}, {0, false, 1},
                          {1, true, 2},  {2, false, 1}, {2, false, 0}, {0, true, 2}};
    useMask(8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.openMode << " at open"
                                        << (c.render ? ", fields rendered" : "") << ", mode "
                                        << c.closeMode << " at close");
        const std::vector<std::string> expectedReleases = intactCloseReleases(c.openMode, c.render);
        host::clearLogs();
        openIn(c.openMode, c.render);
        std::vector<host::LogRecord> expectedLogs = host::logRecords();
        if (c.closeMode > 1) {
            expectedLogs.push_back({4, 533, "src\\halcyone", 0x08150000u, " "});
        }
        settings_.mode = c.closeMode;
        host::clearCalls();
        EXPECT_EQ(0, session_.close());
        EXPECT_EQ(expectedReleases, test::releaseCalls());
        expectClosedClean();
        EXPECT_EQ(expectedLogs, host::logRecords());
        if (HasFailure()) {
            return;  // what this case left in the work area would only blur the next ones
        }
    }
}

// A close of a work area that was never opened releases nothing under any record; only an
// intact record with an unknown mode logs, as it does at every close.
TEST_F(OpenCloseTest, CloseWithoutOpenReleasesNothing)
{
    struct Case {
        const char* name;
        uint32_t magic;
        uint32_t mode;
        bool nullRecord;
        bool logs533;
    };
    const Case cases[] = {{"mode 0", OPE_SETTINGS_MAGIC, 0, false, false},
                          {"mode 1", OPE_SETTINGS_MAGIC, 1, false, false},
                          {"mode 2", OPE_SETTINGS_MAGIC, 2, false, true},
                          {"damaged magic, mode 2", 0, 2, false, false},
                          {"null record", 0, 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::OperatorSession fresh(test::operatorModule(), &settings_, 50);
        settings_.magic = c.magic;
        settings_.mode = c.mode;
        if (c.nullRecord) {
            fresh.setRecord(nullptr);
        }
        host::clearCalls();
        host::clearLogs();
        EXPECT_EQ(0, fresh.close());
        EXPECT_TRUE(test::releaseCalls().empty());
        std::vector<host::LogRecord> expected;
        if (c.logs533) {
            expected.push_back({4, 533, "src\\halcyone", 0x08150000u, " "});
        }
        EXPECT_EQ(expected, host::logRecords());
        const auto& area = *static_cast<const TransInstance*>(fresh.workArea());
        EXPECT_EQ(0u, area.animFrame);  // nothing was open: no frame count to restore
    }
}

TEST_F(OpenCloseTest, SecondCloseAndCloseWithoutRecordDoNothing)
{
    useMask(8, 8);
    ASSERT_EQ(0, session_.open());
    EXPECT_EQ(0, session_.close());
    host::clearCalls();
    EXPECT_EQ(0, session_.close());
    EXPECT_EQ(0u, host::callCount("opFreeImage"));
    EXPECT_EQ(0u, host::callCount("txCloseAnim"));

    // A record the operator never initialised: close writes no defaults and releases nothing.
    TransSettings fresh{};
    session_.setRecord(&fresh);
    EXPECT_EQ(0, session_.close());
    EXPECT_EQ(0u, fresh.magic);
    EXPECT_TRUE(host::logRecords().empty());
}

TEST_F(OpenCloseTest, OpenWithoutInstanceDoesNothing)
{
    OpCommand command = session_.command(1);
    command.instance = nullptr;
    EXPECT_EQ(0, session_.call(command));
    EXPECT_EQ(0u, host::callCount("txOpenAnim"));
    EXPECT_EQ(0u, host::callCount("txGetOpImage"));
}

// Every host call of an open that can fail, failed in turn: the result, the log records and,
// after close, nothing left alive.
TEST_F(OpenCloseTest, EveryFailingHostCallFailsTheOpenCleanly)
{
    struct Case {
        const char* maskKind;
        int width, height;
        int32_t type;
    };
    const Case masks[] = {{"type 8 at frame size", 8, 8, OP_TYPE_GREY16},
                          {"type 8 to be scaled", 5, 3, OP_TYPE_GREY16},
                          {"type 3 to be scaled", 5, 3, OP_TYPE_GREY8},
                          {"type 3 at frame size", 8, 8, OP_TYPE_GREY8},
                          {"type 1 to be scaled by the host", 5, 3, OP_TYPE_PIXEL32}};
    // Expected locations for the nth call of a service, per mask kind (absent: not called).
    const std::map<std::string, std::vector<int32_t>> sweep[] = {
        {{"txGetOpImage#1", {584}}, {"opAllocImage#1", {166, 590}}, {"txOpenAnim#1", {}}},
        {{"txGetOpImage#1", {584}}, {"opAllocImage#1", {166, 590}}, {"opAllocImage#2", {202, 590}},
         {"txOpenAnim#1", {}}},
        {{"txGetOpImage#1", {584}}, {"opAllocImage#1", {166, 590}}, {"opConvertImage#1", {188, 590}},
         {"opAllocImage#2", {202, 590}}, {"opConvertImage#2", {590}}, {"opConvertImage#3", {250, 590}},
         {"txOpenAnim#1", {}}},
        {{"txGetOpImage#1", {584}}, {"opAllocImage#1", {166, 590}}, {"opConvertImage#1", {250, 590}},
         {"txOpenAnim#1", {}}},
        {{"txGetOpImage#1", {584}}, {"opAllocImage#1", {166, 590}}, {"opAllocImage#2", {238, 590}},
         {"opConvertImage#1", {250, 590}}, {"txOpenAnim#1", {}}},
    };
    const std::set<std::string> mayFail = {"txGetOpImage", "opAllocImage", "opConvertImage",
                                           "txOpenAnim"};
    for (size_t k = 0; k < std::size(masks); ++k) {
        const Case& m = masks[k];
        SCOPED_TRACE(m.maskKind);
        useMask(m.width, m.height, m.type);
        // The calls a good open makes.
        host::clearCalls();
        ASSERT_EQ(0, session_.open());
        session_.close();
        std::map<std::string, int> seen;
        std::vector<std::pair<std::string, int>> failing;
        for (const host::CallRecord& call : host::calls()) {
            const int nth = ++seen[call.service];
            if (mayFail.count(call.service) != 0) {
                failing.emplace_back(call.service, nth);
            }
        }
        EXPECT_EQ(sweep[k].size(), failing.size());
        for (const auto& [service, nth] : failing) {
            const std::string key = service + "#" + std::to_string(nth);
            SCOPED_TRACE(key);
            host::clearLogs();
            host::clearFaults();
            host::failCall(service, nth);
            EXPECT_EQ(-1, session_.open());
            host::clearFaults();
            // A failed open in this mode holds nothing: what it made is released before it
            // returns, without waiting for the close.
            EXPECT_EQ(nullptr, instance().mask);
            EXPECT_EQ(nullptr, instance().ramp);
            EXPECT_EQ(nullptr, instance().anim);
            EXPECT_EQ(baseline_, host::liveHandles());
            session_.close();
            EXPECT_EQ(nullptr, instance().mask);
            EXPECT_EQ(nullptr, instance().ramp);
            EXPECT_EQ(nullptr, instance().anim);
            std::vector<int32_t> locations;
            for (const host::LogRecord& r : host::logRecords()) {
                locations.push_back(r.location);
            }
            const auto expected = sweep[k].find(key);
            ASSERT_NE(sweep[k].end(), expected) << "unexpected call " << key;
            EXPECT_EQ(expected->second, locations);
            EXPECT_EQ(baseline_, host::liveHandles());
        }
    }
}

}  // namespace
