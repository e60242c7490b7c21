// The writer that encodes on its own thread: every frame reaches the writer behind it in
// order and unchanged before the commit; a failure of that writer comes back as the error of a
// later call and nothing is committed; a discard drops what is queued.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/exit_codes.hpp"
#include "orvane/output.hpp"

namespace orvane::test {
namespace {

using cli::CliError;
using cli::Frame;

// What the writer behind saw, kept by the test after the writer is gone.
struct Journal {
    std::vector<std::vector<uint8_t>> frames;
    int commits = 0;
    int discards = 0;
};

// Records the frames; fails at frame `failAt` (counted from 0) if set.
class RecordingWriter final : public cli::FrameWriter {
public:
    RecordingWriter(Journal& journal, std::optional<size_t> failAt) : journal_(journal), failAt_(failAt) {}
    void write(const Frame& frame) override
    {
        if (failAt_ && journal_.frames.size() == *failAt_) {
            throw CliError(cli::kExitOutput, "cannot write test.mkv: disk full");
        }
        journal_.frames.push_back(frame.pixels);
    }
    void commit() override { ++journal_.commits; }
    void discard() override { ++journal_.discards; }

private:
    Journal& journal_;
    std::optional<size_t> failAt_;
};

Frame frameNumber(int n)
{
    Frame frame(8, 2);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        frame.pixels[i] = static_cast<uint8_t>(n * 31 + static_cast<int>(i));
    }
    return frame;
}

TEST(BackgroundWriterTest, EveryFrameArrivesInOrderBeforeTheCommit)
{
    Journal journal;
    {
        auto writer = cli::writeInBackground(std::make_unique<RecordingWriter>(journal, std::nullopt));
        Frame frame = frameNumber(0);
        for (int n = 0; n < 20; ++n) {
            frame = frameNumber(n);
            writer->write(frame);
            frame.pixels.assign(frame.pixels.size(), 0xEE);  // the queued copy is the writer's own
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

}  // namespace
}  // namespace orvane::test
