// Writing beside the render: a writer that hands the frames to another on a thread of its own.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "orvane/exit_codes.hpp"
#include "orvane/frame.hpp"
#include "orvane/frame_queue.hpp"
#include "orvane/output.hpp"

namespace orvane::cli {

namespace {

// Hands the frames to another writer on a thread of its own, so that encoding runs beside the
// render: write() copies the frame into a short queue (it waits while the queue is full: three
// frames, fewer where three would pass kQueueBytes, one at 2160 lines) and returns. The first
// failure of the writer behind is thrown by the next write() or by commit(); frames queued
// after it are dropped. commit() writes what is queued, then commits; finish()
// has the thread finish the writer behind after the queue (flushing an encoder beside the
// caller's next work) and returns; discard() drops the queue and discards.
class BackgroundWriter final : public FrameWriter {
public:
    explicit BackgroundWriter(std::unique_ptr<FrameWriter> inner)
        : inner_(std::move(inner)),
          queue_(kQueued, kQueueBytes, [this](uint32_t, const Frame& frame) { inner_->write(frame); })
    {
    }
    // queue_ goes first, its thread stopped with the queue dropped; inner_ next: without a
    // commit it removes what it wrote.
    ~BackgroundWriter() override = default;

    void write(const Frame& frame) override { queue(frame, nullptr); }
    // The frame's pixels go into the queue as they are; the frame gets a spare buffer back.
    void writeTaking(Frame& frame) override { queue(frame, &frame); }

    void finish() override
    {
        queue_.endAfterQueue([this] { inner_->finish(); });
    }

    void commit() override
    {
        queue_.stop(false);
        throwFailure();
        inner_->commit();
    }

    void discard() override
    {
        queue_.stop(true);
        inner_->discard();
    }

    // Waits for the thread (the queue written, the writer behind finished), then hands on.
    bool addFile(const std::string& path, const std::vector<uint8_t>& bytes) override
    {
        queue_.stop(false);
        throwFailure();
        return inner_->addFile(path, bytes);
    }

private:
    static constexpr size_t kQueued = 3;
    static constexpr uint64_t kQueueBytes = uint64_t{48} << 20;

    void queue(const Frame& frame, Frame* taken)
    {
        if (!queue_.add(0, frame, taken)) {
            throwFailure();
        }
    }

    // The failure of a call to the writer behind, if any, as an output error.
    void throwFailure()
    {
        std::exception_ptr failure = queue_.failure();
        if (!failure) {
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const CliError&) {
            throw;
        } catch (const std::exception& e) {
            throw CliError(kExitOutput, e.what());
        }
    }

    std::unique_ptr<FrameWriter> inner_;
    FrameQueue queue_;
};

}  // namespace

std::unique_ptr<FrameWriter> writeInBackground(std::unique_ptr<FrameWriter> inner)
{
    return std::make_unique<BackgroundWriter>(std::move(inner));
}

}  // namespace orvane::cli
