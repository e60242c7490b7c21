// ThreadSanitizer check of the overlay: the parallel row loop composited many times while
// another thread keeps changing the abort flag that every worker polls. Built from the
// operator's own overlay and colour sources and the reference host's abort poll, with clang,
// LLVM's OpenMP runtime and its TSan tool (see run-overlay-tsan). Exit 0: no race reported and
// every run equal to the one-thread reference; 1: a wrong result; TSan's own exit code for a
// race.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <omp.h>

#include "colour/colour.hpp"
#include "tests/support/test_seed.hpp"
#ifndef OVERLAY_TSAN_RACY_ABORT
#include "orvanehost/control.hpp"
#endif

namespace {

#ifdef OVERLAY_TSAN_RACY_ABORT
// The self-check: an abort poll with an unsynchronised counter and flag, which TSan must report.
int polls = 0;
int abortFlag = 0;
#endif

struct Image {
    OpImage record{};
    std::vector<uint8_t> memory;
};

Image makeImage(int width, int height, int padding, std::mt19937& rng, bool animation)
{
    Image image;
    const int stride = 4 * width + padding;
    image.memory.resize(static_cast<size_t>(stride) * static_cast<size_t>(height));
    for (auto& b : image.memory) b = static_cast<uint8_t>(rng());
    if (animation) {
        // A third of the pixels transparent, the rest of any coverage.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (rng() % 3 == 0) image.memory[static_cast<size_t>(y) * stride + 4 * x] = 0;
    }
    image.record.data = image.memory.data();
    image.record.width = static_cast<int16_t>(width);
    image.record.height = static_cast<int16_t>(height);
    image.record.type = OP_TYPE_PIXEL32;
    image.record.modulo = stride;
    image.record.bytesPerRow = static_cast<int16_t>(stride);
    return image;
}

}  // namespace

#ifdef OVERLAY_TSAN_RACY_ABORT
extern "C" int32_t opChkAbort(void)
{
    ++polls;
    return abortFlag;
}
void setAbortFlag(bool on) { abortFlag = on ? 1 : 0; }
uint64_t pollCount() { return static_cast<uint64_t>(polls); }
#else
// The reference host's own abort poll (host/core/abort.cpp, built into this program).
void setAbortFlag(bool on) { orvane::host::setAbort(on); }
uint64_t pollCount() { return orvane::host::abortPolls(); }
#endif

int main()
{
    constexpr int kWidth = 301, kHeight = 97, kRuns = 6;
    // The images' bytes: from ORVANE_TEST_SEED when it is set, otherwise from a fixed seed.
    uint32_t seed = 20261231;
    if (const char* text = std::getenv(orvane::test::kSeedVariable)) {
        const std::optional<uint32_t> requested = orvane::test::parseSeed(text);
        if (!requested) {
            std::fprintf(stderr, "%s=\"%s\" is not a seed: expected a decimal number from 0 to 4294967295\n",
                         orvane::test::kSeedVariable, text);
            return 1;
        }
        seed = *requested;
    }
    std::printf("seed %u (replay with %s=%u)\n", seed, orvane::test::kSeedVariable, seed);
    std::mt19937 rng(seed);
    const Image anim = makeImage(kWidth, kHeight, 12, rng, true);
    const Image base = makeImage(kWidth, kHeight, 4, rng, false);

    // The reference: the plain row kernel, one row after the other.
    Image expected = base;
    expected.record.data = expected.memory.data();
    for (int y = 0; y < kHeight; ++y)
        halcyone::overlayRowReference(
            static_cast<const uint8_t*>(anim.record.data) + static_cast<ptrdiff_t>(y) * anim.record.modulo,
            expected.memory.data() + static_cast<ptrdiff_t>(y) * expected.record.modulo, kWidth);

    std::atomic<bool> done{false};
    std::thread toggler([&] {
        int value = 0;
        while (!done.load()) {
            value ^= 1;
            setAbortFlag(value != 0);
            std::this_thread::yield();
        }
    });

    omp_set_num_threads(8);
    int wrong = 0;
    for (int run = 0; run < kRuns; ++run) {
        Image work = base;
        work.record.data = work.memory.data();
        halcyone::overlayRows(&anim.record, &work.record, run % 2 == 0);
        if (work.memory != expected.memory) {
            std::fprintf(stderr, "overlay run %d differs from the one-thread reference\n", run);
            ++wrong;
        }
    }
    done.store(true);
    toggler.join();

    const uint64_t polls = pollCount();
    if (polls != static_cast<uint64_t>(kRuns * kHeight)) {
        std::fprintf(stderr, "expected %d abort polls, counted %llu\n", kRuns * kHeight,
                     static_cast<unsigned long long>(polls));
        ++wrong;
    }
    if (wrong != 0) return 1;
    std::printf("overlay: %d runs of %dx%d on 8 threads, results equal, %llu polls\n", kRuns,
                kWidth, kHeight, static_cast<unsigned long long>(polls));
    return 0;
}
