// The animation fetch: the frame index per position, the repeat count, the 16:9 test, the cover
// enlargement, the fit on the canvas through the host, the cache, aborts and every host failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "halcyone/anim_fetch.hpp"
#include "halcyone/halcyone.hpp"
#include "orvanehost/pool.hpp"
#include "host/oplibcommon.h"
#include "host/txlib.h"
#include "support/operator_harness.hpp"

namespace {

using namespace orvane;
using halcyone::AspectClass;
using halcyone::TransInstance;
using orvane::test::pixel;

// Y 16, Cb 128, Cr 128 and alpha 0, with Y in the top byte and alpha in the lowest: video black
// that is fully transparent. The placement test expects exactly this value wherever the animation
// does not reach.
constexpr uint32_t kTransparent = 0x10808000u;

// The ratio under test is width × 1000 / (height × aspect), so a larger aspect value makes the
// picture narrower. 720x576 gives 1.778 with aspect 703 and 1.333 with 938; 1920x1080 with 750
// gives 2.37.
TEST(AnimAspectTest, SixteenByNineTestValue)
{
    struct Case {
        const char* name;
        int width, height, aspect;
        AspectClass expected;
    };
    // The rows bracket the tolerance. In ten-thousandths, 16:9 is 17777; 720x576 with aspect 703
    // gives 17780 and still counts as wide, while 854x480 gives 17791 and does not. A zero height
    // or aspect is Undefined because it would be the divisor, but a negative aspect still divides
    // and ends as Other.
    const Case cases[] = {
        {"square 1024x576", 1024, 576, 1000, AspectClass::Wide},
        {"960x540 square", 960, 540, 1000, AspectClass::Wide},
        {"1080 lines", 1920, 1080, 1000, AspectClass::Wide},
        {"16:9 PAL frame", 720, 576, 703, AspectClass::Wide},
        {"4:3 PAL frame", 720, 576, 938, AspectClass::Other},
        {"854x480 is 14 above", 854, 480, 1000, AspectClass::Other},
        {"wider than 16:9", 1920, 1080, 750, AspectClass::Other},
        {"zero aspect", 1024, 576, 0, AspectClass::Undefined},
        {"zero height", 1024, 0, 1000, AspectClass::Undefined},
        {"huge quotient stays defined", 32767, 1, 1, AspectClass::Other},
        {"negative aspect", 1024, 576, -1000, AspectClass::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, halcyone::aspectClass(c.width, c.height, c.aspect));
    }
}

// An even position computes the index: position / 2 at the natural rate, frameCount × position /
// duration when stretching, for example 10 × 48 / 50 = 9. An odd position is the second field of a
// frame and returns the held index instead.
TEST(AnimFrameIndexTest, NaturalRateAndStretch)
{
    struct Case {
        const char* name;
        uint32_t position, duration, frameCount, held;
        bool stretch;
        uint32_t expected;
    };
    // Neither the held index nor the natural rate is limited to the clip: position 400 gives 200
    // in a clip of 100 frames. The stretch product is taken in 32 bits, so 0x10000 × 0x10000 wraps
    // to 0 and the result is 0, where a wider product would give 0x8000.
    const Case cases[] = {
        {"natural 0", 0, 50, 100, 100, false, 0},
        {"natural 1 keeps the held index", 1, 50, 100, 0, false, 0},
        {"natural 2", 2, 50, 100, 0, false, 1},
        {"natural 3", 3, 50, 100, 1, false, 1},
        {"natural past the clip", 400, 500, 100, 99, false, 200},
        {"stretch first", 0, 50, 100, 100, true, 0},
        {"stretch 2", 2, 50, 100, 0, true, 4},
        {"stretch middle", 24, 50, 10, 0, true, 4},
        {"stretch last", 48, 50, 10, 4, true, 9},
        {"stretch odd keeps the held index", 49, 50, 10, 9, true, 9},
        {"stretch product wraps at 2^32", 0x10000, 0x20000, 0x10000, 0, true, 0},
        {"stretch product just below 2^32", 0xFFFE, 0x10000, 0x10000, 0, true, 0xFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool defined = false;
        EXPECT_EQ(c.expected, halcyone::animFrameIndex(c.position, c.duration, c.frameCount,
                                                       c.held, c.stretch, &defined));
        EXPECT_TRUE(defined);
    }
}

TEST(AnimFrameIndexTest, StretchOverZeroDurationHasNoIndex)
{
    // The flag starts at the opposite of the expected result, so the call has to write it. The
    // second call below then has to set it back to true.
    bool defined = true;
    halcyone::animFrameIndex(2, 0, 100, 3, true, &defined);
    EXPECT_FALSE(defined);
    // The natural rate never divides by the duration.
    EXPECT_EQ(1u, halcyone::animFrameIndex(2, 0, 100, 3, false, &defined));
    EXPECT_TRUE(defined);
}

// The count is frame - held - 1, the frames strictly between the two, and it applies only while
// stretching and only when it is below the held index. From 4 to 8 that is 3; from 4 to 20 it
// would be 15, which is not below 4, so nothing is repeated.
TEST(AnimRepeatCountTest, FramesPassedOverWhileStretching)
{
    struct Case {
        uint32_t frame, held;
        bool stretch;
        uint32_t expected;
    };
    // The last two rows pin the 32-bit edges. With frame 5 and held 0xFFFFFFFF a plain unsigned
    // subtraction wraps to 5, which is below the held index, so going backwards has to be ruled
    // out before subtracting. 0xFFFFFFFF after 0xFFFFFFF0 is a real step forward with 14 frames
    // between.
    const Case cases[] = {
        {8, 4, true, 3},     {4, 0, true, 0},   {5, 4, true, 0},   {3, 4, true, 0},
        {20, 4, true, 0},    {8, 5, true, 2},   {10, 100, true, 0}, {8, 4, false, 0},
        {5, 0xFFFFFFFFu, true, 0}, {0xFFFFFFFFu, 0xFFFFFFF0u, true, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " held " << c.held
                                        << (c.stretch ? " stretch" : ""));
        EXPECT_EQ(c.expected, halcyone::animRepeatCount(c.frame, c.held, c.stretch));
    }
}

// One side is brought up to the canvas and the other follows in proportion: 720x432 on 720x576
// becomes 576 × 720 / 432 = 960 wide. A size that already covers the canvas stays as it is.
TEST(AnimCoverSizeTest, WidensOrHeightensKeepingProportions)
{
    struct Case {
        const char* name;
        int dw, dh, canvasWidth, canvasHeight;
        int expectedWidth, expectedHeight;
    };
    // Width is looked at first: 100x33 on 301x200 is widened to 301x99 and is not heightened
    // afterwards. Quotients are truncated, as in 576 × 721 / 406 = 1022.9, which gives 1022. The
    // 1x1000 row would reach a height of 30000000 and is held at 32767, the largest value an
    // int16_t can carry.
    const Case cases[] = {
        {"as wide, lower: heightened", 720, 432, 720, 576, 960, 576},
        {"narrower: widened", 1440, 1080, 1920, 1080, 1920, 1440},
        {"quotient truncated", 721, 406, 721, 576, 1022, 576},
        {"widening truncates", 100, 33, 301, 200, 301, 99},
        {"covers already", 720, 576, 720, 576, 720, 576},
        {"larger than the canvas", 800, 600, 720, 576, 800, 600},
        {"bounded to 16 bits", 1, 1000, 30000, 100, 30000, 32767},
        // Exact quotients that a division taken before the multiplication misses by one.
        {"widened: product before quotient", 1406, 703, 1920, 1080, 1920, 960},
        {"heightened: product before quotient", 603, 402, 603, 480, 720, 480},
        {"heightened: canvas height times width first", 615, 300, 615, 480, 984, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size goes in and comes back through the same two arguments, so each case needs its
        // own int16_t variables to be changed in place.
        auto dw = static_cast<int16_t>(c.dw);
        auto dh = static_cast<int16_t>(c.dh);
        EXPECT_TRUE(halcyone::animCoverSize(dw, dh, c.canvasWidth, c.canvasHeight));
        EXPECT_EQ(c.expectedWidth, dw);
        EXPECT_EQ(c.expectedHeight, dh);
    }
    // A size with a zero or negative side has no proportions to keep. The function reports false
    // and must leave both values untouched.
    for (auto [w, h] : {std::pair{0, 100}, std::pair{100, 0}, std::pair{-4, 10}}) {
        SCOPED_TRACE(testing::Message() << "empty size " << w << "x" << h);
        auto dw = static_cast<int16_t>(w);
        auto dh = static_cast<int16_t>(h);
        EXPECT_FALSE(halcyone::animCoverSize(dw, dh, 720, 576));
        EXPECT_EQ(w, dw);
        EXPECT_EQ(h, dh);
    }
}

// ---- The whole fetch through the reference host ---------------------------------------------

constexpr const char* kClipPath = "/animpool/anim/test/clip.mov";

// A frame of one colour: Y encodes the frame number, alpha 255 everywhere.
OpImage* uniformFrame(int width, int height, int16_t aspect, uint8_t y, uint8_t alpha = 255)
{
    // Returns null when the host gives no image. The caller takes over the frame, and the tests
    // here pass it on to addMemoryClip.
    OpImage* image = host::newImage(width, height, OP_TYPE_PIXEL32);
    if (image == nullptr) {
        return nullptr;
    }
    image->aspect = aspect;
    const uint32_t value = pixel(y, 100, 150, alpha);
    std::vector<uint8_t> row(size_t(4) * size_t(width));
    for (int x = 0; x < width; ++x) std::memcpy(&row[size_t(4) * x], &value, 4);
    // Rows are copied one at a time to the address the host reports for each, so the helper
    // assumes nothing about padding between rows or their order in memory.
    for (int r = 0; r < height; ++r) std::memcpy(host::rowPointer(image, r), row.data(), row.size());
    return image;
}

struct ComposeRecord {
    int width = 0, height = 0;
    double x = 0, y = 0;
};

// The scaled size and the offsets of the last fxComposeSP the host recorded.
std::optional<ComposeRecord> lastCompose()
{
    // Stays empty when no compose was recorded. Each match overwrites the one before, so the
    // latest call since the last clearCalls wins.
    std::optional<ComposeRecord> found;
    for (const host::CallRecord& call : host::calls()) {
        if (call.service != "fxComposeSP") continue;
        ComposeRecord r;
        // Conversions marked with an asterisk are read but not counted, so a result of 4 means
        // that the scaled width and height and both offsets were parsed. A record in another form
        // is passed over instead of giving half-filled values.
        if (std::sscanf(call.arguments.c_str(), "%*s (%dx%d type %*d), %*s (%*dx%*d type %*d), %lf, %lf",
                        &r.width, &r.height, &r.x, &r.y) == 4) {
            found = r;
        }
    }
    return found;
}

// Lists the frame numbers in call order since the last clearCalls, duplicates included, because
// the stretch tests count repeated requests. A request that gets no image is listed too.
std::vector<uint32_t> requestedFrames()
{
    std::vector<uint32_t> frames;
    for (const host::CallRecord& call : host::calls()) {
        if (call.service != "txGetAnimImage") continue;
        unsigned frame = 0;
        if (std::sscanf(call.arguments.c_str(), "%*s %*d, %u", &frame) == 1) frames.push_back(frame);
    }
    return frames;
}

// Besides collecting the locations, this checks level, code and message of each record from the
// core source, so a test that compares only the locations still covers the whole record.
std::vector<int32_t> loggedLocations()
{
    std::vector<int32_t> locations;
    for (const host::LogRecord& r : host::logRecords()) {
        if (r.source == halcyone::kSourceCore) {
            EXPECT_EQ(4, r.level);
            EXPECT_EQ(halcyone::kLogCode, r.code);
            EXPECT_EQ(" ", r.message);
            locations.push_back(r.location);
        }
    }
    return locations;
}

// Plays the part of the operator around animFetchField: it owns one instance and one command,
// keeps both alive between fetches so that the cached canvas and held index carry over, and
// releases what the fetch leaves in them. A test sets the base geometry, opens a clip and then
// fetches positions in order.
class AnimFetchTest : public test::OperatorTest {
protected:
    void TearDown() override
    {
        // The canvas and the clip handle are given back before the base class takes its own
        // fixture down.
        closeClip();
        test::OperatorTest::TearDown();
    }

    // Registers the frames as an in-memory clip and opens it as an instance open does.
    void openClip(std::vector<OpImage*> frames)
    {
        // The old clip has to go first: the assignment to instance_ below would otherwise drop the
        // only pointers to its canvas and handle.
        closeClip();
        host::addMemoryClip(kClipPath, std::move(frames));
        const std::optional<TxPrefs> prefs = host::makePrefs(kClipPath);
        // An ASSERT in a helper returns from the helper only, so after a failure here the calling
        // test carries on with whatever state was reached.
        ASSERT_TRUE(prefs.has_value());
        instance_ = {};
        instance_.anim = txOpenAnim(&*prefs, 0);
        ASSERT_NE(nullptr, instance_.anim);
        // Valid indices end at frameCount - 1, so the frame count itself marks the cache as empty.
        // Several tests below check that a failed first fetch leaves this value in place.
        instance_.animFrame = instance_.anim->frameCount;
        command_ = {};
        command_.command = 3;
        command_.duration = 50;
        command_.instance = &instance_;
    }

    // Frame k gets Y 20 + k, so a fetched pixel tells which frame it came from. The value is cut
    // to a byte, which keeps frames distinct up to 256 of them; the largest clip here has 100 and
    // ends at Y 119.
    void openFrames(int count, int width, int height, int16_t aspect)
    {
        std::vector<OpImage*> frames;
        for (int k = 0; k < count; ++k) frames.push_back(uniformFrame(width, height, aspect, uint8_t(20 + k)));
        openClip(std::move(frames));
    }

    // Clearing each pointer after its release makes a second call harmless. That matters because
    // openClip, TearDown and one of the tests all call it on the same instance.
    void closeClip()
    {
        if (instance_.animCanvas != nullptr) {
            opFreeImage(instance_.animCanvas);
            instance_.animCanvas = nullptr;
        }
        if (instance_.anim != nullptr) {
            txCloseAnim(instance_.anim, 0);
            instance_.anim = nullptr;
        }
    }

    // The field for a position; its pixels (or nothing when null), the field released.
    std::optional<std::vector<uint32_t>> fetch(uint32_t position, bool stretch = false)
    {
        // Only the position changes from call to call. Duration and instance stay as openClip set
        // them, unless a test overrides them after opening.
        command_.position = position;
        OpImage* field = halcyone::animFetchField(&command_, width_, height_, aspect_, stretch);
        if (field == nullptr) {
            return std::nullopt;
        }
        // The field must have the size of the base field, whatever the size of the clip; the
        // canvas behind it has twice as many rows.
        EXPECT_EQ(width_, field->width);
        EXPECT_EQ(height_, field->height);
        std::vector<uint32_t> pixels = test::pixelsOf(field);
        // The field belongs to the caller, so it is released here once its pixels are copied. The
        // canvas stays with the instance.
        opFreeImage(field);
        return pixels;
    }

    void setBase(int16_t width, int16_t height, int16_t aspect)
    {
        width_ = width;
        height_ = height;
        aspect_ = aspect;
    }

    TransInstance instance_{};
    OpCommand command_{};
    int16_t width_ = 720, height_ = 288, aspect_ = 938;
};

TEST_F(AnimFetchTest, FitsAndCentresOnTheCanvas)
{
    struct Case {
        const char* name;
        int16_t baseWidth, baseHeight, baseAspect;
        int animWidth, animHeight;
        int16_t animAspect;
        int dw, dh, x, y;
    };
    // The offsets are half the difference between canvas and scaled size, cut towards zero: (720 -
    // 960) / 2 = -120. With 721 - 1022 = -301 the offset is -150, so 150 columns are lost on the
    // left and 151 on the right. With 576 - 541 = 35 there are 17 free rows above and 18 below.
    const Case cases[] = {
        {"16:9 over 4:3 PAL: heightened, cropped left and right", 720, 288, 938, 1024, 576, 1000,
         960, 576, -120, 0},
        {"16:9 over 16:9 PAL: no cover", 720, 288, 703, 1024, 576, 1000, 720, 576, 0, 0},
        {"16:9 over 1080i: no cover", 1920, 540, 1000, 1024, 576, 1000, 1920, 1080, 0, 0},
        {"4:3 over 16:9 PAL: side margins", 720, 288, 703, 640, 480, 1000, 540, 576, 90, 0},
        {"larger than the frame", 720, 288, 938, 3840, 2160, 1000, 960, 576, -120, 0},
        {"smaller than the frame", 1920, 540, 1000, 320, 180, 1000, 1920, 1080, 0, 0},
        {"odd crop: the extra column falls right", 721, 288, 1000, 1024, 576, 1000, 1022, 576,
         -150, 0},
        {"odd margin: the extra row falls at the bottom", 721, 288, 1000, 640, 480, 1000, 721,
         541, 0, 17},
        {"over a frame wider than 16:9: widened, cropped top and bottom", 1920, 540, 750, 1024,
         576, 1000, 1920, 1440, 0, -180},
        {"960x540 over 960x270 fields: both 16:9", 960, 270, 1000, 960, 540, 1000, 960, 540, 0, 0},
        {"854x480 is not 16:9: never enlarged", 720, 288, 938, 854, 480, 1000, 720, 431, 0, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::clearCalls();
        setBase(c.baseWidth, c.baseHeight, c.baseAspect);
        openFrames(1, c.animWidth, c.animHeight, c.animAspect);
        // Positions 0 and 1 are the two fields of one video frame and between them cover every
        // canvas row. The second must come from the cached canvas, which the single request
        // expected below confirms.
        for (uint32_t position : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "position " << position);
            const auto pixels = fetch(position);
            ASSERT_TRUE(pixels.has_value());
            // At position 1 nothing new is composed. The record found is still the one from
            // position 0, since the calls are cleared once per case and not per position.
            const std::optional<ComposeRecord> compose = lastCompose();
            ASSERT_TRUE(compose.has_value());
            EXPECT_EQ(c.dw, compose->width);
            EXPECT_EQ(c.dh, compose->height);
            EXPECT_EQ(double(c.x), compose->x);
            EXPECT_EQ(double(c.y), compose->y);
            // Field row r is canvas row 2r + parity; outside the placed animation the canvas
            // keeps its transparent fill.
            const int canvasHeight = 2 * c.baseHeight;
            int wrong = 0;
            for (int r = 0; r < c.baseHeight && wrong == 0; ++r) {
                const int cy = 2 * r + int(position);
                for (int x = 0; x < c.baseWidth; ++x) {
                    // The placed rectangle is cut to the canvas. With x = -120 and dw = 960 on 720
                    // columns it runs from 0 to min(720, 840), so every column is covered; with x
                    // = 90 and dw = 540 only columns 90 to 629 are.
                    const bool covered = x >= std::max(0, c.x) && x < std::min<int>(c.baseWidth, c.x + c.dw) &&
                                         cy >= std::max(0, c.y) && cy < std::min(canvasHeight, c.y + c.dh);
                    const uint32_t got = (*pixels)[size_t(r) * c.baseWidth + x];
                    // The frames have alpha 255, so a covered pixel is recognised by its alpha
                    // alone and scaling may change its colour. Outside, the whole value has to
                    // match. The search stops at the first wrong pixel to report one failure per
                    // field.
                    const bool ok = covered ? (got & 0xFF) == 255 : got == kTransparent;
                    if (!ok) {
                        ADD_FAILURE() << "field pixel " << x << "," << r << " is 0x" << std::hex
                                      << got << (covered ? ", expected opaque" : ", expected the fill");
                        ++wrong;
                        break;
                    }
                }
            }
        }
        EXPECT_EQ(1u, host::callCount("txGetAnimImage"));
        EXPECT_TRUE(loggedLocations().empty());
    }
}

TEST_F(AnimFetchTest, NaturalRateDecodesOncePerVideoFrame)
{
    setBase(64, 18, 703);
    openFrames(4, 64, 36, 703);
    struct Step {
        uint32_t position;
        uint32_t frame;
        size_t decodesSoFar;
        int parity;
    };
    // Odd positions show the frame of the even position before them, without a new decode, and
    // differ only in the field parity.
    const Step steps[] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {2, 1, 2, 0}, {3, 1, 2, 1}};
    OpImage* canvasOfFrame = nullptr;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "position " << s.position);
        const auto pixels = fetch(s.position);
        ASSERT_TRUE(pixels.has_value());
        EXPECT_EQ(s.decodesSoFar, host::callCount("txGetAnimImage"));
        EXPECT_EQ(s.frame, instance_.animFrame);
        // Frame k is Y 20 + k; the frame size equals the canvas, so every pixel is the frame's.
        EXPECT_EQ(uint32_t(20 + s.frame), (*pixels)[0] >> 24);
        EXPECT_EQ(uint32_t(20 + s.frame), pixels->back() >> 24);
        // The record list is kept in a local copy because makeField points into it and is still
        // read after the loop.
        const std::vector<host::CallRecord> all = host::calls();
        const host::CallRecord* makeField = nullptr;
        for (const host::CallRecord& call : all) {
            if (call.service == "opMakeField") makeField = &call;
        }
        ASSERT_NE(nullptr, makeField);
        // The field parity is the last argument of opMakeField: 0 takes the even canvas rows, 1
        // the odd ones.
        const std::string tail = ", 0, " + std::to_string(s.parity);
        EXPECT_EQ(tail, makeField->arguments.substr(makeField->arguments.size() - tail.size()));
        if (s.parity == 1) {
            EXPECT_EQ(canvasOfFrame, instance_.animCanvas);  // the second field reuses the canvas
        }
        canvasOfFrame = instance_.animCanvas;
    }
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), requestedFrames());
}

// Position 5 would give index 2 by halving, a frame this clip has. As an odd position it keeps the
// held index instead, which is 3 and stands for an empty cache, so nothing is requested and no
// field can be made.
TEST_F(AnimFetchTest, OddPositionWithEmptyCacheGivesNoField)
{
    setBase(32, 8, 1000);
    openFrames(3, 32, 16, 1000);
    command_.position = 5;
    EXPECT_FALSE(fetch(5).has_value());
    EXPECT_EQ(0u, host::callCount("txGetAnimImage"));
    EXPECT_EQ(nullptr, instance_.animCanvas);
    EXPECT_EQ(3u, instance_.animFrame);
}

TEST_F(AnimFetchTest, StretchRequestsPassedOverFramesAgain)
{
    // Frame count 100 over 50 fields: positions 0, 2, 4 use frames 0, 4, 8; at 4 the frame is
    // requested four times, each earlier image released before the next request.
    setBase(16, 4, 1000);
    openFrames(100, 16, 8, 1000);
    ASSERT_TRUE(fetch(0, true).has_value());
    // The step from frame 0 to 4 also passes over three frames, but 3 is not below the held index
    // 0, so this fetch makes a single request. The step from 4 to 8 has the same 3 below 4 and
    // repeats.
    ASSERT_TRUE(fetch(2, true).has_value());
    EXPECT_EQ((std::vector<uint32_t>{0, 4}), requestedFrames());
    host::clearCalls();
    const auto pixels = fetch(4, true);
    ASSERT_TRUE(pixels.has_value());
    EXPECT_EQ(uint32_t(20 + 8), (*pixels)[0] >> 24);
    EXPECT_EQ((std::vector<uint32_t>{8, 8, 8, 8}), requestedFrames());
    std::vector<std::string> sequence;
    for (const host::CallRecord& call : host::calls()) {
        // Everything before the new canvas is allocated belongs to the request phase. The first
        // release in the expected sequence is the old canvas, which goes before any request; the
        // other three are the images that the repeats replace.
        if (call.service == "opAllocImage") break;
        if (call.service == "txGetAnimImage" || call.service == "opFreeImage") sequence.push_back(call.service);
    }
    const std::vector<std::string> expected = {"opFreeImage",   "txGetAnimImage", "opFreeImage",
                                               "txGetAnimImage", "opFreeImage",   "txGetAnimImage",
                                               "opFreeImage",   "txGetAnimImage"};
    EXPECT_EQ(expected, sequence);
    // The abort state is asked for once per repeat and not before the first request.
    EXPECT_EQ(3u, host::abortPolls());
}

TEST_F(AnimFetchTest, StretchReusesTheCanvasWhileTheIndexStands)
{
    // Frame count 10 over 50 fields: positions 0 to 5 all show frame 0, 6 to 9 frame 1
    // (10 × 8 / 50 is still 1), 10 frame 2 and the last even position 48 frame 9.
    setBase(16, 4, 1000);
    openFrames(10, 16, 8, 1000);
    struct Step {
        uint32_t position, frame;
    };
    // Position 48 jumps from frame 2 to 9 with six frames between. Six is not below the held 2, so
    // frame 9 is requested once, and the whole run needs four requests for thirteen fields.
    const Step steps[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 1},
                          {7, 1}, {8, 1}, {9, 1}, {10, 2}, {48, 9}, {49, 9}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "position " << s.position);
        const auto pixels = fetch(s.position, true);
        ASSERT_TRUE(pixels.has_value());
        EXPECT_EQ(20 + s.frame, (*pixels)[0] >> 24);
    }
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 9}), requestedFrames());
}

// The user abort is polled after the first request and before each repeat, so an abort at poll n
// leaves n requests made. It ends like a failed decode: location 1134 is logged, the canvas is
// gone and the held index stays at 4.
TEST_F(AnimFetchTest, AbortDuringRepeatsLeavesNoImage)
{
    struct Case {
        long abortAtPoll;
        size_t requests;  // the first request, then one per repeat before the abort
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "abort at poll " << c.abortAtPoll);
        setBase(16, 4, 1000);
        openFrames(100, 16, 8, 1000);
        ASSERT_TRUE(fetch(0, true).has_value());
        ASSERT_TRUE(fetch(2, true).has_value());
        // Cleared after the two preparing fetches, so that the counts and log records below belong
        // to position 4 alone.
        host::clearCalls();
        host::clearLogs();
        host::abortAtPoll(c.abortAtPoll);
        EXPECT_FALSE(fetch(4, true).has_value());
        host::abortAtPoll(0);
        EXPECT_EQ(c.requests, host::callCount("txGetAnimImage"));
        EXPECT_EQ(std::vector<int32_t>{1134}, loggedLocations());
        EXPECT_EQ(nullptr, instance_.animCanvas);
        EXPECT_EQ(4u, instance_.animFrame);
        // The second field of the failed frame has nothing either, and asks for nothing.
        EXPECT_FALSE(fetch(5, true).has_value());
        EXPECT_EQ(c.requests, host::callCount("txGetAnimImage"));
        host::setAbort(false);
    }
}

TEST_F(AnimFetchTest, FailedDecodeKeepsTheOldIndexWithoutACanvas)
{
    setBase(16, 4, 1000);
    openFrames(4, 16, 8, 1000);
    ASSERT_TRUE(fetch(0).has_value());
    host::failCall("txGetAnimImage");
    EXPECT_FALSE(fetch(2).has_value());
    EXPECT_EQ(std::vector<int32_t>{1134}, loggedLocations());
    EXPECT_EQ(nullptr, instance_.animCanvas);
    // The old canvas is released before the new frame is requested, while the index changes only
    // on success. After a failure the index therefore names frame 0 although no canvas for it
    // exists.
    EXPECT_EQ(0u, instance_.animFrame);
    // Frame 0 is still the held index: no new attempt for it, no field.
    EXPECT_FALSE(fetch(3).has_value());
    EXPECT_FALSE(fetch(0).has_value());
    EXPECT_EQ(2u, host::callCount("txGetAnimImage"));
    // The frame that failed is tried again.
    ASSERT_TRUE(fetch(2).has_value());
    EXPECT_EQ(1u, instance_.animFrame);
}

TEST_F(AnimFetchTest, IndexAtTheFrameCount)
{
    setBase(16, 4, 1000);
    openFrames(2, 16, 8, 1000);
    // With the cache empty, animFrame holds the frame count: the index 2 counts as held.
    EXPECT_FALSE(fetch(4).has_value());
    EXPECT_EQ(0u, host::callCount("txGetAnimImage"));
    EXPECT_TRUE(loggedLocations().empty());
    // Holding frame 1, index 2 is requested and the clip has no such frame.
    ASSERT_TRUE(fetch(2).has_value());
    EXPECT_FALSE(fetch(4).has_value());
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), requestedFrames());
    // The out-of-range index is not filtered beforehand: the request goes to the host, finds no
    // frame and is logged at the same location as an injected decode failure.
    EXPECT_EQ(std::vector<int32_t>{1134}, loggedLocations());
}

// None of these cases logs anything, caches a canvas or moves the held index from the empty mark,
// which here is 3.
TEST_F(AnimFetchTest, NothingToFitGivesNoField)
{
    struct Case {
        const char* name;
        int16_t baseWidth, baseHeight;
        int16_t frameAspect, baseAspect;
        uint32_t duration;
        bool stretch;
        size_t requests;
    };
    // The last column tells where the fetch gives up. A missing index or an unusable base size
    // ends it before any request, while a zero aspect of frame or base is noticed only after the
    // frame was decoded, which then has to be released again.
    const Case cases[] = {
        {"stretch over zero duration", 16, 4, 1000, 1000, 0, true, 0},
        {"frame aspect 0", 16, 4, 0, 1000, 50, false, 1},
        {"base aspect 0", 16, 4, 1000, 0, 50, false, 1},
        // A 0 x 0 request would get the host's field size, not a canvas of this field's frame.
        {"base field 0 x 0", 0, 0, 1000, 1000, 50, false, 0},
        {"base field without rows", 16, 0, 1000, 1000, 50, false, 0},
        {"negative base width", -16, 4, 1000, 1000, 50, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::clearCalls();
        host::clearLogs();
        setBase(c.baseWidth, c.baseHeight, c.baseAspect);
        openFrames(3, 16, 8, c.frameAspect);
        // Must follow openFrames, because openClip resets the command and puts the duration back
        // to 50.
        command_.duration = c.duration;
        EXPECT_FALSE(fetch(0, c.stretch).has_value());
        EXPECT_EQ(c.requests, host::callCount("txGetAnimImage"));
        EXPECT_EQ(nullptr, instance_.animCanvas);
        EXPECT_EQ(3u, instance_.animFrame);
        EXPECT_EQ(0u, host::liveHandles("image"));
        EXPECT_TRUE(loggedLocations().empty());
    }
}

// Checks the pointer chain link by link: no command, a command without an instance, an instance
// without a clip. Each must return null before the host is called at all.
TEST_F(AnimFetchTest, NoInstanceOrClipGivesNoField)
{
    EXPECT_EQ(nullptr, halcyone::animFetchField(nullptr, 16, 4, 1000, false));
    OpCommand command{};
    EXPECT_EQ(nullptr, halcyone::animFetchField(&command, 16, 4, 1000, false));
    TransInstance empty{};
    command.instance = &empty;
    EXPECT_EQ(nullptr, halcyone::animFetchField(&command, 16, 4, 1000, false));
    EXPECT_TRUE(host::calls().empty());
}

TEST_F(AnimFetchTest, EveryHostFailureReleasesEverything)
{
    // 16:9 over 4:3 PAL (cover) at a small size: 64x36 frames over 48x18 fields of aspect 938.
    struct Case {
        const char* service;
        int nth;
        bool field;           // an animation field comes back
        bool opaque;          // ... and it shows the animation
        std::vector<int32_t> logged;
        bool canvasKept;
    };
    // The failures fall into groups. Up to the fill of the canvas there is nothing to show, so
    // neither field nor canvas remains. Once the canvas is filled, a failed scaling or compose
    // step still delivers a field, but a transparent one. A failed opMakeField loses only the
    // field; the canvas stays cached for the next one.
    const Case cases[] = {
        {"txGetAnimImage", 1, false, false, {1134}, false},
        {"opAllocImage", 1, false, false, {}, false},           // the canvas
        {"fxSetImage", 1, false, false, {}, false},
        {"opCalcDims", 1, true, true, {1091}, true},            // the frame's own size is used
        {"opAllocImage", 2, true, false, {1122}, true},         // the scaled image
        {"opScaleImage", 1, true, false, {}, true},
        {"fxComposeSP", 1, true, false, {}, true},
        {"opMakeField", 1, false, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.service << " call " << c.nth << " fails");
        setBase(48, 18, 938);
        openFrames(2, 64, 36, 1000);
        host::clearCalls();
        host::clearLogs();
        // Armed after the clip is open, so nth counts calls made by the fetch: the first
        // opAllocImage is the canvas, the second the scaled image.
        host::failCall(c.service, c.nth);
        const auto pixels = fetch(0);
        host::clearFaults();
        EXPECT_EQ(c.field, pixels.has_value());
        if (pixels.has_value()) {
            // Row 9, column 24 is the middle of the 48x18 field and is covered however the
            // animation is scaled, so its alpha alone tells the animation from the bare fill.
            const uint32_t centre = (*pixels)[size_t(9) * 48 + 24];
            EXPECT_EQ(c.opaque ? 255u : 0u, centre & 0xFF);
        }
        EXPECT_EQ(c.logged, loggedLocations());
        EXPECT_EQ(c.canvasKept, instance_.animCanvas != nullptr);
        // Only the canvas may stay live: the decoded and the scaled frame are gone.
        EXPECT_EQ(c.canvasKept ? 1u : 0u, host::liveHandles("image"));
        closeClip();
        // With the clip closed as well, no handle of any kind may be left, which also covers
        // images that an error path could have kept.
        EXPECT_EQ(0u, host::liveHandles());
    }
}

TEST_F(AnimFetchTest, CalcDimsFailureGoesOnWithTheFrameSize)
{
    setBase(48, 18, 938);
    openFrames(1, 64, 36, 1000);
    // The compose size shows which path was taken: 64 is the width of the decoded frame itself,
    // not one fitted to the 48 columns of the canvas.
    host::failCall("opCalcDims");
    ASSERT_TRUE(fetch(0).has_value());
    const std::optional<ComposeRecord> compose = lastCompose();
    ASSERT_TRUE(compose.has_value());
    // 64x36 already covers the 48x36 canvas: no enlargement, centred with a crop of 8 a side.
    EXPECT_EQ(64, compose->width);
    EXPECT_EQ(36, compose->height);
    EXPECT_EQ(-8.0, compose->x);
    EXPECT_EQ(0.0, compose->y);
}

}  // namespace

namespace {

// The animation layer through the loaded module: a render command blends the fitted animation
// over the base field and delivers it.
class AnimRenderTest : public test::OperatorTest {};

TEST_F(AnimRenderTest, DeliveredFieldCarriesTheAnimation)
{
    struct Case {
        uint8_t animAlpha;
        uint8_t expectedY;
    };
    // Video white over video black: alpha 0 leaves black, 128 gives Y 70, 255 gives Y 234.
    const Case cases[] = {{0, 16}, {128, 70}, {255, 234}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "animation alpha " << int{c.animAlpha});
        host::setFieldGeometry(48, 18, 938);
        // Every input pixel is the same black with alpha 200, so the mask and the position of the
        // transition cannot change the base picture, and any other Y must come from the animation.
        test::setInputs([](int, uint32_t, int, int) { return pixel(16, 128, 128, 200); });
        test::addDefaultMask(96, 54, [](int x, int) { return uint16_t(x * 600); });
        std::vector<OpImage*> frames;
        for (int k = 0; k < 2; ++k) {
            OpImage* frame = host::newImage(64, 36, OP_TYPE_PIXEL32);
            ASSERT_NE(nullptr, frame);
            frame->aspect = 1000;
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 64; ++x) test::setPixelAt(frame, x, y, pixel(235, 128, 128, c.animAlpha));
            frames.push_back(frame);
        }
        host::addMemoryClip(halcyone::kDefaultAnimPath, std::move(frames));

        test::Record record{};
        host::OperatorSession session(test::operatorModule(), record.data(), 50);
        test::FieldCapture capture;
        ASSERT_EQ(0, session.open());
        host::clearCalls();
        EXPECT_EQ(0, session.render(0));
        EXPECT_EQ(0, session.render(1));
        // The two renders are the two fields of one frame. One request for both shows that the
        // canvas survives in the instance between render commands.
        EXPECT_EQ(1u, host::callCount("txGetAnimImage"));
        session.close();
        ASSERT_EQ(2u, capture.fields().size());
        for (const test::DeliveredField& field : capture.fields()) {
            ASSERT_EQ(size_t(48 * 18), field.pixels.size());
            // The 16:9 animation covers the 4:3 frame: every pixel is blended; alpha stays.
            for (uint32_t p : field.pixels) {
                ASSERT_EQ(pixel(c.expectedY, 128, 128, 200), p);
            }
        }
        // Drops this clip before the next alpha value registers another one under the same path.
        host::clearMemoryPool();
    }
}

// The driver reads the descriptor's timing option (the record of tag OPE_TIMING) at every
// render: 0 spreads the clip over the transition, any other value plays it at one frame per
// video frame.
TEST_F(AnimRenderTest, TimingOptionIsTakenAtEveryRender)
{
    const host::OperatorModule& module = test::operatorModule();
    ASSERT_EQ(std::optional<uint32_t>(1u), module.animationTiming());
    // The option lives in the shared module and would outlast this test. The guard puts the
    // per-frame value back on every way out, including the early return of a failed ASSERT.
    struct OptionGuard {
        const host::OperatorModule& module;
        ~OptionGuard()
        {
            std::string error;
            module.setAnimationTiming(OPE_TIMING_PER_FRAME, error);
        }
    } guard{module};

    host::setFieldGeometry(16, 4, 1000);
    test::setInputs([](int, uint32_t, int, int) { return pixel(16, 128, 128, 200); });
    test::addDefaultMask(16, 8, [](int x, int) { return uint16_t(x * 4000); });
    test::addTransparentAnimation(10);
    test::Record settings{};
    host::OperatorSession session(test::operatorModule(), settings.data(), 10);
    test::FieldCapture capture;
    ASSERT_EQ(0, session.open());
    host::clearCalls();
    // Ten frames over ten fields. Natural rate: frame position / 2. Spread: 10 × position / 10,
    // and frames passed over (8 after 6) are asked for again.
    struct Step {
        uint32_t position, option;
        std::vector<uint32_t> requests;
    };
    // The steps build on each other through the held frame, so their order matters. At position 2
    // the step from 0 to 2 does skip frame 1, but a count of 1 is not below the held 0 and gives
    // no repeat. Position 9 would be frame 4 by halving, yet as an odd position it stays on frame
    // 8.
    const Step steps[] = {
        {0, 1, {0}},     // natural: frame 0
        {2, 0, {2}},     // spread: frame 2, nothing passed over
        {4, 7, {}},      // natural again: frame 2 is held
        {6, 0, {6}},     // spread: 6 - 2 - 1 = 3 is not below the held 2, no repeat
        {8, 0, {8, 8}},  // spread: one frame (7) passed over
        {9, 1, {}},      // the second field of the held frame
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "position " << s.position << ", option " << s.option);
        std::string error;
        ASSERT_TRUE(module.setAnimationTiming(s.option, error)) << error;
        // Clears the previous step's requests only; the held frame lives in the session's instance
        // and carries over.
        host::clearCalls();
        EXPECT_EQ(0, session.render(s.position));
        EXPECT_EQ(s.requests, requestedFrames());
    }
    session.close();
}

}  // namespace
