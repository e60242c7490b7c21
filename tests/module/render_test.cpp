// The render driver through the loaded module: the base layer by mode, delivery through
// opPutField, a missing animation layer, abort, and every host call of a render failing in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "halcyone/halcyone.hpp"
#include "support/operator_harness.hpp"

namespace {

using namespace orvane;
using halcyone::TransSettings;
using orvane::test::pixel;

// A test starts with an 8 by 4 field, an 8 by 8 mask and the default record in settings_, but with
// the session still closed. Each test opens it itself, because the wipe without a mask depends on
// open being left out.
class RenderTest : public test::OperatorTest {
protected:
    void SetUp() override
    {
        OperatorTest::SetUp();
        host::setFieldGeometry(8, 4, 1000);
        test::addTransparentAnimation(4);
        test::addDefaultMask(8, 8, [](int x, int) { return uint16_t(x * 8000); });
        const test::Record defaults = test::defaultRecord();
        std::memcpy(&settings_, defaults.data(), sizeof settings_);
        test::setInputs([](int input, uint32_t, int x, int y) {
            return input == 0 ? pixel(50 + x, 60, 70 + y, 1) : pixel(200, 100 + x, 90, 2);
        });
    }
    // The session is closed before the base fixture goes down. Tests that have closed it already,
    // or never opened it, pass through here too, so the result of close is not checked.
    void TearDown() override
    {
        session_.close();
        OperatorTest::TearDown();
    }

    std::vector<int32_t> locations()
    {
        std::vector<int32_t> out;
        for (const host::LogRecord& r : host::logRecords()) out.push_back(r.location);
        return out;
    }
    bool logged(int32_t location)
    {
        for (int32_t l : locations()) {
            if (l == location) return true;
        }
        return false;
    }

    TransSettings settings_{};
    // Declared after settings_ because it is built from that member's address. SetUp and the tests
    // fill in the record only after this construction, so the session has to work through the
    // pointer. With a length of 20, position 19 is the last field.
    host::OperatorSession session_{test::operatorModule(), &settings_, 20};
};

TEST_F(RenderTest, BaseFieldGoesOutWithTheResultOfPutField)
{
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        settings_.mode = mode;
        ASSERT_EQ(0, session_.open());
        // The 42 can only reach render's result by being handed through from opPutField. A capture
        // built inside the loop starts empty, so the count of four below holds for each mode
        // separately.
        test::FieldCapture capture(42);
        for (uint32_t position : {0u, 1u, 10u, 19u}) {
            EXPECT_EQ(42, session_.render(position, position % 2 != 0 ? OP_FLAG_SECOND_FIELD : 0));
        }
        ASSERT_EQ(4u, capture.fields().size());
        for (const test::DeliveredField& f : capture.fields()) {
            EXPECT_EQ(8, f.width);
            EXPECT_EQ(4, f.height);
        }
        session_.close();
    }
}

TEST_F(RenderTest, UnknownModeFetchesNothing)
{
    settings_.mode = 2;
    test::FieldCapture capture;
    EXPECT_EQ(-1, session_.render(0));
    // Comparing the whole list proves that exactly one record was written, with 1229 as its
    // location.
    const std::vector<host::LogRecord> expected = {{4, 1229, "src\\halcyone", 0x08150000u, " "}};
    EXPECT_EQ(expected, host::logRecords());
    EXPECT_EQ(0u, host::callCount("opGetField"));
    EXPECT_TRUE(capture.fields().empty());
}

// The field handed to the host is the one the blend mixed in place (the outgoing field for the
// wipe, the incoming one for the crossfade), and the animation field made for this render is
// released right before the delivery.
TEST_F(RenderTest, DeliversTheBaseFieldAfterReleasingTheAnimationField)
{
    struct Case {
        uint32_t mode;
        const char* baseInput;  // arguments of the opGetField call whose field goes out
    };
    // Mode 0 is the crossfade, which mixes into the incoming field, so its base is input 1 at
    // position 4. Mode 1 is the wipe, which mixes into the outgoing field, input 0.
    for (const Case c : {Case{0, "1, 4"}, Case{1, "0, 4"}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        settings_.mode = c.mode;
        ASSERT_EQ(0, session_.open());
        test::FieldCapture capture;
        // Drops the calls made by open, so that the indices below cover this one render.
        host::clearCalls();
        ASSERT_EQ(0, session_.render(4));
        const std::vector<host::CallRecord> calls = host::calls();
        std::string base;
        std::string animField;
        // Starting one past the end marks opPutField as not found, which the comparison with
        // calls.size() - 1 then catches.
        size_t put = calls.size();
        // Later matches overwrite earlier ones, so put ends as the index of the last opPutField.
        // Handles are compared as the recorded text: the result of one call against the arguments
        // of another.
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].service == "opGetField" && calls[i].arguments == c.baseInput) base = calls[i].result;
            if (calls[i].service == "opMakeField") animField = calls[i].result;
            if (calls[i].service == "opPutField") put = i;
        }
        ASSERT_FALSE(base.empty());
        ASSERT_FALSE(animField.empty());
        EXPECT_NE("null", animField);
        ASSERT_EQ(calls.size() - 1, put) << "opPutField is the render's last host call";
        EXPECT_EQ(base, calls[put].arguments);
        // Keeps put - 1 from wrapping around, since size_t is unsigned.
        ASSERT_LE(1u, put);
        EXPECT_EQ("opFreeImage", calls[put - 1].service);
        EXPECT_EQ(animField, calls[put - 1].arguments);
        EXPECT_EQ(1u, capture.fields().size());
        session_.close();
    }
}

TEST_F(RenderTest, NoRecordOrNoInstanceFailsSilently)
{
    test::FieldCapture capture;
    host::OperatorSession noRecord(test::operatorModule(), nullptr, 20);
    EXPECT_EQ(-1, noRecord.render(0));
    // The command is built as for a normal render and only then loses its instance, so the null
    // pointer is the one difference from a valid call.
    OpCommand command = session_.command(3);
    command.instance = nullptr;
    EXPECT_EQ(-1, session_.call(command));
    EXPECT_TRUE(host::logRecords().empty());
    EXPECT_EQ(0u, host::callCount("opGetField"));
    EXPECT_TRUE(capture.fields().empty());
}

TEST_F(RenderTest, WipeWithoutOpenLogsMissingMask)
{
    test::FieldCapture capture;
    EXPECT_EQ(-1, session_.render(3));
    // The mask is checked before any input is fetched: one record, and no opGetField call.
    EXPECT_EQ(std::vector<int32_t>{712}, locations());
    EXPECT_EQ(0u, host::callCount("opGetField"));
}

TEST_F(RenderTest, AbortedWipeDeliversNothing)
{
    ASSERT_EQ(0, session_.open());
    test::FieldCapture capture;
    // Logs and the abort flag are reset before each poll number is armed, so every pass stands
    // alone. An abort returns -1 like an error but leaves no log record.
    for (long poll : {1L, 2L, 4L}) {
        SCOPED_TRACE(testing::Message() << "abort at poll " << poll);
        host::clearLogs();
        host::setAbort(false);
        host::abortAtPoll(poll);
        EXPECT_EQ(-1, session_.render(5));
        EXPECT_TRUE(host::logRecords().empty());
    }
    host::setAbort(false);
    EXPECT_TRUE(capture.fields().empty());
}

TEST_F(RenderTest, MissingAnimationFieldDropsOnlyThatLayer)
{
    ASSERT_EQ(0, session_.open());
    test::FieldCapture capture(5);
    host::failCall("txGetAnimImage", 1);
    EXPECT_EQ(5, session_.render(0));
    // Searches the log instead of comparing it whole, so other records beside 1258 would not fail
    // this test.
    EXPECT_TRUE(logged(1258));
    EXPECT_EQ(1u, capture.fields().size());
}

TEST_F(RenderTest, FirstRenderAtAnOddPositionGoesOutWithoutAnimation)
{
    ASSERT_EQ(0, session_.open());
    test::FieldCapture capture(3);
    // No even position has been rendered since open. The render then logs the same location as a
    // failed txGetAnimImage, 1258, yet still delivers its field and returns the host's 3.
    EXPECT_EQ(3, session_.render(1, OP_FLAG_SECOND_FIELD));
    const std::vector<host::LogRecord> expected = {{4, 1258, "src\\halcyone", 0x08150000u, " "}};
    EXPECT_EQ(expected, host::logRecords());
    EXPECT_EQ(1u, capture.fields().size());
}

// Every host call a good render makes, failed in turn: a failed field fetch fails the render
// with its location; once the base field exists the field is always delivered; nothing leaks.
TEST_F(RenderTest, EveryFailingHostCallOfARender)
{
    // These services are recorded like the others but are left out of the sweep.
    const std::set<std::string> notFailing = {"opFreeImage", "loggerMessage", "opChkAbort",
                                              "opGetStartupTagValue", "tickGet"};
    for (uint32_t mode : {0u, 1u}) {
        settings_.mode = mode;
        ASSERT_EQ(0, session_.open());
        test::FieldCapture capture(9);
        // Two renders first, so the sweep sees the calls of a render with a cached canvas too.
        EXPECT_EQ(9, session_.render(0));
        // Forgets open and the first render, leaving the calls of render(2) alone. The sweep
        // repeats that same position, so the numbers collected here fit the calls it makes.
        host::clearCalls();
        EXPECT_EQ(9, session_.render(2));
        std::map<std::string, int> seen;
        std::vector<std::pair<std::string, int>> failing;
        for (const host::CallRecord& call : host::calls()) {
            // Counts from 1 for each service: two fetches become opGetField 1 and opGetField 2.
            // The number is relative to one render, so failCall has to count from the moment it is
            // armed.
            const int nth = ++seen[call.service];
            if (notFailing.count(call.service) == 0) failing.emplace_back(call.service, nth);
        }
        // An empty list would let the sweep pass without testing anything.
        ASSERT_FALSE(failing.empty());
        for (const auto& [service, nth] : failing) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ": " << service << " #" << nth);
            host::clearLogs();
            host::failCall(service, nth);
            // The capture collects fields over the whole sweep, so each step checks the growth and
            // not the total.
            const size_t before = capture.fields().size();
            const int32_t result = session_.render(2);
            // Cleared at once, so a fault that did not fire cannot hit the next render.
            host::clearFaults();
            if (service == "opGetField") {
                EXPECT_EQ(-1, result);
                // The location tells which fetch failed: 687 then 682 in mode 0, 721 then 729 in
                // mode 1.
                const int32_t location = mode == 0 ? (nth == 1 ? 687 : 682) : (nth == 1 ? 721 : 729);
                EXPECT_EQ(std::vector<int32_t>{location}, locations());
                EXPECT_EQ(before, capture.fields().size());
            } else if (service == "opPutField") {
                EXPECT_EQ(-1, result);  // the host's failure is the command's result
            } else {
                EXPECT_EQ(9, result);
                EXPECT_EQ(before + 1, capture.fields().size());
            }
        }
        session_.close();
    }
}

}  // namespace
