// Self-check of the ThreadSanitizer build, compiled only there: a frame counted on the
// background writer's thread and read on the caller's with nothing ordering the two must be
// reported. The test is disabled; the tsan tests run it and require the report, which shows
// that the writer's thread is seen and that a report fails the run.
#ifdef ORVANE_THREAD_SANITIZER
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "orvane/output.hpp"

namespace orvane::test {
namespace {

// Counts the frames it is handed, with no synchronisation of its own.
class UnsynchronisedCounter final : public cli::FrameWriter {
public:
    explicit UnsynchronisedCounter(volatile int& count) : count_(count) {}
    void write(const cli::Frame&) override { count_ = count_ + 1; }
    void commit() override {}
    void discard() override {}

private:
    volatile int& count_;
};

TEST(TsanSelfCheck, DISABLED_FrameCountedOnTheWriterThreadAndReadUnsynchronised)
{
    volatile int count = 0;
    auto writer = cli::writeInBackground(std::make_unique<UnsynchronisedCounter>(count));
    writer->write(cli::Frame(8, 2));
    // Polls the counter the writer's thread increments: the race TSan must report.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(1, count);
    writer->commit();
}

}  // namespace
}  // namespace orvane::test
#endif
