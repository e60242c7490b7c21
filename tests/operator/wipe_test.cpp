// Soft-edged mask wipe: band limits, the per-pixel rules, the fast row kernel against the plain
// one, field parity, strides, geometry checks, abort and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "halcyone/kernels.hpp"
#include "kernel_check.hpp"
#include "orvanehost/pool.hpp"
#include "support/operator_fixture.hpp"
#include "support/test_seed.hpp"

namespace {

using namespace orvane;
using orvane::test::pixel;

// softWidth and edgeOffset as open computes them for a softness and a duration.
struct Edge {
    float softWidth;
    float edgeOffset;
};
// The products are formed in double and rounded to float only at the end; rounding elsewhere could
// move a limit across an integer, and the limits are truncated. Softness 1 and duration 50 give
// softWidth 655.36 and edgeOffset (655.36 + 65536) / 50 * 0.5 = 661.9136, which is half the
// distance the band moves per position.
Edge edgeFor(int softness, uint32_t duration)
{
    const float softWidth = static_cast<float>(static_cast<double>(static_cast<float>(softness)) * 655.36);
    const double d = static_cast<float>(duration);
    const float edgeOffset = static_cast<float>((static_cast<double>(softWidth) + 65536.0) / d * 0.5);
    return {softWidth, edgeOffset};
}

TEST(WipeBandTest, LimitsAtKnownPositions)
{
    struct Case {
        int softness;
        uint32_t duration, position;
        int32_t hi, lo;
    };
    // The expected limits follow edgeOffset * (2 * position + 1) for hi and that value minus
    // softWidth for lo, each truncated toward zero. For {1, 50, 49}, 661.9136 * 99 = 65529.4 gives
    // hi 65529, and 65529.4 - 655.36 = 64874.1 gives lo 64874. For {10, 200, 0}, 180.224 - 6553.6
    // = -6373.4 gives lo -6373, not -6374.
    const Case cases[] = {
        {0, 200, 0, 163, 163},          {0, 200, 1, 491, 491},
        {1, 50, 0, 661, 6},             {1, 50, 49, 65529, 64874},
        {10, 200, 0, 180, -6373},       {100, 200, 0, 327, -65208},
        {100, 200, 199, 130744, 65208}, {25, 7, 3, 40960, 24576},
        {50, 1, 0, 49152, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "softness " << c.softness << " position " << c.position
                                        << "/" << c.duration);
        const Edge e = edgeFor(c.softness, c.duration);
        const halcyone::WipeBand band = halcyone::wipeBand(e.softWidth, e.edgeOffset, c.duration, c.position);
        EXPECT_EQ(c.hi, band.hi);
        EXPECT_EQ(c.lo, band.lo);
    }
}

TEST(WipeBandTest, OutsideTheTransitionIsCompleteAndDefined)
{
    // Duration 0 and positions at or past the end: every mask value at or below lo.
    struct Case {
        int softness;
        uint32_t duration, position;
    };
    for (const Case c : {Case{10, 0, 0}, Case{10, 0, 123456}, Case{100, 50, 50},
                         Case{0, 1, 0xFFFFFFFFu}, Case{1, 3, 4000000000u}}) {
        SCOPED_TRACE(testing::Message() << "softness " << c.softness << " position " << c.position
                                        << "/" << c.duration);
        // edgeFor divides by the duration, so a duration of 0 is replaced by 1 here only; wipeBand
        // below still receives the 0.
        const Edge e = edgeFor(c.softness, c.duration == 0 ? 1 : c.duration);
        const halcyone::WipeBand band = halcyone::wipeBand(e.softWidth, e.edgeOffset, c.duration, c.position);
        // 65535 is the largest 16-bit mask value, so a lo at or above it leaves no sample above
        // lo.
        EXPECT_GE(band.lo, 65535);
        // Both ends are truncated separately, which can make the integer band one wider than the
        // truncated softWidth: limits 5.2 and 0.3 are 4.9 apart but truncate to 5 and 0.
        EXPECT_LE(band.hi - band.lo, static_cast<int32_t>(e.softWidth) + 1);
    }
}

TEST(WipeBandTest, BandNeverPassesTheRampWhateverTheWorkAreaHolds)
{
    // Values open never writes (negative, huge, not a number) still give limits whose band index
    // stays inside a ramp of trunc(softWidth) + 1 entries.
    const float odd[] = {-5.0f, 1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 70000.0f};
    // Pairs each odd value with each one, itself included. 70000 lies just past 65536, the
    // softWidth at softness 100.
    for (float softWidth : odd) {
        for (float edgeOffset : odd) {
            SCOPED_TRACE(testing::Message() << "softWidth " << softWidth << " edgeOffset " << edgeOffset);
            const halcyone::WipeBand band = halcyone::wipeBand(softWidth, edgeOffset, 50, 10);
            EXPECT_GE(band.hi - band.lo, 0);
            // A softWidth of 65536 has a ramp of 65537 entries. A pixel in the band reads entry hi
            // - value with value above lo, so the index stays below hi - lo, and this bound keeps
            // it inside that ramp.
            EXPECT_LE(band.hi - band.lo, 65537);
        }
    }
}

// Runs one row through a kernel and returns the outgoing row afterwards.
std::vector<uint32_t> wipeRow(bool fast, std::vector<uint32_t> a, const std::vector<uint32_t>& b,
                              const std::vector<uint16_t>& m, int32_t lo, int32_t hi, const float* ramp)
{
    // The kernels write into the outgoing row in place. Since a was passed by value, the caller's
    // row stays as it was and can be given to the other kernel too.
    auto* pa = reinterpret_cast<uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
    // The mask decides the width, so a and b must hold at least as many pixels as m.
    const int width = static_cast<int>(m.size());
    if (fast) {
        halcyone::wipeRowFast(pa, pb, m.data(), width, lo, hi, ramp);
    } else {
        halcyone::wipeRowReference(pa, pb, m.data(), width, lo, hi, ramp);
    }
    return a;
}

TEST(WipeRowTest, RegionsAtSoftnessOne)
{
    // Softness 1, duration 50, position 0: hi 661, lo 6, a ramp of 656 entries.
    float* ramp = halcyone::buildRamp(661.91357421875f - 655.3599853515625f, 661.91357421875f);
    ASSERT_NE(nullptr, ramp);
    // The values stand on and next to both limits (6 and 7, 660 to 662), at both ends of the
    // 16-bit range and inside the band. The 300 after 65535 brings the row back into the band, so
    // the values do not simply rise.
    const std::vector<uint16_t> m = {0, 6, 7, 640, 660, 661, 662, 65535, 300};
    const uint32_t outgoing = pixel(100, 7, 30, 11);
    const uint32_t incoming = pixel(200, 7, 250, 99);
    const std::vector<uint32_t> a(m.size(), outgoing), b(m.size(), incoming);
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "reference");
        const std::vector<uint32_t> got = wipeRow(fast, a, b, m, 6, 661, ramp);
        for (size_t x = 0; x < m.size(); ++x) {
            SCOPED_TRACE(testing::Message() << "mask value " << m[x]);
            uint32_t expected = outgoing;
            if (m[x] <= 6) {
                expected = incoming;  // alpha byte included
            } else if (m[x] < 661) {
                // The ramp index is hi - value and entry i is i / 656, so v grows as the mask
                // value falls towards lo: 660 gives 1/656 and 7 gives 654/656. Within the band the
                // alpha byte stays that of the outgoing pixel, 11.
                const float v = static_cast<float>(661 - m[x]) / 656.0f;
                expected = pixel(test::bandByte(100, 200, v), test::bandByte(7, 7, v), test::bandByte(30, 250, v), 11);
            }
            EXPECT_EQ(expected, got[x]);
        }
        // Equal bytes can come out one lower: 7 and 7 at v = 21/656 give 6.
        EXPECT_EQ(6u, (got[3] >> 16) & 0xFF);
    }
    std::free(ramp);
}

TEST(WipeRowTest, HardEdgeAtSoftnessZero)
{
    // Equal limits give trunc(0) + 1 = 1 entry, and that entry is 0 / 1 = 0.
    float* ramp = halcyone::buildRamp(163.84f, 163.84f);
    ASSERT_NE(nullptr, ramp);
    EXPECT_EQ(0.0f, ramp[0]);
    const std::vector<uint16_t> m = {0, 162, 163, 164, 65535};
    const std::vector<uint32_t> a(5, pixel(1, 2, 3, 4)), b(5, pixel(5, 6, 7, 8));
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "reference");
        // With lo equal to hi, the value 163 is both at lo and at hi, and the outgoing pixel must
        // win. In a band of some width a value at lo takes the incoming pixel instead, so a kernel
        // has to let the hi rule decide when both apply.
        const std::vector<uint32_t> expected = {b[0], b[0], a[0], a[0], a[0]};
        EXPECT_EQ(expected, wipeRow(fast, a, b, m, 163, 163, ramp));
    }
    std::free(ramp);
}

// Mask samples for a row around a band: clustered at lo, clustered at hi, spread anywhere, all
// strictly inside the band (the steps that mix every pixel), all at or below lo, all at or above
// hi, or runs of 1 to 80 pixels of those kinds one after another, so every region, runs wholly on
// one side, wholly inside the band and across a limit all occur, at any place against the
// kernels' vectors and runs.
std::vector<uint16_t> maskRow(std::mt19937& rng, int width, halcyone::WipeBand band, int onlyKind = -1)
{
    // Draws one sample of a kind: 0 near lo, 1 near hi, 2 anywhere, 4 at or below lo, 5 at or
    // above hi, and otherwise strictly inside the band. The remainders are cast to int32_t before
    // 20 is taken off, so the offsets run from -20 to 19 and do not wrap as unsigned numbers.
    const auto sample = [&](int kind) {
        int32_t pick = 0;
        switch (kind) {
        case 0: pick = band.lo + int32_t(rng() % 40) - 20; break;
        case 1: pick = band.hi + int32_t(rng() % 40) - 20; break;
        case 2: pick = int32_t(rng() % 65536); break;
        case 4: pick = band.lo - int32_t(rng() % 300); break;
        case 5: pick = band.hi + int32_t(rng() % 300); break;
        default:
            // For lo 6 and hi 661 the remainder by 654 is 0 to 653, which gives samples 7 to 660.
            // A band with hi - lo of 1 or 0 has no value strictly inside, and the remainder would
            // be taken by zero or by a wrapped number, so hi is used instead.
            pick = band.hi - band.lo > 1 ? band.lo + 1 + int32_t(rng() % uint32_t(band.hi - band.lo - 1))
                                         : band.hi;
        }
        // The limits may lie outside the mask's range, such as lo -6373 or hi 130744. Without the
        // clamp the narrowing cast would wrap, turning -1 into 65535 and putting the sample on the
        // wrong side of the band.
        return static_cast<uint16_t>(std::clamp(pick, 0, 65535));
    };
    std::vector<uint16_t> m(static_cast<size_t>(width));
    // The draw is 0 to 6, where 6 stands for mixed runs and is not a kind that sample has a case
    // for. A caller that passes onlyKind skips the draw and gets the same kind for the whole row.
    const int kind = onlyKind >= 0 ? onlyKind : int(rng() % 7);
    int runKind = kind;
    int runLeft = 0;
    for (auto& v : m) {
        // Only kind 6 reaches the countdown. runLeft starts at 0, so the first pixel already draws
        // a run; the value drawn, 0 to 79, counts the pixels that follow this one, which makes
        // runs of 1 to 80.
        if (kind == 6 && runLeft-- == 0) {
            runKind = int(rng() % 6);
            runLeft = int(rng() % 80);
        }
        v = sample(runKind);
    }
    return m;
}

TEST(WipeRowTest, FastKernelMatchesReferenceOnEveryPath)
{
    // Random rows of every width on every path, each buffer aligned or a pixel off: the whole
    // outgoing buffer (guards included) as the reference leaves it, the incoming row and the
    // mask untouched.
    const uint32_t seed = test::testSeed();
    SCOPED_TRACE(test::replayHint(seed));
    std::mt19937 rng(seed);
    for (int softness : {0, 1, 10, 100}) {
        const Edge e = edgeFor(softness, 40);
        for (uint32_t position : {0u, 13u, 39u}) {
            float hiF = 0;
            // hiF receives the upper limit as a float. buildRamp takes its entry count from the
            // float limits, and the truncated band.hi and band.lo could give another count, hence
            // other entries.
            const halcyone::WipeBand band = halcyone::wipeBand(e.softWidth, e.edgeOffset, 40, position, &hiF);
            float* ramp = halcyone::buildRamp(hiF - e.softWidth, hiF);
            ASSERT_NE(nullptr, ramp);
            for (halcyone::SimdPath path : test::simdPaths()) {
                // The object is named so that it lives until the end of the loop body; an unnamed
                // temporary would be destroyed at once, before the kernels run.
                const test::ForcedPath forced(path);
                for (int width : test::kernelWidths()) {
                    // One offset serves the reference and the fast buffer, which must start out
                    // identical. The mask and the incoming row draw their own, so the three rows
                    // are also tested at differing alignments to each other.
                    const size_t offset = test::kOffsets[rng() % 2];
                    SCOPED_TRACE(testing::Message() << "softness " << softness << " position " << position
                                                    << " " << halcyone::simdPathName(path) << " width "
                                                    << width << " offset " << offset);
                    const std::vector<uint16_t> samples = maskRow(rng, width, band);
                    test::GuardedBuffer mask(2 * size_t(width), test::kOffsets[rng() % 2], rng);
                    std::memcpy(mask.data(), samples.data(), 2 * size_t(width));
                    const test::GuardedBuffer b(4 * size_t(width), test::kOffsets[rng() % 2], rng);
                    test::GuardedBuffer reference(4 * size_t(width), offset, rng);
                    // Copied before either kernel runs, so both start from the same random pixels
                    // and guards, and any byte that differs afterwards comes from the kernels.
                    test::GuardedBuffer fast(reference);
                    // A third copy of the untouched outgoing row: the reference kernel overwrites
                    // its buffer in place, and the two passes with memory below each need a fresh
                    // start.
                    const test::GuardedBuffer original(reference);
                    const test::GuardedBuffer bBefore(b), maskBefore(mask);
                    const auto* m = reinterpret_cast<const uint16_t*>(mask.data());
                    halcyone::wipeRowReference(reference.data(), b.data(), m, width, band.lo, band.hi, ramp);
                    halcyone::wipeRowFast(fast.data(), b.data(), m, width, band.lo, band.hi, ramp);
                    ASSERT_TRUE(reference == fast) << reference.firstDifference(fast);
                    // The same row twice with the memory of a field's walk: the first pass looks
                    // the ramp entries up and keeps them, the second reads them.
                    std::vector<float> entries(2 * static_cast<size_t>(width));
                    // The division drops a last run shorter than kWipeRun; the extra element makes
                    // room for it, and keeps the vector from being empty when the width is below
                    // one run.
                    std::vector<uint8_t> held(static_cast<size_t>(width / halcyone::kWipeRun + 1));
                    // A null previous means that no row came before, so the first pass cannot rely
                    // on the entries, which are still zero.
                    halcyone::WipeRowMemory memory{nullptr, entries.data(), held.data()};
                    for (int pass = 0; pass < 2; ++pass) {
                        test::GuardedBuffer remembered(original);
                        halcyone::wipeRowFast(remembered.data(), b.data(), m, width, band.lo, band.hi, ramp,
                                              &memory);
                        ASSERT_TRUE(reference == remembered)
                            << "pass " << pass << " " << reference.firstDifference(remembered);
                        // Set only after a pass has filled the memory, so the second pass finds
                        // its own mask row as the predecessor. Set before the first pass, it would
                        // vouch for entries that nobody had stored yet.
                        memory.previous = m;
                    }
                    ASSERT_TRUE(bBefore == b) << bBefore.firstDifference(b);
                    ASSERT_TRUE(maskBefore == mask) << maskBefore.firstDifference(mask);
                }
            }
            std::free(ramp);
        }
    }
}

TEST(WipeRowsTest, PaddedFieldsAndMaskMatchTheReferenceOnEveryPath)
{
    // The row walk over padded fields against a padded frame-high mask, both parities: the
    // padding between rows and the guards stay as they were.
    const uint32_t seed = test::testSeed();
    SCOPED_TRACE(test::replayHint(seed));
    std::mt19937 rng(seed);
    // rowsAlike consecutive mask rows hold the same samples: a field's rows repeat their
    // predecessor's (the fast walk's remembered ramp entries), then change; with `alternate`
    // the groups of rows lie wholly inside the band and wholly above it by turns.
    struct Case {
        int width, height, padding, maskPadding, softness, rowsAlike;
        bool alternate;
    };
    // rowsAlike counts frame rows, and a field reads every second one: 4 alike rows make 2 alike
    // rows in each field. With height 9 the mask has 18 rows, so 18 makes the whole mask alike.
    // The alternating case has 16 mask rows in 4 groups, which go inside, above, inside, above.
    for (const Case c : {Case{1920, 6, 8, 6, 10, 1, false}, Case{67, 9, 4, 2, 100, 1, false},
                         Case{3840, 3, 0, 0, 1, 1, false}, Case{1920, 8, 8, 6, 100, 4, false},
                         Case{67, 9, 4, 2, 100, 18, false}, Case{100, 8, 4, 2, 100, 4, true}}) {
        const Edge e = edgeFor(c.softness, 50);
        float hiF = 0;
        const halcyone::WipeBand band = halcyone::wipeBand(e.softWidth, e.edgeOffset, 50, 21, &hiF);
        float* ramp = halcyone::buildRamp(hiF - e.softWidth, hiF);
        ASSERT_NE(nullptr, ramp);
        // The padding is in bytes and added after the pixels: width 1920 with padding 8 makes a
        // stride of 7688.
        const int stride = 4 * c.width + c.padding;
        const int maskStride = 2 * c.width + c.maskPadding;
        // The mask covers the whole frame, so it has two rows for each field row, one per parity.
        test::GuardedBuffer mask(size_t(maskStride) * size_t(2 * c.height), 4, rng);
        std::vector<uint16_t> row;
        for (int y = 0; y < 2 * c.height; ++y) {
            if (y % c.rowsAlike == 0) {
                const int group = y / c.rowsAlike;
                // Kind 3 lies strictly inside the band and kind 5 at or above hi. In the
                // alternating case, softness 100, hi is trunc(1310.72 * 43) = 56360, so kind 5
                // draws 56360 to 56659 and needs no clamping.
                row = maskRow(rng, c.width, band, c.alternate ? (group % 2 == 0 ? 3 : 5) : -1);
            }
            // Only the samples are copied. The row padding keeps the buffer's own bytes, so a walk
            // that took the wrong stride would read those as mask values.
            std::memcpy(mask.data() + size_t(y) * size_t(maskStride), row.data(), 2 * size_t(c.width));
        }
        const OpImage maskImage = test::imageOver(mask, c.width, 2 * c.height, OP_TYPE_GREY16, maskStride);
        test::GuardedBuffer b(size_t(stride) * size_t(c.height), 0, rng);
        const OpImage bImage = test::imageOver(b, c.width, c.height, OP_TYPE_PIXEL32, stride);
        // The starting state of the outgoing field, kept const: wipeRows works in place, so each
        // parity and each path gets its own copy.
        const test::GuardedBuffer a(size_t(stride) * size_t(c.height), 4, rng);
        const test::GuardedBuffer bBefore(b), maskBefore(mask);
        for (int parity : {0, 1}) {
            test::GuardedBuffer reference(a);
            OpImage ri = test::imageOver(reference, c.width, c.height, OP_TYPE_PIXEL32, stride);
            // The trailing false selects the plain kernel. The call in the path loop leaves that
            // argument at its default and so gets the fast one.
            ASSERT_TRUE(halcyone::wipeRows(&ri, &bImage, &maskImage, parity, band.lo, band.hi, ramp, false));
            for (halcyone::SimdPath path : test::simdPaths()) {
                SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rows alike "
                                                << c.rowsAlike << " parity " << parity
                                                << " " << halcyone::simdPathName(path));
                const test::ForcedPath forced(path);
                test::GuardedBuffer fast(a);
                OpImage fi = test::imageOver(fast, c.width, c.height, OP_TYPE_PIXEL32, stride);
                ASSERT_TRUE(halcyone::wipeRows(&fi, &bImage, &maskImage, parity, band.lo, band.hi, ramp));
                EXPECT_TRUE(reference == fast) << reference.firstDifference(fast);
            }
        }
        // Checked once after both parities and all paths, since no run may write to the incoming
        // field or the mask.
        EXPECT_TRUE(bBefore == b) << bBefore.firstDifference(b);
        EXPECT_TRUE(maskBefore == mask) << maskBefore.firstDifference(mask);
        std::free(ramp);
    }
}

// Runs wipeField on fields supplied by the host. Each test sets the geometry, makes mask_ and
// calls useInputs before run; the fixture owns mask_ and ramp_ and releases them in TearDown,
// while an image returned by run belongs to the test.
class WipeFieldTest : public test::OperatorHostTest {
protected:
    // The colour bytes depend on the position, so a pixel taken from the wrong row or column shows
    // up, and the alpha bytes 3 and 77 tell the two inputs apart.
    static uint32_t outgoing(int x, int y) { return pixel(20 + x, 60 + y, 100 + x + y, 3); }
    static uint32_t incoming(int x, int y) { return pixel(220 - x, 180 - y, 140 - x - y, 77); }

    void SetUp() override
    {
        OperatorHostTest::SetUp();
        ramp_ = halcyone::buildRamp(0.0f, 0.0f);  // softness 0: one entry
    }
    void TearDown() override
    {
        // Tests that fail before making a mask leave it null. Mask and ramp are released before
        // the base TearDown, in the reverse order of SetUp.
        if (mask_ != nullptr) {
            host::deleteImage(mask_);
        }
        std::free(ramp_);
        OperatorHostTest::TearDown();
    }

    void useInputs()
    {
        test::setInputs([](int input, uint32_t, int x, int y) {
            return input == 0 ? outgoing(x, y) : incoming(x, y);
        });
    }

    // Runs wipeField at hi = lo = 1000 (hard edge): mask values below 1000 are incoming.
    OpImage* run(uint32_t flags = 0)
    {
        OpCommand command{};
        command.command = 3;
        command.duration = 10;
        command.flags = flags;
        // mask_ is passed as it is, so it must be set by then. With equal limits a mask value of
        // 1000 itself keeps the outgoing pixel.
        return halcyone::wipeField(&command, mask_, 1000, 1000, ramp_);
    }

    OpImage* mask_ = nullptr;
    float* ramp_ = nullptr;
};

TEST_F(WipeFieldTest, FieldRowsReadTheMaskRowsOfTheirParity)
{
    // Frame rows 1 and 4 are below the edge, every other row above.
    for (int padding : {0, 12}) {
        host::setRowPadding(padding);
        host::setFieldGeometry(5, 3, 1000);
        // The second padding round makes a new mask, so the one from the first round is deleted
        // before its pointer is overwritten.
        if (mask_ != nullptr) host::deleteImage(mask_);
        mask_ = test::makeMask16(5, 6, [](int, int k) { return uint16_t(k == 1 || k == 4 ? 0 : 65535); });
        useInputs();
        for (uint32_t flags : {0u, OP_FLAG_SECOND_FIELD}) {
            SCOPED_TRACE(testing::Message() << "padding " << padding << " flags " << flags);
            OpImage* field = run(flags);
            ASSERT_NE(nullptr, field);
            const std::vector<uint32_t> got = test::pixelsOf(field);
            host::deleteImage(field);
            // Field row y reads frame row 2y, or 2y + 1 with OP_FLAG_SECOND_FIELD. Frame row 4 is
            // therefore row 2 of the first field, and each field sees exactly one of the two low
            // mask rows.
            const int incomingRow = flags != 0 ? 0 : 2;  // frame row 1 is field row 0 of field 2
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 5; ++x) {
                    EXPECT_EQ(y == incomingRow ? incoming(x, y) : outgoing(x, y), got[y * 5 + x])
                        << "pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(WipeFieldTest, AbortAfterAnyRowDiscardsTheField)
{
    host::setFieldGeometry(4, 5, 1000);
    // The columns hold 0, 500, 1000 and 1500, so against the edge at 1000 each row has two
    // incoming and two outgoing pixels.
    mask_ = test::makeMask16(4, 10, [](int x, int) { return uint16_t(x * 500); });
    useInputs();
    // The field has 5 rows with one poll after each, so these stop it after the first, a middle
    // and the last row. Even with the last row done the result is null, and an abort leaves no log
    // record.
    for (long poll : {1L, 3L, 5L}) {
        SCOPED_TRACE(testing::Message() << "abort at poll " << poll);
        host::setAbort(false);
        host::abortAtPoll(poll);
        EXPECT_EQ(nullptr, run());
        EXPECT_TRUE(host::logRecords().empty());
    }
    host::setAbort(false);
    host::abortAtPoll(6);  // one past the last row: the field goes through
    OpImage* field = run();
    ASSERT_NE(nullptr, field);
    host::deleteImage(field);
    host::setAbort(false);
}

TEST_F(WipeFieldTest, GeometryMismatchFailsWithoutTouchingAnyImage)
{
    struct Case {
        const char* what;
        int inWidth, inHeight;   // incoming field
        int maskWidth, maskHeight;
        int32_t maskType;
    };
    // The outgoing field is 6x4, which calls for an incoming field of 6x4 and a 16-bit mask of
    // 6x8. Each case breaks one of these; "short mask", at 7 rows, is a single row too low.
    const Case cases[] = {
        {"narrower incoming", 5, 4, 6, 8, OP_TYPE_GREY16},
        {"shorter incoming", 6, 3, 6, 8, OP_TYPE_GREY16},
        {"wider incoming", 7, 4, 6, 8, OP_TYPE_GREY16},
        {"narrow mask", 6, 4, 5, 8, OP_TYPE_GREY16},
        {"short mask", 6, 4, 6, 7, OP_TYPE_GREY16},
        {"mask of 8-bit grey", 6, 4, 6, 8, OP_TYPE_GREY8},
        {"incoming field of 16-bit grey", 6, 4, 6, 8, OP_TYPE_GREY16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::clearLogs();
        host::setFieldGeometry(6, 4, 1000);
        host::setFieldSource(0, host::makeFieldSource([](uint32_t) {
            return test::makeField(6, 4, [](int x, int y) { return outgoing(x, y); });
        }));
        // Compared as a std::string because == on two const char* would compare addresses, not
        // text.
        const bool greyField = std::string(c.what) == "incoming field of 16-bit grey";
        // c is captured by copy: the host keeps the source and calls it later, so the source must
        // not refer to the loop variable.
        host::setFieldSource(1, host::makeFieldSource([c, greyField](uint32_t) {
            return greyField ? host::newImage(c.inWidth, c.inHeight, OP_TYPE_GREY16)
                             : test::makeField(c.inWidth, c.inHeight, [](int x, int y) { return incoming(x, y); });
        }));
        if (mask_ != nullptr) host::deleteImage(mask_);
        mask_ = host::newImage(c.maskWidth, c.maskHeight, c.maskType);
        ASSERT_NE(nullptr, mask_);
        // A new image's contents are not relied on. The size is taken from bytesPerRow, so row
        // padding is cleared too.
        std::memset(mask_->data, 0, size_t(c.maskHeight) * size_t(mask_->bytesPerRow));
        EXPECT_EQ(nullptr, run());
        // The logs were cleared at the top of the round, so this demands exactly one record for
        // the case.
        const std::vector<host::LogRecord> expected = {
            {4, halcyone::kWipeGeometryLocation, "src\\halcyone", 0x08150000u, " "}};
        EXPECT_EQ(expected, host::logRecords());
    }
}

TEST_F(WipeFieldTest, FailuresLogTheirLocations)
{
    host::setFieldGeometry(4, 2, 1000);
    mask_ = test::makeMask16(4, 4, [](int, int) { return uint16_t(0); });
    useInputs();
    OpCommand command{};
    command.duration = 10;
    struct Case {
        const char* what;
        const OpCommand* command;
        bool mask, ramp;
        int failGet;  // nth opGetField to fail, 0 for none
        int32_t level, location;
    };
    // Missing arguments share location 712 and level 4, while a failed fetch logs level 3 with a
    // location of its own. The outgoing field is fetched first, so failing the first opGetField
    // gives 721 and failing the second gives 729.
    const Case cases[] = {
        {"no command", nullptr, true, true, 0, 4, 712},
        {"no mask", &command, false, true, 0, 4, 712},
        {"no ramp", &command, true, false, 0, 4, 712},
        {"outgoing field", &command, true, true, 1, 3, 721},
        {"incoming field", &command, true, true, 2, 3, 729},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::clearLogs();
        // Clears the fault armed by the previous case before the next one is set.
        host::clearFaults();
        if (c.failGet != 0) host::failCall("opGetField", c.failGet);
        EXPECT_EQ(nullptr, halcyone::wipeField(c.command, c.mask ? mask_ : nullptr, 5, 5,
                                               c.ramp ? ramp_ : nullptr));
        const std::vector<host::LogRecord> expected = {
            {c.level, c.location, "src\\halcyone", 0x08150000u, " "}};
        EXPECT_EQ(expected, host::logRecords());
    }
    host::clearFaults();
}

TEST_F(WipeFieldTest, BlendWipeNeedsAValidRecordAndInstance)
{
    host::setFieldGeometry(4, 2, 1000);
    useInputs();
    halcyone::TransSettings settings{};
    halcyone::settingsDefaults(&settings);
    halcyone::TransInstance instance{};
    OpCommand command{};
    command.duration = 10;
    // Its magic stays 0 because settingsDefaults is not called on it, so blendWipe must refuse the
    // record although the pointer is valid.
    halcyone::TransSettings uninitialised{};
    EXPECT_EQ(nullptr, halcyone::blendWipe(nullptr, &settings, &instance));
    EXPECT_EQ(nullptr, halcyone::blendWipe(&command, nullptr, &instance));
    EXPECT_EQ(nullptr, halcyone::blendWipe(&command, &uninitialised, &instance));
    EXPECT_EQ(nullptr, halcyone::blendWipe(&command, &settings, nullptr));
    // The refusals are silent and come before any field is fetched, hence no log record and no
    // opGetField call.
    EXPECT_TRUE(host::logRecords().empty());
    EXPECT_EQ(0u, host::callCount("opGetField"));
}

}  // namespace
