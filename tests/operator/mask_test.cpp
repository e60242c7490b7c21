// Mask preparation: the frame geometry, the nearest-neighbour scaler, the paths by mask type,
// and the failures, each of which consumes the mask.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "halcyone/kernels.hpp"
#include "support/operator_fixture.hpp"

namespace {

using namespace orvane;

// A sample that names its own column and row, so a scaled result shows where it came from.
uint16_t at(int x, int y) { return static_cast<uint16_t>(y * 1000 + x); }

// Adds a compact view of the log to the host fixture, so a test can state its expected failures as
// a plain list of locations.
class MaskTest : public test::OperatorHostTest {
protected:
    // Checks source and level of each record on the way, which leaves only the locations for the
    // caller to compare. An empty list means nothing was logged.
    std::vector<int32_t> logLocations()
    {
        std::vector<int32_t> out;
        for (const host::LogRecord& r : host::logRecords()) {
            EXPECT_EQ("src\\mask", r.source);
            EXPECT_EQ(4, r.level);
            out.push_back(r.location);
        }
        return out;
    }
};

// A field of 6x3 makes a 6x6 frame, which the mask already matches in size and type. The same
// pointer must come back without a conversion, so there is one image to delete, not two.
TEST_F(MaskTest, MaskAtFrameSizeIsReturnedItself)
{
    host::setFieldGeometry(6, 3, 1000);
    OpImage* mask = test::makeMask16(6, 6, at);
    OpImage* prepared = halcyone::maskPrepare(mask);
    EXPECT_EQ(mask, prepared);
    EXPECT_EQ(0u, host::callCount("opConvertImage"));
    host::deleteImage(prepared);
}

TEST_F(MaskTest, FrameIsTwiceTheFieldHeight)
{
    struct Case {
        int fieldWidth, fieldHeight;
    };
    // The 3x5 mask matches none of these frames, so the result's size comes from the field
    // geometry: 288 field lines give 576 rows, and a single line gives 2.
    for (const Case c : {Case{720, 288}, Case{960, 270}, Case{7, 1}}) {
        SCOPED_TRACE(testing::Message() << c.fieldWidth << "x" << c.fieldHeight);
        host::setFieldGeometry(c.fieldWidth, c.fieldHeight, 1000);
        OpImage* prepared = halcyone::maskPrepare(test::makeMask16(3, 5, at));
        ASSERT_NE(nullptr, prepared);
        EXPECT_EQ(c.fieldWidth, prepared->width);
        EXPECT_EQ(2 * c.fieldHeight, prepared->height);
        EXPECT_EQ(OP_TYPE_GREY16, prepared->type);
        host::deleteImage(prepared);
    }
}

// The expected source position is output × source size / output size, rounded down in each
// direction. Column 719 of 720 over 960 source columns gives 958.67, so 958, and row 575 of 576
// over 540 gives 539.06, so 539.
TEST_F(MaskTest, ScalerTakesNearestSourceSampleTopLeftAligned)
{
    struct Probe {
        int x, y;
        uint16_t expected;
    };
    struct Case {
        const char* what;
        int sourceWidth, sourceHeight, fieldWidth, fieldHeight;
        std::vector<Probe> probes;
    };
    // In large masks the sample values wrap at 16 bits: column 958 of row 539 is 539958, stored as
    // 15670. The expected values go through the same function and neighbouring samples still
    // differ, so a shift by one column or row is noticed.
    const Case cases[] = {
        {"960x540 to 720x576", 960, 540, 720, 288,
         {{0, 0, at(0, 0)}, {1, 0, at(1, 0)}, {719, 0, at(958, 0)}, {0, 575, at(0, 539)},
          {719, 575, at(958, 539)}}},
        {"enlarged by two", 4, 3, 8, 3, {{0, 0, at(0, 0)}, {1, 1, at(0, 0)}, {2, 0, at(1, 0)},
                                        {3, 5, at(1, 2)}, {7, 4, at(3, 2)}}},
        {"one dimension differs", 5, 4, 5, 3, {{4, 0, at(4, 0)}, {3, 5, at(3, 3)}, {2, 2, at(2, 1)}}},
        {"a single sample", 1, 1, 6, 2, {{0, 0, at(0, 0)}, {5, 3, at(0, 0)}}},
    };
    // Runs the cases with and without row padding, so a scaler that assumes packed rows reads or
    // writes the wrong samples in one of the passes.
    for (int padding : {0, 6}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", padding " << padding);
            host::setRowPadding(padding);
            host::setFieldGeometry(c.fieldWidth, c.fieldHeight, 1000);
            OpImage* prepared = halcyone::maskPrepare(test::makeMask16(c.sourceWidth, c.sourceHeight, at));
            ASSERT_NE(nullptr, prepared);
            const std::vector<uint16_t> samples = test::samplesOf(prepared);
            for (const Probe& p : c.probes) {
                EXPECT_EQ(p.expected, samples[size_t(p.y) * prepared->width + p.x])
                    << "output " << p.x << "," << p.y;
            }
            host::deleteImage(prepared);
        }
    }
}

TEST_F(MaskTest, TypeThreeMaskIsScaledSampleBySample)
{
    // This host converts 8-bit grey g to 16-bit g x 257 and back by g >> 8, so every output
    // sample shows the source byte it was taken from: 3 x 2 enlarged to a 6 x 4 frame takes
    // output (x, y) from source (x / 2, y / 2).
    host::setFieldGeometry(6, 2, 1000);
    OpImage* mask = host::newImage(3, 2, OP_TYPE_GREY8);
    ASSERT_NE(nullptr, mask);
    // Gives the six source samples distinct values, 0x10, 0x13, 0x16 in the first row and 0x30,
    // 0x33, 0x36 in the second, so a wrong row or column cannot go unseen.
    const auto byteAt = [](int x, int y) { return static_cast<uint8_t>(0x10 + 0x20 * y + 3 * x); };
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) host::rowPointer(mask, y)[x] = byteAt(x, y);
    }
    OpImage* prepared = halcyone::maskPrepare(mask);
    ASSERT_NE(nullptr, prepared);
    ASSERT_EQ(OP_TYPE_GREY16, prepared->type);
    std::vector<uint16_t> expected;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) expected.push_back(static_cast<uint16_t>(byteAt(x / 2, y / 2) * 257));
    }
    EXPECT_EQ(expected, test::samplesOf(prepared));
    host::deleteImage(prepared);
}

// The destinations are filled with 7 beforehand, so a sample outside the requested area shows
// whether it was written.
TEST_F(MaskTest, ScalerWritesOnlyTheRequestedArea)
{
    OpImage* source = test::makeMask16(2, 2, at);
    OpImage* destination = test::makeMask16(4, 3, [](int, int) { return uint16_t(7); });
    // Larger than the destination: reduced to it. Then a smaller area, then nothing at all.
    halcyone::maskScale16(source, destination, 100, 100);
    EXPECT_EQ((std::vector<uint16_t>{at(0, 0), at(0, 0), at(1, 0), at(1, 0), at(0, 0), at(0, 0), at(1, 0),
                                     at(1, 0), at(0, 1), at(0, 1), at(1, 1), at(1, 1)}),
              test::samplesOf(destination));
    OpImage* second = test::makeMask16(4, 3, [](int, int) { return uint16_t(7); });
    halcyone::maskScale16(source, second, 2, 1);
    EXPECT_EQ((std::vector<uint16_t>{at(0, 0), at(1, 0), 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}), test::samplesOf(second));
    // A zero width and a negative height each leave the image as the previous call left it, which
    // is why the same destination is used again.
    halcyone::maskScale16(source, second, 0, 3);
    halcyone::maskScale16(source, second, 4, -1);
    EXPECT_EQ((std::vector<uint16_t>{at(0, 0), at(1, 0), 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}), test::samplesOf(second));
    for (OpImage* image : {source, destination, second}) host::deleteImage(image);
}

TEST_F(MaskTest, EveryTypeComesBackAsSixteenBitGrey)
{
    // Type 3 is scaled in type 8 and converted back, then brought to type 8 for the wipe; types
    // other than 3 and 8 are scaled by the host.
    for (int32_t type : {OP_TYPE_GREY8, OP_TYPE_GREY16, OP_TYPE_PIXEL32}) {
        for (bool scaled : {true, false}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (scaled ? " scaled" : " at size"));
            // The call count is checked on each pass, so counts from the previous pass must be
            // gone.
            host::clearCalls();
            host::setFieldGeometry(6, 2, 1000);
            // 6x4 is the frame of a 6x2 field and needs no scaling; 3x3 differs from it in both
            // directions.
            OpImage* mask = scaled ? host::newImage(3, 3, type) : host::newImage(6, 4, type);
            ASSERT_NE(nullptr, mask);
            std::memset(mask->data, 0x80, size_t(mask->height) * size_t(mask->bytesPerRow));
            OpImage* prepared = halcyone::maskPrepare(mask);
            ASSERT_NE(nullptr, prepared);
            EXPECT_EQ(OP_TYPE_GREY16, prepared->type);
            EXPECT_EQ(6, prepared->width);
            EXPECT_EQ(4, prepared->height);
            EXPECT_EQ(scaled && type == OP_TYPE_PIXEL32 ? 1u : 0u, host::callCount("txOpScale"));
            host::deleteImage(prepared);
        }
    }
}

// Makes one chosen service call fail per case and expects a null result with exactly the listed
// locations. The mask is not deleted here, because maskPrepare takes it over even when it fails.
TEST_F(MaskTest, FailuresLogAndConsumeTheMask)
{
    struct Case {
        const char* what;
        int32_t type;
        const char* service;
        int nth;
        std::vector<int32_t> locations;
    };
    // The failing call's number selects the stage: the first allocation is the probe, the second
    // the scaled result, logged as 202 or, for the 4-byte type, 238. A failed conversion back to
    // type 3 returns null without a log record, hence the empty list.
    const Case cases[] = {
        {"probe", OP_TYPE_GREY16, "opAllocImage", 1, {166}},
        {"type 8 result", OP_TYPE_GREY16, "opAllocImage", 2, {202}},
        {"type 3 to type 8", OP_TYPE_GREY8, "opConvertImage", 1, {188}},
        {"type 3 result", OP_TYPE_GREY8, "opAllocImage", 2, {202}},
        {"back to type 3", OP_TYPE_GREY8, "opConvertImage", 2, {}},
        {"type 3 to the wipe's type 8", OP_TYPE_GREY8, "opConvertImage", 3, {halcyone::kMaskConvertLocation}},
        {"result in the mask's own type", OP_TYPE_PIXEL32, "opAllocImage", 2, {238}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::clearLogs();
        host::setFieldGeometry(6, 2, 1000);
        OpImage* mask = host::newImage(3, 3, c.type);
        ASSERT_NE(nullptr, mask);
        std::memset(mask->data, 0x11, size_t(mask->height) * size_t(mask->bytesPerRow));
        // Set only once the mask exists, so the failure is aimed at the calls made inside
        // maskPrepare.
        host::failCall(c.service, c.nth);
        EXPECT_EQ(nullptr, halcyone::maskPrepare(mask));
        host::clearFaults();
        EXPECT_EQ(c.locations, logLocations());
    }
}

TEST_F(MaskTest, MissingOrEmptyMaskIsRefused)
{
    EXPECT_EQ(nullptr, halcyone::maskPrepare(nullptr));
    EXPECT_EQ(std::vector<int32_t>{159}, logLocations());
    EXPECT_EQ(0u, host::callCount("opAllocImage"));

    // A mask record without samples (no width or no height) is released, not scaled from.
    for (const auto& [width, height] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-1, 3}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        host::clearLogs();
        host::setFieldGeometry(6, 2, 1000);
        OpImage* mask = host::newImage(3, 3, OP_TYPE_GREY16);
        ASSERT_NE(nullptr, mask);
        // The image is created with a valid size and its record changed afterwards, which gives
        // dimensions of 0 and -1 over real storage.
        mask->width = static_cast<int16_t>(width);
        mask->height = static_cast<int16_t>(height);
        EXPECT_EQ(nullptr, halcyone::maskPrepare(mask));
        EXPECT_EQ(std::vector<int32_t>{halcyone::kMaskEmptyLocation}, logLocations());
        EXPECT_EQ(0u, host::callCount("opAllocImage"));
        // This host never hands out such an image: its release reports the changed record,
        // which also shows that the mask was released.
        const std::vector<std::string> misuses = host::misuses();
        // Fatal, because the next lines read the first entry.
        ASSERT_EQ(1u, misuses.size());
        EXPECT_NE(std::string::npos, misuses[0].find("opFreeImage")) << misuses[0];
        EXPECT_NE(std::string::npos, misuses[0].find("overwritten")) << misuses[0];
        // The report was expected; left in place it would make the count 2 on the next pass.
        host::clearMisuses();
    }
}

}  // namespace
