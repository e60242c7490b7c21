// Crossfade: the weight per field, the byte mix, the fast row kernel against the plain one, and
// the whole field through the host's fields.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "halcyone/kernels.hpp"
#include "kernel_check.hpp"
#include "support/operator_fixture.hpp"
#include "support/test_seed.hpp"

namespace {

using namespace orvane;
using orvane::test::pixel;

// Pins the weight as 256 / duration × position worked in doubles and cut down to an integer.
// Position 49 of 50 gives 5.12 × 49 = 250.88, so 250, and position 2 of 3 gives 170.67, so 170.
TEST(CrossfadeWeightTest, FollowsTheDoublePrecisionFormula)
{
    struct Case {
        uint32_t duration, position;
        int weight;
    };
    // The last row takes the largest duration a uint32_t holds, one step before its end: the
    // quotient is just under 256 and must still come out as 255. Integer arithmetic in 32 bits
    // would overflow on 256 × position here. The row for 256 steps has a ratio of exactly 1, so
    // weight and position coincide.
    const Case cases[] = {
        {50, 0, 0},   {50, 1, 5},     {50, 25, 128},  {50, 49, 250},
        {98, 49, 127},  // 256/98 × 49 is 127.99999999999999 in double precision
        {1, 0, 0},    {256, 255, 255}, {3, 2, 170},   {0xFFFFFFFFu, 0xFFFFFFFEu, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration << " position " << c.position);
        EXPECT_EQ(c.weight, halcyone::crossfadeWeight(c.duration, c.position));
    }
}

TEST(CrossfadeWeightTest, OutsideTheTransitionCountsAsComplete)
{
    // Never wraps back to the outgoing clip, and duration 0 never divides by zero.
    EXPECT_EQ(255, halcyone::crossfadeWeight(0, 0));
    // With duration 0 the position carries no meaning, so a non-zero one must give the same
    // complete weight as position 0.
    EXPECT_EQ(255, halcyone::crossfadeWeight(0, 7));
    // The first position past the transition. The plain formula would give 5.12 × 50 = 256, which
    // as a byte is 0 and would show the outgoing clip again, so the result is held at 255.
    EXPECT_EQ(255, halcyone::crossfadeWeight(50, 50));
    EXPECT_EQ(255, halcyone::crossfadeWeight(50, 0xFFFFFFFFu));
}

// Hand-worked mixes that both kernels must reproduce. The result replaces the incoming row b in
// place; byte 0 of a pixel is the alpha and bytes 1 to 3 are the colours.
TEST(CrossfadeRowTest, MixesColourBytesAndKeepsIncomingAlpha)
{
    struct Case {
        uint8_t a, b, weight, expected;
    };
    // Each expected value is a + floor((b - a) × weight / 256). For 101 and 100 at 128 the step is
    // -0.5, which floors to -1 and gives 100; rounding toward zero would leave 101. Weight 255
    // does not quite reach a brighter incoming byte: 0 to 255 steps by 254.004 and stops at 254.
    // Equal bytes stay put at any weight.
    const Case cases[] = {
        {200, 100, 128, 150}, {100, 201, 128, 150}, {101, 100, 128, 100},
        {255, 0, 255, 0},     {0, 255, 255, 254},   {77, 77, 200, 77},
        {10, 250, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a " << int{c.a} << " b " << int{c.b} << " weight "
                                        << int{c.weight});
        for (bool fast : {false, true}) {
            SCOPED_TRACE(fast ? "fast" : "reference");
            // Five pixels so the fast kernel runs both its wide and its tail path.
            std::vector<uint8_t> a(20), b(20);
            for (int x = 0; x < 5; ++x) {
                // The outgoing alpha is a constant 9 while the incoming one counts up from 40, so
                // an alpha that was mixed, copied from the outgoing row or taken from a
                // neighbouring pixel shows up in the check below.
                const uint8_t ai[4] = {9, c.a, c.a, c.a};
                const uint8_t bi[4] = {uint8_t(40 + x), c.b, c.b, c.b};
                std::memcpy(&a[4 * x], ai, 4);
                std::memcpy(&b[4 * x], bi, 4);
            }
            if (fast) {
                halcyone::crossfadeRowFast(a.data(), b.data(), 5, c.weight);
            } else {
                halcyone::crossfadeRowReference(a.data(), b.data(), 5, c.weight);
            }
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(40 + x, b[4 * x]);
                // The three colour channels hold the same inputs, so a kernel that treats one
                // channel differently fails on that channel alone.
                for (int k = 1; k < 4; ++k) {
                    EXPECT_EQ(c.expected, b[4 * x + k]);
                }
            }
        }
    }
}

// Both kernels start from identical copies of one random incoming buffer, since each overwrites
// its incoming row. Comparing the buffers whole then catches wrong pixels as well as writes before
// or after the row.
TEST(CrossfadeRowTest, FastKernelMatchesReferenceOnEveryPath)
{
    // Random rows of every width on every path, aligned and a pixel off, at weights from the
    // ends and between: the whole incoming buffer (guards included) as the reference leaves
    // it, the outgoing row untouched.
    const uint32_t seed = test::testSeed();
    SCOPED_TRACE(test::replayHint(seed));
    std::mt19937 rng(seed);
    for (halcyone::SimdPath path : test::simdPaths()) {
        // The path is forced for this pass only; the destructor puts the best path back, also when
        // a failed ASSERT leaves the test early.
        const test::ForcedPath forced(path);
        for (int width : test::kernelWidths()) {
            for (size_t offset : test::kOffsets) {
                // Picks 0, 1, 255 or a random byte with about equal chance, so the extreme weights
                // come up often instead of once in 256 draws. Both draws come from the seeded
                // generator, which keeps a run repeatable from its seed.
                const uint8_t weight = std::array<uint8_t, 4>{0, 1, 255, uint8_t(rng())}[rng() % 4];
                SCOPED_TRACE(testing::Message() << halcyone::simdPathName(path) << " width " << width
                                                << " offset " << offset << " weight " << int{weight});
                const size_t bytes = size_t{4} * size_t(width);
                const test::GuardedBuffer a(bytes, offset, rng);
                test::GuardedBuffer reference(bytes, offset, rng);
                // Copied before either kernel runs; a copy taken after the reference call would
                // already hold the mixed row and hide differences.
                test::GuardedBuffer fast(reference);
                // A snapshot of the outgoing buffer with its guards, compared after both kernels
                // have run to show that neither wrote to its source.
                const test::GuardedBuffer aBefore(a);
                halcyone::crossfadeRowReference(a.data(), reference.data(), width, weight);
                halcyone::crossfadeRowFast(a.data(), fast.data(), width, weight);
                ASSERT_TRUE(reference == fast) << reference.firstDifference(fast);
                ASSERT_TRUE(aBefore == a) << aBefore.firstDifference(a);
            }
        }
    }
}

// Exhaustive where the random rows only sample: 256 × 256 byte pairs fit one row of 65536 pixels,
// and the row is mixed again for each of the 256 weights on each path.
TEST(CrossfadeRowTest, FastKernelMatchesReferenceForEveryWeightAndBytePair)
{
    // Every (outgoing, incoming) byte pair in channels 1 and 2 of one 65536-pixel row, the pair
    // reversed in channel 2, at every weight: the fast mix equals the reference's everywhere.
    constexpr int kWidth = 65536;
    std::vector<uint8_t> a(4 * size_t{kWidth});
    std::vector<uint8_t> b(4 * size_t{kWidth});
    for (int i = 0; i < kWidth; ++i) {
        // The low and high byte of the pixel index form the pair. Pixel 0x1234 has lo 0x34 and hi
        // 0x12, so channel 1 mixes 0x34 toward 0x12 and channel 2 mixes 0x12 toward 0x34, covering
        // rising and falling differences side by side.
        const auto lo = static_cast<uint8_t>(i & 0xFF);
        const auto hi = static_cast<uint8_t>(i >> 8);
        // Channel 3 carries a third, unrelated pair, for pixel 0x1234 0x26 toward 0xCB, so a
        // kernel that swaps or smears channels does not get the right answer by coincidence. Byte
        // 0 differs between the rows wherever lo and hi differ, which exposes an alpha taken from
        // the wrong side.
        const uint8_t pa[4] = {hi, lo, hi, static_cast<uint8_t>(lo ^ hi)};
        const uint8_t pb[4] = {lo, hi, lo, static_cast<uint8_t>(255 - lo)};
        std::memcpy(&a[4 * size_t(i)], pa, 4);
        std::memcpy(&b[4 * size_t(i)], pb, 4);
    }
    const std::vector<halcyone::SimdPath> paths = test::simdPaths();
    for (int weight = 0; weight < 256; ++weight) {
        // The kernels write into their second row, so each run needs a fresh copy of b. One
        // reference result per weight then serves all the paths.
        std::vector<uint8_t> reference(b);
        halcyone::crossfadeRowReference(a.data(), reference.data(), kWidth, uint8_t(weight));
        for (halcyone::SimdPath path : paths) {
            const test::ForcedPath forced(path);
            std::vector<uint8_t> fast(b);
            halcyone::crossfadeRowFast(a.data(), fast.data(), kWidth, uint8_t(weight));
            // Both vectors have the same length, so reaching the end of the reference means full
            // equality; otherwise the iterator gives the byte offset of the first difference for
            // the message.
            const auto diff = std::mismatch(reference.begin(), reference.end(), fast.begin());
            ASSERT_TRUE(diff.first == reference.end())
                << halcyone::simdPathName(path) << " weight " << weight << " byte "
                << (diff.first - reference.begin());
        }
    }
}

TEST(CrossfadeRowsTest, PaddedFieldsMatchTheReferenceAtOneAndManyThreads)
{
    // Whole fields through the row walk, padding bytes between rows and guards around both
    // fields compared too. The fields are large enough to be split among several threads.
    const uint32_t seed = test::testSeed();
    SCOPED_TRACE(test::replayHint(seed));
    std::mt19937 rng(seed);
    struct Case {
        int width, height, padding;
    };
    // The OpenMP thread count outlives this test, so the value found here is put back at the end.
    // At least 4 threads are requested even where the default is lower, so that the threaded case
    // differs from the single-threaded one.
    const int saved = omp_get_max_threads();
    const int many = std::max(saved, 4);
    for (const Case c : {Case{1920, 300, 0}, Case{720, 800, 12}, Case{67, 5, 4}, Case{1, 3, 0}}) {
        // The stride is in bytes: 720 pixels with 12 bytes of padding give 4 × 720 + 12 = 2892.
        // The buffer spans stride × height, so the padding after the last row belongs to the
        // compared contents too.
        const int stride = 4 * c.width + c.padding;
        const size_t bytes = size_t(stride) * size_t(c.height);
        const uint8_t weight = uint8_t(rng());
        // The outgoing field begins 4 bytes past a 64-byte boundary and the incoming one exactly
        // on it, so the two rows have different alignments during the walk.
        const test::GuardedBuffer a(bytes, 4, rng);
        const test::GuardedBuffer b(bytes, 0, rng);
        test::GuardedBuffer reference(b);
        // The walk is given the copy, and the original stays aside to show afterwards that the
        // outgoing field did not change.
        test::GuardedBuffer aCopy(a);
        OpImage ai = test::imageOver(aCopy, c.width, c.height, OP_TYPE_PIXEL32, stride);
        OpImage ri = test::imageOver(reference, c.width, c.height, OP_TYPE_PIXEL32, stride);
        omp_set_num_threads(1);
        // The trailing false selects the plain kernel. With one thread it yields the expected
        // field that each path and thread count is compared with; the calls below omit the
        // argument.
        halcyone::crossfadeRows(&ai, &ri, c.width, c.height, weight, false);
        for (halcyone::SimdPath path : test::simdPaths()) {
            const test::ForcedPath forced(path);
            for (int threads : {1, many}) {
                SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " padding "
                                                << c.padding << " " << halcyone::simdPathName(path)
                                                << " threads " << threads);
                test::GuardedBuffer fast(b);
                OpImage fi = test::imageOver(fast, c.width, c.height, OP_TYPE_PIXEL32, stride);
                omp_set_num_threads(threads);
                halcyone::crossfadeRows(&ai, &fi, c.width, c.height, weight);
                // These checks do not stop the test on failure. A fatal one would return before
                // the thread count is restored and leave later tests with the count set here.
                EXPECT_TRUE(reference == fast) << reference.firstDifference(fast);
                EXPECT_TRUE(a == aCopy) << a.firstDifference(aCopy);
            }
        }
    }
    omp_set_num_threads(saved);
}

// Supplies two computable input fields and a separate plain version of the mix, so results that
// went through the host's images can be checked pixel by pixel without calling a row kernel.
class CrossfadeFieldTest : public test::OperatorHostTest {
protected:
    // Outgoing and incoming fields with distinct colour bytes per pixel.
    static uint32_t outgoing(int x, int y) { return pixel(16 + x * 7 + y, 200 - x, 40 + y * 3, 11); }
    static uint32_t incoming(int x, int y) { return pixel(235 - x - y, 30 + x * 5, 240 - y, 99); }

    // Works out one output pixel independently of the kernels: the low byte comes from the
    // incoming pixel unchanged, and the other three are mixed with the given weight.
    static uint32_t expectedPixel(uint32_t a, uint32_t b, int weight)
    {
        uint32_t out = b & 0xFF;
        for (int c = 1; c < 4; ++c) {
            const int av = (a >> (8 * c)) & 0xFF;
            const int bv = (b >> (8 * c)) & 0xFF;
            // Dividing by 256.0 and flooring matters for falling values: integer division would
            // round toward zero and come out one too high whenever the quotient has a fraction.
            // With a weight from 0 to 255 the result stays between av and bv, so it fits its byte
            // and needs no clamping.
            const int mixed = av + (int)std::floor((bv - av) * weight / 256.0);
            out |= uint32_t(mixed) << (8 * c);
        }
        return out;
    }

    // Feeds the two fields to the host, runs the blend and returns the mixed pixels. The image
    // that comes back belongs to the caller, so it is deleted here once its pixels are copied out.
    std::vector<uint32_t> runCrossfade(uint32_t duration, uint32_t position)
    {
        test::setInputs([](int input, uint32_t, int x, int y) {
            return input == 0 ? outgoing(x, y) : incoming(x, y);
        });
        OpCommand command{};
        command.command = 3;
        command.duration = duration;
        command.position = position;
        OpImage* base = halcyone::blendCrossfade(&command);
        // ASSERT macros need a void function, so the failure is recorded by hand and an empty
        // vector returned. Callers must check the size before indexing.
        if (base == nullptr) {
            ADD_FAILURE() << "no base field";
            return {};
        }
        std::vector<uint32_t> pixels = test::pixelsOf(base);
        host::deleteImage(base);
        return pixels;
    }
};

TEST_F(CrossfadeFieldTest, MixesEveryPixelOfPackedAndPaddedFields)
{
    struct Case {
        int width, height, padding;
        uint32_t duration, position;
    };
    // The positions give weights 0, 128, 250, 127, 0 and 170; the last is 1.28 × 133 = 170.24 cut
    // down. Widths 9, 17 and 33 are each one more than a multiple of eight, which leaves a single
    // pixel over after 8-pixel blocks.
    const Case cases[] = {
        {9, 5, 0, 50, 0}, {9, 5, 0, 50, 25}, {9, 5, 12, 50, 49}, {1, 1, 0, 98, 49},
        {17, 3, 4, 1, 0}, {33, 7, 64, 200, 133},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " padding " << c.padding
                                        << " position " << c.position << "/" << c.duration);
        host::setRowPadding(c.padding);
        host::setFieldGeometry(c.width, c.height, 1000);
        const std::vector<uint32_t> got = runCrossfade(c.duration, c.position);
        // The weight comes from the function that the weight tests pin to literal values, so a
        // failure here points at the mix or the row walk.
        const int weight = halcyone::crossfadeWeight(c.duration, c.position);
        // Fatal on purpose: after a failed blend the vector is empty and the indexing below would
        // run outside it.
        ASSERT_EQ(size_t(c.width * c.height), got.size());
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                EXPECT_EQ(expectedPixel(outgoing(x, y), incoming(x, y), weight),
                          got[y * c.width + x])
                    << "pixel " << x << "," << y;
            }
        }
    }
}

TEST_F(CrossfadeFieldTest, SameResultAtOneTwoAndManyThreads)
{
    host::setFieldGeometry(123, 61, 1000);
    host::setRowPadding(8);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<uint32_t> one = runCrossfade(77, 31);
    omp_set_num_threads(2);
    const std::vector<uint32_t> two = runCrossfade(77, 31);
    omp_set_num_threads(std::max(saved, 5));
    const std::vector<uint32_t> many = runCrossfade(77, 31);
    // Restored before the assertions, so a failed one cannot leave the changed thread count
    // behind.
    omp_set_num_threads(saved);
    // Three failed blends would return three empty vectors, which compare equal; this keeps that
    // from passing as agreement.
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one, two);
    EXPECT_EQ(one, many);
}

TEST_F(CrossfadeFieldTest, FieldsOfUnequalSizes)
{
    // The outgoing field decides the mixed area. A larger incoming field is mixed in that area
    // and kept as it was outside it; a smaller one in either direction fails the field with
    // location 692, both fields released, nothing read or written outside either (guard bytes).
    struct Case {
        int aw, ah, bw, bh;
        bool mixed;
    };
    // Equal sizes and a larger incoming field are mixed. The refused cases make the incoming field
    // too narrow, too short, and both, so each dimension's check is exercised on its own.
    const Case cases[] = {
        {5, 3, 8, 4, true}, {5, 3, 5, 3, true}, {8, 4, 5, 4, false},
        {8, 4, 8, 3, false}, {8, 4, 5, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aw << "x" << c.ah << " over " << c.bw << "x" << c.bh);
        host::clearLogs();
        host::setFieldGeometry(8, 4, 1000);
        // The lambda takes its case by value, because the host calls it later, during the blend.
        host::setFieldSource(0, host::makeFieldSource([c](uint32_t) {
            return test::makeField(c.aw, c.ah, [](int x, int y) { return outgoing(x, y); });
        }));
        host::setFieldSource(1, host::makeFieldSource([c](uint32_t) {
            return test::makeField(c.bw, c.bh, [](int x, int y) { return incoming(x, y); });
        }));
        OpCommand command{};
        // Position 2 of 4 gives 256 / 4 × 2 = 128, the weight written out in the pixel check
        // below.
        command.duration = 4;
        command.position = 2;
        OpImage* base = halcyone::blendCrossfade(&command);
        if (!c.mixed) {
            EXPECT_EQ(nullptr, base);
            const std::vector<host::LogRecord> expected = {
                {4, halcyone::kCrossfadeGeometryLocation, "src\\halcyone", 0x08150000u, " "}};
            EXPECT_EQ(expected, host::logRecords());
            continue;
        }
        ASSERT_NE(nullptr, base);
        EXPECT_TRUE(host::logRecords().empty());
        const std::vector<uint32_t> got = test::pixelsOf(base);
        host::deleteImage(base);
        // The result has the incoming field's dimensions, even where the outgoing one is smaller.
        ASSERT_EQ(static_cast<size_t>(c.bw * c.bh), got.size());
        for (int y = 0; y < c.bh; ++y) {
            for (int x = 0; x < c.bw; ++x) {
                // For 5x3 over 8x4, pixel (4, 2) is the last mixed one, while (5, 2) and (4, 3)
                // lie outside the outgoing field and must equal the incoming pixel.
                const uint32_t want = x < c.aw && y < c.ah
                                          ? expectedPixel(outgoing(x, y), incoming(x, y), 128)
                                          : incoming(x, y);
                EXPECT_EQ(want, got[static_cast<size_t>(y * c.bw + x)]) << x << "," << y;
            }
        }
    }
}

TEST_F(CrossfadeFieldTest, FieldOfAnotherPixelTypeIsRefused)
{
    // A 16-bit grey image where a field of 4-byte pixels belongs: walking it as pixels would run
    // past its rows.
    host::setFieldGeometry(6, 2, 1000);
    // The grey image stands in for each input in turn, since both fields are walked. Its six
    // samples take 12 bytes of a row where six pixels would take 24.
    for (int odd : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "grey input " << odd);
        host::clearLogs();
        for (int input = 0; input < 2; ++input) {
            const bool grey = input == odd;
            host::setFieldSource(input, host::makeFieldSource([grey](uint32_t) {
                return grey ? host::newImage(6, 2, OP_TYPE_GREY16)
                            : test::makeField(6, 2, [](int x, int y) { return outgoing(x, y); });
            }));
        }
        OpCommand command{};
        // The position stays 0, so the weight is 0 as well; the type is refused even when nothing
        // of the incoming colours would be used.
        command.duration = 4;
        EXPECT_EQ(nullptr, halcyone::blendCrossfade(&command));
        const std::vector<host::LogRecord> expected = {
            {4, halcyone::kCrossfadeGeometryLocation, "src\\halcyone", 0x08150000u, " "}};
        EXPECT_EQ(expected, host::logRecords());
    }
}

TEST_F(CrossfadeFieldTest, MissingFieldsFailWithTheirLocations)
{
    host::setFieldGeometry(4, 2, 1000);
    struct Case {
        int failingNth;  // which opGetField call fails
        int32_t location;
    };
    // The two fetches report different locations, so the log tells which one failed: 687 for the
    // first opGetField call and 682 for the second.
    for (const Case c : {Case{1, 687}, Case{2, 682}}) {
        SCOPED_TRACE(testing::Message() << "opGetField call " << c.failingNth);
        host::clearLogs();
        test::setInputs([](int, uint32_t, int, int) { return 0u; });
        host::failCall("opGetField", c.failingNth);
        OpCommand command{};
        command.duration = 4;
        EXPECT_EQ(nullptr, halcyone::blendCrossfade(&command));
        const std::vector<host::LogRecord> expected = {
            {4, c.location, "src\\halcyone", 0x08150000u, " "}};
        EXPECT_EQ(expected, host::logRecords());
        // Drops the injected failure so that it cannot affect the next pass.
        host::clearFaults();
    }
}

}  // namespace
