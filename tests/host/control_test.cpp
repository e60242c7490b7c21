// The control API: fault injection, the call record, handle accounting, the logger, video
// formats, resetHost, and the fixture's end-of-test checks.
#include <gtest/gtest-spi.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "orvanehost/toolkit.hpp"
#include "host/logger.h"
#include "host/oplibcommon.h"
#include "host/txlib.h"
#include "support/host_fixture.hpp"

namespace orvane::test {
namespace {

namespace h = orvane::host;

// Drives the host's control functions together with the op*, tx* and logger services they steer: a
// test sets a control, calls services, then reads back the call record, misuses, live handles or
// log. This state belongs to the whole host, so order matters. Faults and settings come before the
// call they affect, and provoked misuses are cleared before a test ends, because expectCleanHost
// turns leftover handles and misuses into failures. cleanupFailures runs that check under a fake
// reporter so its messages can be compared as text. The last two tests pin what resetHost keeps
// and what it drops.
class ControlTest : public HostTest {};

TEST_F(ControlTest, FaultHitsExactlyTheNthCallOfItsService)
{
    // Several faults can wait on one service, and the order of arming does not matter: with 3 and
    // 1 armed, allocations 1 and 3 fail while 2 and 4 succeed.
    h::failCall("opAllocImage", 3);
    h::failCall("opAllocImage", 1);
    // Counts are kept per service, so the four allocations below do not use this fault up; the
    // first conversion still meets it.
    h::failCall("opConvertImage", 1);
    std::vector<bool> got;
    std::vector<OpImage*> images;
    for (int i = 0; i < 4; ++i) {
        OpImage* image = opAllocImage(2, 2, OP_TYPE_GREY8, 0);
        got.push_back(image != nullptr);
        if (image != nullptr)
            images.push_back(image);
    }
    EXPECT_EQ((std::vector<bool>{false, true, false, true}), got);
    EXPECT_EQ(nullptr, opConvertImage(images[0], OP_TYPE_GREY16, 0));
    // Counting starts when the fault is armed.
    h::failCall("opAllocImage", 2);
    // The four allocations above do not count: this is call 1 since arming and succeeds, the next
    // is call 2 and fails.
    OpImage* next = opAllocImage(2, 2, OP_TYPE_GREY8, 0);
    EXPECT_NE(nullptr, next);
    EXPECT_EQ(nullptr, opAllocImage(2, 2, OP_TYPE_GREY8, 0));
    h::failCall("opAllocImage", 1);
    h::clearFaults();
    OpImage* after = opAllocImage(2, 2, OP_TYPE_GREY8, 0);
    EXPECT_NE(nullptr, after);
    for (OpImage* image : images)
        opFreeImage(image);
    opFreeImage(next);
    opFreeImage(after);
}

TEST_F(ControlTest, ServicesWithoutResultIgnoreTheirFault)
{
    // Both services return void, so there is no failure value to hand back. The free must still
    // release the image and the logger must still store its record.
    h::failCall("opFreeImage");
    h::failCall("loggerMessage");
    opFreeImage(opAllocImage(1, 1, OP_TYPE_GREY8, 0));
    EXPECT_EQ(0u, h::liveHandles());
    loggerMessage(4, 1, "src", 0, " ");
    EXPECT_EQ(1u, h::logRecords().size());
}

TEST_F(ControlTest, CallRecordListsServiceArgumentsAndResult)
{
    // (0, 0) asks for the field size. The record keeps the arguments as passed, "0, 0, 1, 0",
    // while the result shows the size that came out, 720x288.
    OpImage* image = opAllocImage(0, 0, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, image);
    // Without a count the fault hits the next call. That call is still recorded, with result
    // "null", and still counts in callCount, hence 2 allocations below.
    h::failCall("opAllocImage");
    EXPECT_EQ(nullptr, opAllocImage(4, 4, OP_TYPE_GREY8, 0));
    int32_t w = 1920, hgt = 1080;
    // opCalcDims overwrites both cells, so the record must take its arguments before they change:
    // it lists 1920, 1080 as input and 720x432 as result.
    opCalcDims(&w, &hgt, 1000, 720, 576, 938, 3);
    opFreeImage(image);
    const auto record = h::calls();
    ASSERT_EQ(4u, record.size());
    EXPECT_EQ("opAllocImage", record[0].service);
    EXPECT_EQ("0, 0, 1, 0", record[0].arguments);
    EXPECT_NE(std::string::npos, record[0].result.find(" (720x288 type 1)")) << record[0].result;
    EXPECT_EQ("4, 4, 3, 0", record[1].arguments);
    EXPECT_EQ("null", record[1].result);
    EXPECT_EQ("opCalcDims", record[2].service);
    EXPECT_EQ("1920, 1080, 1000, 720, 576, 938, 3", record[2].arguments);
    EXPECT_EQ("0 (720x432)", record[2].result);
    EXPECT_EQ("opFreeImage", record[3].service);
    EXPECT_EQ(record[0].result, record[3].arguments);
    EXPECT_EQ(2u, h::callCount("opAllocImage"));
    EXPECT_EQ(0u, h::callCount("opScaleImage"));

    h::clearCalls();
    h::setCallRecording(false);
    opFreeImage(opAllocImage(1, 1, OP_TYPE_GREY8, 0));
    EXPECT_TRUE(h::calls().empty());
    h::setCallRecording(true);
    opFreeImage(opAllocImage(1, 1, OP_TYPE_GREY8, 0));
    EXPECT_EQ(2u, h::calls().size());
}

// With the record off, services still take their faults and name their misuses; resetHost
// turns the record back on, arguments and results included.
TEST_F(ControlTest, FaultsAndMisusesGoOnWhileTheRecordIsOff)
{
    h::setCallRecording(false);
    h::failCall("opAllocImage");
    EXPECT_EQ(nullptr, opAllocImage(2, 2, OP_TYPE_GREY8, 0));
    int notAnImage = 0;
    opFreeImage(reinterpret_cast<OpImage*>(&notAnImage));
    EXPECT_EQ(1u, h::misuses().size());
    // Must be cleared by hand: resetHost keeps misuses, and one left over would fail the test at
    // its end.
    h::clearMisuses();
    EXPECT_TRUE(h::calls().empty());

    h::resetHost();
    OpImage* image = opAllocImage(2, 2, OP_TYPE_GREY8, 0);
    ASSERT_NE(nullptr, image);
    opFreeImage(image);
    const auto record = h::calls();
    ASSERT_EQ(2u, record.size());
    EXPECT_EQ("2, 2, 3, 0", record[0].arguments);
    EXPECT_NE(std::string::npos, record[0].result.find(" (2x2 type 3)")) << record[0].result;
    EXPECT_EQ(record[0].result, record[1].arguments);
}

TEST_F(ControlTest, ServicesAreSafeFromManyThreadsAtOnce)
{
    // 8 threads of 200 rounds make 1600 log records and 1600 opMakeField calls; three images per
    // round make 4800 frees. A lost update in one of the counters shows as a smaller total.
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // The width differs per thread (8 to 15). Four rows leave two rows for either
                // parity, so opMakeField has no reason to fail in even or odd rounds.
                OpImage* grey = opAllocImage(8 + t, 4, OP_TYPE_GREY8, 0);
                OpImage* pixel = opConvertImage(grey, OP_TYPE_PIXEL32, 0);
                OpImage* field = opMakeField(pixel, 0, i & 1);
                if (grey == nullptr || pixel == nullptr || field == nullptr)
                    failures.fetch_add(1);
                loggerMessage(1, i, "thread", static_cast<uint32_t>(t), " ");
                opChkAbort();
                for (OpImage* image : {grey, pixel, field})
                    if (image != nullptr)
                        opFreeImage(image);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, h::liveHandles());
    EXPECT_EQ(static_cast<size_t>(kThreads * kRounds), h::logRecords().size());
    EXPECT_EQ(static_cast<size_t>(kThreads * kRounds), h::callCount("opMakeField"));
    EXPECT_EQ(static_cast<size_t>(3 * kThreads * kRounds), h::callCount("opFreeImage"));
}

TEST_F(ControlTest, HandlesOfEveryKindAreCountedAndMisusesNamed)
{
    int anim = 0, queue = 0;
    h::trackHandle("anim", &anim, "clip.mov, 50 frames");
    h::trackHandle("queue", &queue);
    EXPECT_EQ(1u, h::liveHandles("anim"));
    EXPECT_EQ(2u, h::liveHandles());
    EXPECT_TRUE(h::isLiveHandle("anim", &anim));
    EXPECT_FALSE(h::isLiveHandle("queue", &anim));  // kinds are separate
    const auto live = h::describeLiveHandles();
    ASSERT_EQ(2u, live.size());
    EXPECT_NE(std::string::npos, live[0].find("anim 0x")) << live[0];
    EXPECT_NE(std::string::npos, live[0].find(" (clip.mov, 50 frames)")) << live[0];

    // A release succeeds once. The second reports that the anim was already released; the third
    // gives the same address as a queue, and since no queue had that address it counts as never
    // handed out, not as released.
    EXPECT_TRUE(h::untrackHandle("anim", &anim, "txCloseAnim"));
    EXPECT_FALSE(h::untrackHandle("anim", &anim, "txCloseAnim"));
    EXPECT_FALSE(h::untrackHandle("queue", &anim, "msgQDelete"));
    EXPECT_TRUE(h::untrackHandle("queue", &queue, "msgQDelete"));
    const auto found = h::misuses();
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ(0u, found[0].find("txCloseAnim: anim 0x")) << found[0];
    EXPECT_NE(std::string::npos, found[0].find("was already released")) << found[0];
    EXPECT_EQ(0u, found[1].find("msgQDelete: queue 0x")) << found[1];
    EXPECT_NE(std::string::npos, found[1].find("was never handed out by the host")) << found[1];
    h::clearMisuses();
}

// The failures expectCleanHost reports for whatever `make` leaves behind.
std::vector<std::string> cleanupFailures(const std::function<void()>& make)
{
    testing::TestPartResultArray results;
    {
        // The reporter takes the failures raised on this thread while it is in scope. The inner
        // block ends it before the results are read, so later assertions reach the real test
        // result again.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        make();
        expectCleanHost();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) {
        std::string text = results.GetTestPartResult(i).message();
        // gtest puts "Failed\n", 7 characters, in front of the text of a plain failure. It is cut
        // off to leave the host's own words.
        if (text.rfind("Failed\n", 0) == 0)
            text.erase(0, 7);
        // Drop the addresses, which differ from run to run.
        for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 1)) {
            size_t end = at + 2;
            // isxdigit is undefined for negative values other than EOF, so the char goes through
            // unsigned char first.
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
                ++end;
            // Only the digits go: "image 0x5f3a (3x3" becomes "image 0x (3x3". The "0x" itself
            // stays, and the search resumes one character later, so it is not found again.
            text.replace(at + 2, end - at - 2, "");
        }
        messages.push_back(text);
    }
    return messages;
}

TEST_F(ControlTest, FixtureFailsTheTestForLeaksAndMisusesAndCleansUp)
{
    int request = 0;
    // Leaks come first, then misuses. The image stands before the request although the request is
    // tracked first, and the guard message stands last because expectCleanHost checks the guards
    // only after make has returned.
    EXPECT_EQ((std::vector<std::string>{
                  "leaked at the end of the test: image 0x (3x3 type 3, from opAllocImage)",
                  "leaked at the end of the test: request 0x",
                  "host misuse: txCloseAnim: anim 0x was never handed out by the host",
                  "host misuse: end of test: image 0x (3x3 type 3, from opAllocImage) was "
                  "written past its end",
              }),
              cleanupFailures([&] {
                  h::trackHandle("request", &request);
                  OpImage* leaked = opAllocImage(3, 3, OP_TYPE_GREY8, 0);
                  // Nine pixels of one byte fill offsets 0 to 8, so offset 9 is the first byte
                  // past the end.
                  static_cast<uint8_t*>(leaked->data)[9] = 0;
                  h::untrackHandle("anim", &request, "txCloseAnim");
              }));
    // Everything was cleaned up: the next check finds nothing.
    EXPECT_EQ(std::vector<std::string>{}, cleanupFailures([] {}));
    EXPECT_EQ(0u, h::liveHandles());
}

TEST_F(ControlTest, LoggerCapturesCopiesOfEveryRecord)
{
    // These buffers change right after the call; a record that kept the pointers would show
    // "overwritten".
    std::string source = "src\\halcyone";
    std::string text = " ";
    loggerMessage(4, 606, source.c_str(), 0x08150000u, text.c_str());
    source = "overwritten";
    text = "overwritten";
    loggerMessage(3, 721, nullptr, 1, nullptr);
    h::hostLog(2, "pool path not found");
    const std::vector<h::LogRecord> expected = {
        {4, 606, "src\\halcyone", 0x08150000u, " "},
        {3, 721, "", 1, ""},
        {2, 0, "host", 0, "pool path not found"},
    };
    EXPECT_EQ(expected, h::logRecords());
    h::clearLogs();
    EXPECT_TRUE(h::logRecords().empty());
}

TEST_F(ControlTest, StderrSinkPrintsRecordsAtOrAboveItsLevel)
{
    h::setLogSink(h::LogSink::Stderr, 3);
    // gtest allows one stderr capture at a time, so each is read out before the next begins.
    testing::internal::CaptureStderr();
    loggerMessage(4, 606, "src\\halcyone", 0x08150000u, " ");
    loggerMessage(2, 1, "src\\mask", 0, "quiet");
    h::hostLog(3, "cannot open clip.mov");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ("level 4 src\\halcyone @606 code 0x08150000\n"
              "level 3 host: cannot open clip.mov\n",
              printed);
    EXPECT_TRUE(h::logRecords().empty());

    h::setLogSink(h::LogSink::Silent);
    testing::internal::CaptureStderr();
    loggerMessage(9, 1, "x", 0, "y");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(ControlTest, SameImageNamesTheFirstDifference)
{
    // Padding applies to images made afterwards, so a has rows of 16 bytes and b rows of 12. A
    // comparison of whole memory blocks would call them different.
    h::setRowPadding(4);
    OpImage* a = makePixelImage(3, 2, [](int x, int y) { return static_cast<uint32_t>(x + 10 * y); });
    h::setRowPadding(0);
    OpImage* b = makePixelImage(3, 2, [](int x, int y) { return static_cast<uint32_t>(x + 10 * y); });
    OpImage* grey = makeGreyImage(3, 2, OP_TYPE_GREY8, [](int, int) { return 0u; });
    EXPECT_TRUE(sameImage(a, b));  // padding differs, pixels do not
    // Pixel (2, 1) holds 2 + 10 = 12. This change is made first but lies later in row order, so it
    // is reported only after (1, 0) has been put back. Bytes count from the lowest: 0x00ff0000 is
    // byte 2.
    setPixelAt(b, 2, 1, 0x00ff0000u | 12u);
    setPixelAt(b, 1, 0, 0x00000100u | 1u);
    EXPECT_EQ("pixel (1, 0) byte 1: expected 0x00, actual 0x01", std::string(sameImage(a, b).message()));
    setPixelAt(b, 1, 0, 1u);
    EXPECT_EQ("pixel (2, 1) byte 2: expected 0x00, actual 0xff", std::string(sameImage(a, b).message()));
    EXPECT_EQ("expected 3x2 type 1, actual 3x2 type 3", std::string(sameImage(a, grey).message()));
    EXPECT_FALSE(sameImage(a, nullptr));
    for (OpImage* image : {a, b, grey})
        h::deleteImage(image);
}

TEST_F(ControlTest, VideoFormatsAreKnownByName)
{
    struct Case {
        const char* name;
        int width, frameHeight, rateNum, rateDen;
        bool topFieldFirst;
        int16_t aspect;
    };
    const Case cases[] = {
        {"pal", 720, 576, 25, 1, false, 938},
        {"pal169", 720, 576, 25, 1, false, 703},
        {"1080i50", 1920, 1080, 25, 1, true, 1000},
        {"1080i5994", 1920, 1080, 30000, 1001, true, 1000},
    };
    EXPECT_EQ(4u, h::videoFormats().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const h::VideoFormat* f = h::findVideoFormat(c.name);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(c.name, f->name);
        EXPECT_EQ(c.width, f->width);
        EXPECT_EQ(c.frameHeight, f->frameHeight);
        EXPECT_EQ(c.rateNum, f->rateNum);
        EXPECT_EQ(c.rateDen, f->rateDen);
        EXPECT_EQ(c.topFieldFirst, f->topFieldFirst);
        EXPECT_EQ(c.aspect, f->aspect);
    }
    EXPECT_EQ(nullptr, h::findVideoFormat("ntsc"));

    h::useVideoFormat(*h::findVideoFormat("1080i5994"));
    EXPECT_EQ(1920, h::fieldWidth());
    EXPECT_EQ(540, h::fieldHeight());
    EXPECT_EQ(1000, h::fieldAspect());
    h::useVideoFormat(*h::findVideoFormat("pal169"));
    OpImage* probe = opAllocImage(0, 0, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, probe);
    EXPECT_EQ(720, probe->width);
    EXPECT_EQ(288, probe->height);
    EXPECT_EQ(703, probe->aspect);
    opFreeImage(probe);
}

TEST_F(ControlTest, ResetHostKeepsHandlesAndMisusesButClearsTheRest)
{
    h::setFieldGeometry(1920, 540, 1000);
    h::setRowPadding(16);
    h::failCall("opAllocImage");
    h::setAbort(true);
    h::setFieldSource(0, h::makeFieldSource([](uint32_t) { return h::newImage(1, 1, 1); }));
    loggerMessage(4, 1, "s", 0, " ");
    OpImage* kept = h::newImage(1, 1, 1);
    h::reportMisuse("test: noted");
    h::resetHost();

    EXPECT_EQ(720, h::fieldWidth());
    EXPECT_EQ(288, h::fieldHeight());
    EXPECT_EQ(938, h::fieldAspect());
    EXPECT_FALSE(h::abortRequested());
    // Checked before the service calls below, which would add records of their own.
    EXPECT_TRUE(h::calls().empty());
    EXPECT_EQ(nullptr, opGetField(0, 0));
    // This one allocation shows two things: it is not null, so the armed fault is gone, and its
    // rows are 5 * 4 = 20 bytes, so the padding of 16 is gone.
    OpImage* image = opAllocImage(5, 1, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(20, image->modulo);
    opFreeImage(image);
    EXPECT_TRUE(h::isLiveHandle("image", kept));
    EXPECT_EQ(std::vector<std::string>{"test: noted"}, h::misuses());
    // Handles and misuses outlive the reset, so the test must remove both itself or fail its
    // closing check.
    h::deleteImage(kept);
    h::clearMisuses();
    h::setLogSink(h::LogSink::Capture);
    EXPECT_TRUE(h::logRecords().empty());
}

// One reset for the whole host: the media pool and the dialog toolkit come back fresh with the
// rest, so an embedder does not need to know which subsystems keep state.
TEST_F(ControlTest, ResetHostAlsoResetsThePoolAndTheToolkit)
{
    const std::filesystem::path pool = h::defaultPoolRoot();
    ASSERT_FALSE(pool.empty());
    const std::filesystem::path mask = pool / "imagepool/alpha/sys/box.png";
    // Points the root at a subfolder so that finding the default root again proves the reset.
    ASSERT_TRUE(h::setPoolRoot(pool / "imagepool"));
    ASSERT_TRUE(h::mountFile("/mounted.png", mask));
    h::addMemoryStill("/memory.png", h::newImage(2, 2, OP_TYPE_PIXEL32));
    const TxPrefs memory = h::makePrefs("/memory.png").value();
    // Proves that the still can be found before the reset; otherwise the null after it would say
    // nothing.
    OpImage* still = txGetOpImage(&memory, OP_TYPE_PIXEL32, 0);
    ASSERT_NE(nullptr, still);
    h::deleteImage(still);
    ASSERT_EQ(mask, h::resolvePoolFile("/mounted.png").value_or(""));
    h::ToolkitMetrics wide;
    wide.charWidth = 11;
    h::setMetrics(wide);
    h::setFrontEnd(h::FrontEnd::Terminal);
    h::scriptStep(h::pressOk());
    h::scriptChooser({h::ChooserAnswer::Kind::Cancel, {}});

    h::resetHost();
    h::setLogSink(h::LogSink::Capture);

    EXPECT_EQ(pool, h::poolRoot());
    // Passes for an unresolved path as well as for another file; only the old mount target is
    // ruled out.
    EXPECT_NE(mask, h::resolvePoolFile("/mounted.png").value_or(""));
    EXPECT_EQ(nullptr, txGetOpImage(&memory, OP_TYPE_PIXEL32, 0));
    EXPECT_EQ(h::ToolkitMetrics{}.charWidth, h::metrics().charWidth);
    EXPECT_EQ(h::FrontEnd::Scripted, h::frontEnd());
    EXPECT_EQ(0u, h::pendingScriptSteps());
    EXPECT_EQ(0u, h::pendingChooserAnswers());
    h::clearLogs();
}

}  // namespace
}  // namespace orvane::test
