// oplib: fields from the registered sources, delivery to the sink, the abort flag (also from
// many threads at once) and startup tags.
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "orvanehost/control.hpp"
#include "host/oplibcommon.h"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace h = orvane::host;

// Runs the op functions against a host set up through h:: and checks both their results and what
// the host recorded. Fields travel from a registered source through opGetField to the caller, and
// from opPutField to a sink; ownership moves with them, which liveHandles() makes visible. Pixel
// values carry the input, position or thread number, so a field that took a wrong path is
// recognised by its content. failCall and abortAtPoll count from where they are armed, so their
// place among the calls matters.
class OplibTest : public HostTest {};

TEST_F(OplibTest, FieldsComeFromTheSourceOfEachInput)
{
    // Each source stores the position in the first channel and its input in the last, so one pixel
    // proves that both arrived: position 7 of input 0 must give (7, 128, 128, 0).
    for (int input : {0, 1})
        h::setFieldSource(input, h::makeFieldSource([input](uint32_t position) {
            return makePixelImage(h::fieldWidth(), h::fieldHeight(), [&](int, int) {
                return pixelValue(static_cast<uint8_t>(position), 128, 128, static_cast<uint8_t>(input));
            });
        }));
    OpImage* a = opGetField(0, 7);
    OpImage* b = opGetField(1, 9);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(720, a->width);
    EXPECT_EQ(288, a->height);
    EXPECT_EQ(pixelValue(7, 128, 128, 0), pixelAt(a, 719, 287));
    EXPECT_EQ(pixelValue(9, 128, 128, 1), pixelAt(b, 0, 0));
    EXPECT_EQ(nullptr, opGetField(2, 0));  // no source for that input
    opFreeImage(a);
    opFreeImage(b);
}

TEST_F(OplibTest, MissingSourceOrFaultGivesNull)
{
    EXPECT_EQ(nullptr, opGetField(0, 0));
    h::setFieldSource(0, h::makeFieldSource([](uint32_t) { return makePixelImage(2, 2, [](int, int) { return 0u; }); }));
    // The count starts here and leaves out the call made above, so positions 0 and 2 succeed and
    // only position 1, the second call from here, fails.
    h::failCall("opGetField", 2);
    OpImage* first = opGetField(0, 0);
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(nullptr, opGetField(0, 1));
    OpImage* third = opGetField(0, 2);
    EXPECT_NE(nullptr, third);
    opFreeImage(first);
    opFreeImage(third);
    h::setFieldSource(0, nullptr);
    EXPECT_EQ(nullptr, opGetField(0, 3));
}

TEST_F(OplibTest, FieldThatIsNotAHostImageNeverReachesTheCaller)
{
    OpImage stray{};
    // stray lives on the stack and was not allocated by the host, so opGetField has to return null
    // and record one misuse instead of passing the pointer on.
    h::setFieldSource(1, h::makeFieldSource([&](uint32_t) { return &stray; }));
    EXPECT_EQ(nullptr, opGetField(1, 0));
    const auto found = h::misuses();
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(0u, found[0].find("opGetField: the field source of input 1 returned 0x")) << found[0];
    h::clearMisuses();
}

TEST_F(OplibTest, PutFieldHandsTheFieldToTheSinkAndReturnsItsResult)
{
    std::vector<uint32_t> seen;
    // The sink owns the field it receives and deletes it. Its result changes with each delivery,
    // 10 then 20, so a fixed or stale return value from opPutField would be noticed.
    h::setFieldSink([&](OpImage* field) {
        seen.push_back(pixelAt(field, 0, 0));
        h::deleteImage(field);
        return static_cast<int32_t>(seen.size() * 10);
    });
    EXPECT_EQ(10, opPutField(makePixelImage(1, 1, [](int, int) { return 5u; })));
    EXPECT_EQ(20, opPutField(makePixelImage(1, 1, [](int, int) { return 6u; })));
    EXPECT_EQ((std::vector<uint32_t>{5u, 6u}), seen);
    EXPECT_EQ(0u, h::liveHandles());
}

// Threads delivering at once, as instances rendering on their own threads do: each thread's
// fields reach its own sink; a thread without one, and a thread whose sink was set back to
// null, deliver to the process-wide sink.
TEST_F(OplibTest, EachThreadDeliversToItsOwnSink)
{
    constexpr int kThreads = 4;
    constexpr uint32_t kFields = 50;
    std::atomic<uint32_t> common{0};
    h::setFieldSink([&](OpImage* field) {
        common += pixelAt(field, 0, 0);
        h::deleteImage(field);
        return 7;
    });
    // Sized before any thread starts: each thread then touches only its own element of seen and
    // results, so neither needs a lock.
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<int> results(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            h::setThreadFieldSink([&seen, t](OpImage* field) {
                seen[t].push_back(pixelAt(field, 0, 0));
                h::deleteImage(field);
                return 0;
            });
            for (uint32_t i = 0; i < kFields; ++i) {
                // Thread 2, for example, sends 2000 to 2049. With 50 fields a thread these ranges
                // never overlap, so a field in a wrong sink shows up by its value.
                const uint32_t value = static_cast<uint32_t>(t) * 1000 + i;
                results[t] += opPutField(makePixelImage(2, 1, [value](int, int) { return value; }));
            }
            h::setThreadFieldSink(nullptr);
            results[t] += opPutField(makePixelImage(1, 1, [](int, int) { return 1u; }));
        });
    }
    EXPECT_EQ(7, opPutField(makePixelImage(1, 1, [](int, int) { return 100u; })));
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(kFields, seen[t].size()) << t;
        for (uint32_t i = 0; i < kFields; ++i)
            EXPECT_EQ(static_cast<uint32_t>(t) * 1000 + i, seen[t][i]) << t;
        EXPECT_EQ(7, results[t]) << t;  // only the last delivery went to the common sink
    }
    // 100 from this thread plus 1 from each of the four after it dropped its own sink, 104 in
    // total.
    EXPECT_EQ(100u + kThreads, common.load());
    EXPECT_EQ(0u, h::liveHandles());
}

TEST_F(OplibTest, PutFieldTakesTheFieldOverEvenWhenItFails)
{
    EXPECT_EQ(0, opPutField(opAllocImage(0, 0, 1, 0)));  // no sink: released, result 0
    EXPECT_EQ(0u, h::liveHandles());
    int delivered = 0;
    h::setFieldSink([&](OpImage* field) {
        ++delivered;
        h::deleteImage(field);
        return 0;
    });
    // Without a count the very next call fails. It fails before the sink is reached, hence
    // delivered stays 0, yet the field is still released.
    h::failCall("opPutField");
    EXPECT_EQ(-1, opPutField(opAllocImage(0, 0, 1, 0)));
    EXPECT_EQ(0, delivered);
    EXPECT_EQ(0u, h::liveHandles());
    // A sink that throws before it has released the field: -1, and the field is released all
    // the same. One that released it first is not released twice.
    for (bool releaseFirst : {false, true}) {
        SCOPED_TRACE(releaseFirst ? "sink released the field" : "sink kept the field");
        h::setFieldSink([&](OpImage* field) -> int32_t {
            if (releaseFirst)
                h::deleteImage(field);
            throw std::runtime_error("encoder gone");
        });
        EXPECT_EQ(-1, opPutField(opAllocImage(0, 0, 1, 0)));
        EXPECT_EQ(0u, h::liveHandles());
        EXPECT_TRUE(h::misuses().empty());
    }
    // A field the host never handed out is refused, not released.
    OpImage foreign{};
    EXPECT_EQ(-1, opPutField(&foreign));
    EXPECT_EQ(1u, h::misuses().size());
    h::clearMisuses();
}

TEST_F(OplibTest, AbortFlagAndPollTrigger)
{
    EXPECT_EQ(0, opChkAbort());
    h::setAbort(true);
    EXPECT_NE(0, opChkAbort());
    EXPECT_TRUE(h::abortRequested());
    h::setAbort(false);
    EXPECT_EQ(0, opChkAbort());

    // Three polls have been made already, but the trigger counts from here, so two more pass and
    // the third raises the flag.
    h::abortAtPoll(3);
    EXPECT_EQ(0, opChkAbort());
    EXPECT_EQ(0, opChkAbort());
    EXPECT_NE(0, opChkAbort());
    EXPECT_NE(0, opChkAbort());  // stays raised
    // Three polls before arming and four after it; raising the flag does not stop the count.
    EXPECT_EQ(7u, h::abortPolls());

    h::resetHost();
    EXPECT_EQ(0, opChkAbort());
    h::abortAtPoll(2);
    h::abortAtPoll(0);  // disarmed
    // The second of these two polls would have raised the flag if the trigger set to 2 were still
    // armed.
    EXPECT_EQ(0, opChkAbort());
    EXPECT_EQ(0, opChkAbort());
}

TEST_F(OplibTest, PollTriggerTripsExactlyOnceUnderManyThreads)
{
    constexpr int kThreads = 8;
    constexpr int kPolls = 5000;
    constexpr long kTrip = 12345;
    h::abortAtPoll(kTrip);
    std::atomic<int> start{0};
    std::vector<std::vector<int>> results(kThreads, std::vector<int>(kPolls));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread spins until all eight have arrived, so that their polls can overlap
            // instead of running one thread after another.
            start.fetch_add(1);
            while (start.load() < kThreads) {
            }
            for (int i = 0; i < kPolls; ++i)
                results[t][i] = opChkAbort();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(static_cast<uint64_t>(kThreads * kPolls), h::abortPolls());
    // Exactly the polls before the armed one see no abort, whichever threads made them; once a
    // thread has seen the abort it keeps seeing it.
    long clear = 0;
    for (const auto& polls : results) {
        bool seen = false;
        for (int r : polls) {
            if (seen) {
                ASSERT_NE(0, r);
            }
            seen |= r != 0;
            clear += r == 0;
        }
    }
    // 12344 polls: a trigger that fired early, or that let an extra poll through, would change
    // this number.
    EXPECT_EQ(kTrip - 1, clear);
    EXPECT_TRUE(h::abortRequested());
}

TEST_F(OplibTest, StartupTagsAreFoundUpToTheEndTag)
{
    // Tag 5 appears twice and 7 stands behind the end tag 0. The first match wins, so 5 gives 50
    // and not 55, and 7 is not found although it is in the array.
    const OpTag tags[] = {{5, 50}, {9, 90}, {5, 55}, {0, 123}, {7, 70}};
    struct Case {
        uint32_t tag;
        int32_t result;
        uintptr_t value;
    };
    // Asking for 0 fails as well: the end tag is not an entry, and its 123 is not handed out.
    const Case cases[] = {{5, 0, 50}, {9, 0, 90}, {7, -1, 1}, {3, -1, 1}, {0, -1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag);
        // 1 is no value in the list, so finding it afterwards proves that a failed lookup left the
        // output alone.
        uintptr_t value = 1;
        EXPECT_EQ(c.result, opGetStartupTagValue(tags, c.tag, &value));
        EXPECT_EQ(c.value, value);
    }
    uintptr_t value = 1;
    EXPECT_NE(0, opGetStartupTagValue(nullptr, 5, &value));
    EXPECT_EQ(1u, value);
    EXPECT_NE(0, opGetStartupTagValue(tags, 5, nullptr));
}

}  // namespace
}  // namespace orvane::test
