// The writer that encodes on its own thread: every frame reaches the writer behind it in
// order and unchanged before the commit; a failure of that writer comes back as the error of a
// later call and nothing is committed; a discard drops what is queued; finish() hands the
// flush to the thread and returns. A video file finished early appears only at the commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvanehost/control.hpp"

#include "cli_support.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/output.hpp"

namespace orvane::test {
namespace {

using cli::CliError;
using cli::Frame;

// What the writer behind saw, kept by the test after the writer is gone.
struct Journal {
    std::vector<std::vector<uint8_t>> frames;
    int finishes = 0;
    size_t framesAtFinish = 0;
    int commits = 0;
    int finishesAtCommit = 0;
    int discards = 0;
};

// Records the frames; fails at frame `failAt` (counted from 0) if set. finish() waits for
// `release` when given one, and fails when `finishFails`.
class RecordingWriter final : public cli::FrameWriter {
public:
    RecordingWriter(Journal& journal, std::optional<size_t> failAt, std::shared_future<void> release = {},
                    bool finishFails = false)
        : journal_(journal), failAt_(failAt), release_(std::move(release)), finishFails_(finishFails)
    {
    }
    void write(const Frame& frame) override
    {
        if (failAt_ && journal_.frames.size() == *failAt_) {
            throw CliError(cli::kExitOutput, "cannot write test.mkv: disk full");
        }
        journal_.frames.push_back(frame.pixels);
    }
    void finish() override
    {
        if (release_.valid()) {
            release_.wait();
        }
        ++journal_.finishes;
        journal_.framesAtFinish = journal_.frames.size();
        if (finishFails_) {
            throw CliError(cli::kExitOutput, "cannot write test.mkv: cannot finish: disk full");
        }
    }
    void commit() override
    {
        ++journal_.commits;
        journal_.finishesAtCommit = journal_.finishes;
    }
    void discard() override { ++journal_.discards; }

private:
    Journal& journal_;
    std::optional<size_t> failAt_;
    std::shared_future<void> release_;
    bool finishFails_;
};

Frame frameNumber(int n)
{
    Frame frame(8, 2);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        frame.pixels[i] = static_cast<uint8_t>(n * 31 + static_cast<int>(i));
    }
    return frame;
}

// The queues of frames beside the render (the writer's, the sheet's) hold what fits in their
// budget: three 1080-line frames in 48 MB, one 2160-line frame, never none.
TEST(BackgroundWriterTest, QueuesHoldTheFramesThatFitTheirBudget)
{
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    constexpr size_t k1080 = size_t{4} * 1920 * 1080;
    constexpr size_t k2160 = size_t{4} * 3840 * 2160;
    struct Case {
        uint64_t budget;
        size_t frameBytes;
        size_t most;
        size_t expected;
    };
    const Case cases[] = {
        {48 * kMiB, k1080, 3, 3},         // the writer at 1080 lines: its three frames
        {48 * kMiB, k2160, 3, 1},         // at 2160 lines: one
        {32 * kMiB, k1080, 2, 2},         // the sheet at 1080 lines
        {32 * kMiB, k2160, 2, 1},         // a frame larger than the budget still gets a place
        {64 * kMiB, size_t{4} * 720 * 576, 3, 3},
        {64 * kMiB, 0, 3, 3},             // no pixels: the count alone bounds it
        {64 * kMiB, k1080, 0, 1},         // a queue of none would never move
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, cli::framesWithin(c.budget, c.frameBytes, c.most))
            << c.budget << " bytes, frames of " << c.frameBytes << ", at most " << c.most;
    }
}

// Copied (write) or taken over (writeTaking, the frame handed back a buffer of its size), every
// frame arrives as it was given, whatever the caller writes into its frame afterwards.
TEST(BackgroundWriterTest, EveryFrameArrivesInOrderBeforeTheCommit)
{
    for (const bool taking : {false, true}) {
        SCOPED_TRACE(taking ? "writeTaking" : "write");
        Journal journal;
        {
            auto writer = cli::writeInBackground(std::make_unique<RecordingWriter>(journal, std::nullopt));
            Frame frame = frameNumber(0);
            for (int n = 0; n < 20; ++n) {
                const Frame given = frameNumber(n);
                std::copy(given.pixels.begin(), given.pixels.end(), frame.pixels.begin());
                if (taking) {
                    writer->writeTaking(frame);
                } else {
                    writer->write(frame);
                }
                ASSERT_EQ(given.pixels.size(), frame.pixels.size());
                frame.pixels.assign(frame.pixels.size(), 0xEE);  // the queued frame is the writer's own
            }
            writer->commit();
            EXPECT_EQ(20u, journal.frames.size());
            EXPECT_EQ(1, journal.commits);
        }
        ASSERT_EQ(20u, journal.frames.size());
        for (int n = 0; n < 20; ++n) {
            EXPECT_EQ(frameNumber(n).pixels, journal.frames[static_cast<size_t>(n)]) << "frame " << n;
        }
        EXPECT_EQ(0, journal.discards);
    }
}

TEST(BackgroundWriterTest, AFailureIsThrownLaterAndNothingIsCommitted)
{
    struct Case {
        const char* name;
        size_t failAt;
        int written;  // frames handed over before the commit
    };
    const Case cases[] = {
        {"first frame", 0, 6},
        {"in the middle", 3, 12},
        {"last frame", 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        auto writer = cli::writeInBackground(std::make_unique<RecordingWriter>(journal, c.failAt));
        std::optional<std::string> error;
        try {
            for (int n = 0; n < c.written; ++n) {
                writer->write(frameNumber(n));
            }
            writer->commit();
        } catch (const CliError& e) {
            EXPECT_EQ(cli::kExitOutput, e.code());
            error = e.what();
        }
        ASSERT_TRUE(error.has_value()) << "the failure was swallowed";
        EXPECT_EQ("cannot write test.mkv: disk full", *error);
        EXPECT_EQ(0, journal.commits);
        EXPECT_EQ(c.failAt, journal.frames.size()) << "nothing written after the failure";
        writer->discard();
        EXPECT_EQ(1, journal.discards);
    }
}

TEST(BackgroundWriterTest, DiscardDropsTheQueueAndNeverCommits)
{
    Journal journal;
    auto writer = cli::writeInBackground(std::make_unique<RecordingWriter>(journal, std::nullopt));
    for (int n = 0; n < 10; ++n) {
        writer->write(frameNumber(n));
    }
    writer->discard();
    EXPECT_EQ(1, journal.discards);
    EXPECT_EQ(0, journal.commits);
    EXPECT_LE(journal.frames.size(), 10u);
    writer.reset();  // no commit on the way out either
    EXPECT_EQ(0, journal.commits);
}

TEST(BackgroundWriterTest, FinishRunsOnTheThreadAfterTheQueueAndCommitWaitsForIt)
{
    Journal journal;
    std::promise<void> release;
    auto writer = cli::writeInBackground(
        std::make_unique<RecordingWriter>(journal, std::nullopt, release.get_future().share()));
    for (int n = 0; n < 8; ++n) {
        writer->write(frameNumber(n));
    }
    // The writer behind cannot finish before the release: a finish() that waited for it would
    // never return.
    writer->finish();
    release.set_value();
    writer->commit();
    EXPECT_EQ(1, journal.finishes);
    EXPECT_EQ(8u, journal.framesAtFinish) << "finished before every queued frame was written";
    EXPECT_EQ(1, journal.commits);
    EXPECT_EQ(1, journal.finishesAtCommit) << "committed before the finish was done";
    EXPECT_EQ(0, journal.discards);
}

TEST(BackgroundWriterTest, AFailedFinishIsThrownByTheCommitAndNothingIsCommitted)
{
    Journal journal;
    auto writer = cli::writeInBackground(std::make_unique<RecordingWriter>(journal, std::nullopt, std::shared_future<void>{}, true));
    writer->write(frameNumber(0));
    writer->finish();
    std::optional<std::string> error;
    try {
        writer->commit();
    } catch (const CliError& e) {
        EXPECT_EQ(cli::kExitOutput, e.code());
        error = e.what();
    }
    ASSERT_TRUE(error.has_value()) << "the failure was swallowed";
    EXPECT_EQ("cannot write test.mkv: cannot finish: disk full", *error);
    EXPECT_EQ(0, journal.commits);
}

// A real video file (H.264 in MP4: the same frames give the same bytes): finished on the
// writer's thread it is complete under its temporary name only; the commit moves it into place,
// and it holds the same bytes as one committed at once.
TEST(BackgroundWriterTest, AFinishedVideoFileAppearsOnlyAtTheCommit)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orvane-finish-" + std::to_string(testProcessId()));
    std::filesystem::create_directories(folder);
    const host::VideoFormat* format = host::findVideoFormat("pal");
    ASSERT_NE(nullptr, format);
    auto writeClip = [&](const std::string& name, bool finishFirst) {
        const std::string path = (folder / name).string();
        auto writer = cli::openFrameWriter(path, cli::OutputKind::Mp4, *format, 64, 32);
        for (int n = 0; n < 5; ++n) {
            Frame frame(64, 32);
            for (size_t i = 0; i < frame.pixels.size(); ++i) {
                frame.pixels[i] = static_cast<uint8_t>(n * 17 + static_cast<int>(i % 251));
            }
            writer->write(frame);
        }
        if (finishFirst) {
            writer->finish();
            writer->finish();  // a second call changes nothing
            EXPECT_FALSE(std::filesystem::exists(path)) << "on the final name before the commit";
        }
        writer->commit();
        EXPECT_TRUE(std::filesystem::exists(path));
        // Nothing else in the folder: the temporary file was renamed, not copied.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_FALSE(cli::temporaryNameOwner(entry.path().filename().string()).has_value())
                << entry.path() << ": the temporary file stayed";
        }
        return path;
    };
    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string finished = writeClip("finished.mp4", true);
    const std::string direct = writeClip("direct.mp4", false);
    const std::vector<char> finishedBytes = bytesOf(finished);
    EXPECT_FALSE(finishedBytes.empty());
    EXPECT_EQ(bytesOf(direct), finishedBytes);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace orvane::test
