// The writer behind --out null.
#include "orvane/output_internal.hpp"

namespace orvane::cli::output {

namespace {

// Discards every frame: rendering alone, for timing.
class NullWriter final : public FrameWriter {
public:
    void write(const Frame&) override {}
    bool readsPixels() const override { return false; }
    void commit() override {}
    void discard() override {}
};

}  // namespace

std::unique_ptr<FrameWriter> openNullWriter()
{
    return std::make_unique<NullWriter>();
}

}  // namespace orvane::cli::output
