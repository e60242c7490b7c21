// The entry as a host drives it through the loaded module: which commands bind, where a
// binding failure is logged, which commands write the defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "halcyone/halcyone.hpp"
#include "orvanehost/toolkit.hpp"
#include "orvanehost/pool.hpp"
#include "support/operator_harness.hpp"

namespace {

using namespace orvane;

uint32_t magicOf(const test::Record& record)
{
    uint32_t magic = 0;
    std::memcpy(&magic, record.data(), 4);
    return magic;
}

class DispatchTest : public test::OperatorTest {};

TEST_F(DispatchTest, UnknownCommandsBindNothing)
{
    test::Record record{};
    host::OperatorSession session(test::operatorModule(), record.data(), 10);
    for (uint16_t code : {uint16_t{0}, uint16_t{5}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(testing::Message() << "command " << code);
        OpCommand command = session.command(code);
        EXPECT_EQ(0, session.call(command));
    }
    EXPECT_EQ(0u, host::callCount("opGetStartupTagValue"));
    EXPECT_TRUE(host::logRecords().empty());
    EXPECT_EQ(0u, magicOf(record));
}

TEST_F(DispatchTest, BindingFailuresLogPerCommand)
{
    struct Case {
        uint16_t code;
        int32_t noTag, nullBlock;
    };
    const Case cases[] = {{1, 1381, 1376}, {2, 1402, 1397}, {3, 1425, 1420}, {4, 1465, 1460}};
    const OpTag noSettings[] = {{OPE_TAG_01, 1}, {0, 0}};
    const OpTag nullSettings[] = {{OPE_SETTINGS, 0}, {0, 0}};
    for (const Case& c : cases) {
        for (bool missing : {true, false}) {
            SCOPED_TRACE(testing::Message() << "command " << c.code
                                            << (missing ? " without OPE_SETTINGS" : " with a null block"));
            host::clearLogs();
            test::Record record{};
            host::OperatorSession session(test::operatorModule(), record.data(), 10);
            OpCommand command = session.command(c.code);
            command.startupTags = missing ? noSettings : nullSettings;
            EXPECT_EQ(-1, session.call(command));
            const std::vector<host::LogRecord> expected = {
                {4, missing ? c.noTag : c.nullBlock, "src\\halcyone", 0x08150000u, " "}};
            EXPECT_EQ(expected, host::logRecords());
            EXPECT_EQ(0u, magicOf(record)) << "no defaults after a failed binding";
        }
    }
}

TEST_F(DispatchTest, DefaultsAreWrittenByEveryCommandButClose)
{
    // Open and render fail later for lack of media and fields; the defaults are written first.
    struct Case {
        uint16_t code, sub;
        bool defaults;
    };
    const Case cases[] = {{1, 0, true}, {2, 0, false}, {3, 0, true}, {4, 2, true}, {4, 9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.code << "." << c.sub);
        test::Record record{};
        host::OperatorSession session(test::operatorModule(), record.data(), 10);
        OpCommand command = session.command(c.code, c.sub);
        const int32_t result = session.call(command);
        EXPECT_EQ(c.defaults ? OPE_SETTINGS_MAGIC : 0u, magicOf(record));
        if (c.code == 2 || c.code == 4) {
            EXPECT_EQ(0, result);
        }
        if (c.code == 4) {
            // Sub-commands other than 0 and 1 show nothing: no dialog, no chooser.
            EXPECT_EQ(0u, host::callCount("resLoadStrings"));
            EXPECT_EQ(0u, host::callCount("txAllocRequest"));
        }
        OpCommand close = session.command(2);
        session.call(close);  // releases whatever an open got
    }
}

TEST_F(DispatchTest, NullRecordReachesNoHandlerWork)
{
    host::OperatorSession session(test::operatorModule(), nullptr, 10);
    EXPECT_EQ(0, session.open());
    EXPECT_EQ(-1, session.render(0));
    EXPECT_EQ(0, session.close());
    EXPECT_EQ(0, session.settingsUi(0));
    EXPECT_EQ(0, session.settingsUi(1));
    EXPECT_TRUE(host::logRecords().empty());
    EXPECT_EQ(0u, host::callCount("opGetField"));
    EXPECT_EQ(0u, host::callCount("txOpenAnim"));
    EXPECT_EQ(0u, host::callCount("txAllocRequest"));
    EXPECT_EQ(0u, host::callCount("resLoadStrings"));
}

TEST_F(DispatchTest, CloseUnderAnUninitialisedRecordWritesNoDefaultsAndStillReleases)
{
    // An instance opened under an initialised record, then a close bound to a record the
    // operator never initialised: no defaults are written, and close releases everything the
    // instance holds all the same; a close under the first record then finds nothing left.
    host::setFieldGeometry(8, 4, 1000);
    test::addTransparentAnimation(3);
    test::addDefaultMask(8, 8, [](int x, int) { return uint16_t(x * 8000); });
    halcyone::TransSettings opened{};
    host::OperatorSession session(test::operatorModule(), &opened, 10);
    ASSERT_EQ(0, session.open());
    const auto& instance = *static_cast<const halcyone::TransInstance*>(session.workArea());
    ASSERT_NE(nullptr, instance.anim);
    ASSERT_NE(nullptr, instance.mask);

    test::Record fresh{};
    session.setRecord(fresh.data());
    host::clearCalls();
    EXPECT_EQ(0, session.close());
    EXPECT_EQ(test::Record{}, fresh);
    EXPECT_EQ(1u, host::callCount("opFreeImage"));
    EXPECT_EQ(1u, host::callCount("txCloseAnim"));
    EXPECT_EQ(nullptr, instance.anim);
    EXPECT_EQ(nullptr, instance.mask);
    EXPECT_EQ(nullptr, instance.ramp);

    session.setRecord(&opened);
    host::clearCalls();
    EXPECT_EQ(0, session.close());
    EXPECT_EQ(0u, host::callCount("opFreeImage"));
    EXPECT_EQ(0u, host::callCount("txCloseAnim"));
    EXPECT_TRUE(host::logRecords().empty());
}

TEST_F(DispatchTest, CloseWhoseRecordCannotBeBoundStillReleases)
{
    // An open instance, then a close whose startup tags lack OPE_SETTINGS or carry a null block:
    // the binding failure is logged as before and the close fails, but what the instance holds
    // is released (nothing else would release it).
    const OpTag noSettings[] = {{OPE_TAG_01, 1}, {0, 0}};
    const OpTag nullSettings[] = {{OPE_SETTINGS, 0}, {0, 0}};
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "without OPE_SETTINGS" : "with a null block");
        host::setFieldGeometry(8, 4, 1000);
        test::addTransparentAnimation(3);
        test::addDefaultMask(8, 8, [](int x, int) { return uint16_t(x * 8000); });
        halcyone::TransSettings record{};
        host::OperatorSession session(test::operatorModule(), &record, 10);
        ASSERT_EQ(0, session.open());
        const auto& instance = *static_cast<const halcyone::TransInstance*>(session.workArea());
        ASSERT_NE(nullptr, instance.anim);
        ASSERT_NE(nullptr, instance.mask);

        host::clearLogs();
        host::clearCalls();
        OpCommand close = session.command(2);
        close.startupTags = missing ? noSettings : nullSettings;
        EXPECT_EQ(-1, session.call(close));
        const std::vector<host::LogRecord> expected = {
            {4, missing ? 1402 : 1397, "src\\halcyone", 0x08150000u, " "}};
        EXPECT_EQ(expected, host::logRecords());
        EXPECT_EQ(1u, host::callCount("opFreeImage"));
        EXPECT_EQ(1u, host::callCount("txCloseAnim"));
        EXPECT_EQ(nullptr, instance.anim);
        EXPECT_EQ(nullptr, instance.mask);
        EXPECT_EQ(nullptr, instance.ramp);
        EXPECT_EQ(0u, host::liveHandles());
    }
}

TEST_F(DispatchTest, EachCommandSeesOnlyItsOwnRecord)
{
    // Two transitions: one initialised by the operator, one left as the host stored it (a close
    // writes no defaults), in any order.
    test::Record first{}, second{};
    host::OperatorSession a(test::operatorModule(), first.data(), 10);
    host::OperatorSession b(test::operatorModule(), second.data(), 10);
    EXPECT_EQ(0, a.settingsUi(2));
    EXPECT_EQ(0, b.close());
    EXPECT_EQ(OPE_SETTINGS_MAGIC, magicOf(first));
    EXPECT_EQ(0u, magicOf(second));
}

TEST_F(DispatchTest, AnimationChooserRewritesTheBoundRecord)
{
    host::resetToolkit();
    halcyone::TransSettings record{};
    host::OperatorSession session(test::operatorModule(), &record, 10);
    const std::optional<TxPrefs> chosen = host::makePrefs("/animpool/anim/other.mp4");
    ASSERT_TRUE(chosen.has_value());

    // Cancelled: the fresh record gets its defaults and nothing else.
    host::scriptChooser({host::ChooserAnswer::Kind::Cancel, {}});
    EXPECT_EQ(0, session.settingsUi(1));
    halcyone::TransSettings defaults{};
    std::memcpy(&defaults, test::defaultRecord().data(), sizeof defaults);
    EXPECT_EQ(0, std::memcmp(&defaults, &record, sizeof record));

    // Confirmed: the choice lands in animPrefs of the record bound for the command.
    host::scriptChooser({host::ChooserAnswer::Kind::Confirm, *chosen});
    EXPECT_EQ(0, session.settingsUi(1));
    EXPECT_EQ(0, std::memcmp(chosen->bytes, record.animPrefs.bytes, sizeof(TxPrefs)));
    EXPECT_EQ(0, std::memcmp(&defaults.maskPrefs, &record.maskPrefs, sizeof(TxPrefs)));
    const std::vector<host::ChooserRequestView> requests = host::chooserRequests();
    ASSERT_EQ(2u, requests.size());
    ASSERT_TRUE(requests[1].prefs.has_value());
    EXPECT_EQ(0, std::memcmp(defaults.animPrefs.bytes, requests[1].prefs->bytes, sizeof(TxPrefs)));
    host::resetToolkit();
}

TEST_F(DispatchTest, SettingsDialogEditsTheBoundRecord)
{
    host::resetToolkit();
    halcyone::TransSettings record{};
    host::OperatorSession session(test::operatorModule(), &record, 10);
    // Cancelled: only the defaults of the fresh record.
    host::scriptStep(host::moveSlider(40));
    host::scriptStep(host::pressCancel());
    EXPECT_EQ(0, session.settingsUi(0));
    EXPECT_EQ(OPE_SETTINGS_MAGIC, record.magic);
    EXPECT_EQ(10, record.softness);
    // Confirmed: the softness lands in the record bound for the command.
    host::scriptStep(host::moveSlider(40));
    host::scriptStep(host::pressOk());
    EXPECT_EQ(0, session.settingsUi(0));
    EXPECT_EQ(40, record.softness);
    EXPECT_EQ(1u, record.mode);
    host::resetToolkit();
}

TEST_F(DispatchTest, NullCommandBlockIsRefused)
{
    EXPECT_EQ(-1, test::operatorModule().descriptor().entry(nullptr));
    EXPECT_TRUE(host::logRecords().empty());
}

}  // namespace
