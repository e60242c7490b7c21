// Whole transitions through the loaded module, as a host drives them: open, a render command for
// every field, close. Every delivered field is compared byte for byte with an independent model
// of the chain (full_render_model.hpp): base layer by mode, the animation frame chosen, fitted,
// placed and split into fields, and the screen blend over the base. Each case runs at one and at
// four OpenMP threads, which must give the same bytes.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "full_render_model.hpp"
#include "orvanehost/pool.hpp"
#include "host/oplibcommon.h"
#include "support/operator_harness.hpp"

namespace {

using namespace orvane;
using namespace orvane::test::fullmodel;

constexpr const char* kMaskPath = "/imagepool/alpha/sys/linear_h.png";
constexpr const char* kAnimPath = "/animpool/anim/halcyone/halcyone_4k_01-v.mp4";

using test::mix;

// Input field pixels: every byte, alpha included, over its whole range (also outside video
// range, so the table clamps are exercised).
uint32_t inputPixel(int input, uint32_t position, int x, int y)
{
    return mix(uint32_t(input) + 1, position, uint32_t(x), uint32_t(y));
}

// Animation alphas worth seeing: transparent, the opacity-0 pair, the first non-zero opacity,
// mid values, the jump to 100 and opaque.
constexpr uint8_t kAlphas[] = {0, 1, 2, 3, 64, 127, 128, 200, 252, 253, 254, 255};

uint32_t animPixel(int frame, int x, int y, int alpha)
{
    const uint32_t h = mix(0xA11u, uint32_t(frame), uint32_t(x), uint32_t(y));
    const uint8_t a = alpha >= 0 ? uint8_t(alpha) : kAlphas[(h >> 4) % std::size(kAlphas)];
    return (h & 0xFFFFFF00u) | a;
}

struct Case {
    const char* id;
    int width, height;  // field size; the frame is twice as high
    int16_t aspect;
    uint32_t duration;
    uint32_t mode;
    int32_t softness;
    bool secondFieldOnOdd;  // the host's flags: second field at odd positions, or at even ones
    int maskWidth, maskHeight;                // 0: the frame size
    int animWidth, animHeight;                // 0: the frame size
    int16_t animAspect;
    int animFrames;
    int animAlpha;  // -1: the mix of kAlphas
    bool stretch;
    int padding;  // row padding of every image the host allocates
    int failRequest = 0;  // the nth txGetAnimImage of a run answers null; 0 for none
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.id; }

const Case kCases[] = {
    {"CrossfadeMixedAlphaAtFrameSize", 37, 11, 1000, 10, 0, 10, true, 0, 0, 0, 0, 1000, 5, -1,
     false, 0},
    {"CrossfadePaddedRowsCoverCroppedLeftRight", 64, 24, 1000, 10, 0, 10, true, 0, 0, 64, 36,
     1000, 5, -1, false, 12},
    {"HardWipeEdgeOpaqueAnimation", 37, 11, 1000, 10, 1, 0, true, 0, 0, 0, 0, 1000, 5, 255, false,
     0},
    {"SoftWipeMaskScaledUpPaddedRows", 37, 11, 1000, 10, 1, 10, true, 20, 9, 0, 0, 1000, 5, -1,
     false, 8},
    {"FullBandMaskScaledDownTransparentAnimation", 64, 24, 1000, 8, 1, 100, true, 100, 70, 0, 0,
     1000, 4, 0, false, 0},
    {"WipeFlagsOnEvenPositionsSquareAnimationWithMargins", 37, 11, 1000, 10, 1, 10, false, 0, 0,
     20, 20, 1000, 5, -1, false, 4},
    {"WipeStretchedAnimationPassingOverFramesCover", 64, 24, 1000, 10, 1, 10, true, 0, 0, 64, 36,
     1000, 7, -1, true, 0},
    {"CrossfadeStretchedAnimationLongerThanTransition", 37, 11, 1000, 10, 0, 10, true, 0, 0, 0, 0,
     1000, 23, -1, true, 8},
    {"WipeSoftnessOneAnimationShorterThanTransition", 37, 11, 1000, 10, 1, 1, true, 0, 0, 0, 0,
     1000, 3, -1, false, 0},
    {"WipeCoverCroppedTopBottomOverWideFrame", 64, 12, 1000, 10, 1, 10, true, 0, 0, 32, 18, 1000,
     5, -1, false, 0},
    // Pixel aspects other than square: the base field's aspect decides the fit and the 16:9
    // test of the video frame. 45x36 at 703 is a 16:9 frame (no cover); 48x36 at 938 is not.
    {"WipeAnamorphicSixteenByNineFrameWithoutCover", 45, 18, 703, 10, 1, 10, true, 0, 0, 64, 36,
     1000, 5, -1, false, 0},
    {"CrossfadeNarrowPixelsCover", 48, 18, 938, 8, 0, 10, true, 0, 0, 64, 36, 1000, 4, -1, false,
     4},
    // Two frames stretched over ten fields: positions 0 to 4 show frame 0, 6 and 8 frame 1. The
    // request for frame 1 at position 6 fails, so 6 and 7 go out without the animation and
    // position 8 asks for frame 1 again.
    {"WipeStretchedFailedFrameIsAskedForAgain", 37, 11, 1000, 10, 1, 10, true, 0, 0, 0, 0, 1000,
     2, -1, true, 0, 2},
    // Repeats: 23 frames over 10 fields, frame 13 at position 6 is asked for four times; the
    // first of them fails, the last answer is used.
    {"CrossfadeStretchedRepeatOutlivesAFailedRequest", 37, 11, 1000, 10, 0, 10, true, 0, 0, 0, 0,
     1000, 23, -1, true, 0, 4},
};

using test::TimingOption;

// The host's fit and resampling, used by the model as the operator uses them.
HostFit hostFit()
{
    HostFit fit;
    fit.fittedSize = [](int width, int height, int aspect, int tw, int th, int ta) {
        int32_t w = width, h = height;
        if (opCalcDims(&w, &h, aspect, tw, th, ta, 3) == -1) {
            return std::pair{width, height};
        }
        return std::pair{int(int16_t(w)), int(int16_t(h))};
    };
    fit.scale = [](const Picture& frame, int width, int height) {
        Picture out{width, height, frame.aspect, {}};
        OpImage* source = test::makeField(frame.width, frame.height,
                                          [&](int x, int y) { return frame.at(x, y); });
        OpImage* target = host::newImage(width, height, OP_TYPE_PIXEL32);
        if (source == nullptr || target == nullptr) {
            ADD_FAILURE() << "cannot allocate the model's scaling images " << width << "x" << height;
        } else {
            source->aspect = frame.aspect;
            EXPECT_EQ(0, opScaleImage(source, target, 0));
            out.pixels = test::pixelsOf(target);
        }
        host::deleteImage(source);
        host::deleteImage(target);
        return out;
    };
    return fit;
}

std::string describePixel(uint32_t p)
{
    char text[64];
    std::snprintf(text, sizeof text, "0x%08x (Y %u Cb %u Cr %u A %u)", p, p >> 24, (p >> 16) & 0xFF,
                  (p >> 8) & 0xFF, p & 0xFF);
    return text;
}

::testing::AssertionResult sameField(const Picture& expected, const test::DeliveredField& actual)
{
    if (expected.width != actual.width || expected.height != actual.height) {
        return ::testing::AssertionFailure()
               << "size: expected " << expected.width << "x" << expected.height << ", actual "
               << actual.width << "x" << actual.height;
    }
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const uint32_t e = expected.at(x, y);
            const uint32_t a = actual.pixels[size_t(y) * size_t(actual.width) + size_t(x)];
            if (e != a) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << "): expected "
                                                     << describePixel(e) << ", actual "
                                                     << describePixel(a);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

uint32_t flagsAt(const Case& c, uint32_t position)
{
    const bool odd = (position & 1u) != 0;
    return odd == c.secondFieldOnOdd ? OP_FLAG_SECOND_FIELD : 0u;
}

class FullRenderTest : public test::OperatorTest, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override
    {
        host::setRowPadding(0);
        test::OperatorTest::TearDown();
    }

    // Registers the mask and the clip of the case under the default paths and keeps the model's
    // copies of them.
    void addMedia(const Case& c)
    {
        const int frameWidth = c.width;
        const int frameHeight = 2 * c.height;
        const int maskWidth = c.maskWidth != 0 ? c.maskWidth : frameWidth;
        const int maskHeight = c.maskHeight != 0 ? c.maskHeight : frameHeight;

        // The band limits of every position, then random samples: the mask holds values exactly
        // at, just inside and just outside each band's ends, and values all over the range.
        const Band band = bandFor(c.softness, c.duration);
        std::vector<uint16_t> edges;
        for (uint32_t p = 0; p < c.duration; ++p) {
            const Limits l = limitsAt(band, c.duration, p);
            for (int32_t v : {l.hi, l.hi - 1, l.lo, l.lo + 1}) {
                if (v >= 0 && v <= 65535) edges.push_back(uint16_t(v));
            }
        }
        sourceMask_ = {maskWidth, maskHeight, {}};
        for (int y = 0; y < maskHeight; ++y) {
            for (int x = 0; x < maskWidth; ++x) {
                const size_t k = size_t(y) * size_t(maskWidth) + size_t(x);
                sourceMask_.samples.push_back(k < edges.size() ? edges[k]
                                                               : uint16_t(mix(7, 0, x, y) >> 8));
            }
        }
        host::addMemoryStill(kMaskPath, test::makeMask16(maskWidth, maskHeight, [&](int x, int y) {
                                 return sourceMask_.at(x, y);
                             }));

        const int animWidth = c.animWidth != 0 ? c.animWidth : frameWidth;
        const int animHeight = c.animHeight != 0 ? c.animHeight : frameHeight;
        frames_.clear();
        std::vector<OpImage*> images;
        for (int k = 0; k < c.animFrames; ++k) {
            Picture frame{animWidth, animHeight, c.animAspect, {}};
            for (int y = 0; y < animHeight; ++y)
                for (int x = 0; x < animWidth; ++x) frame.pixels.push_back(animPixel(k, x, y, c.animAlpha));
            OpImage* image = test::makeField(animWidth, animHeight,
                                             [&](int x, int y) { return frame.at(x, y); });
            ASSERT_NE(nullptr, image);
            image->aspect = c.animAspect;
            images.push_back(image);
            frames_.push_back(std::move(frame));
        }
        host::addMemoryClip(kAnimPath, std::move(images));
    }

    // The expected delivered fields, and the operator's expected log locations, position by
    // position.
    std::vector<Picture> model(const Case& c, std::vector<int32_t>& locations)
    {
        const int frameHeight = 2 * c.height;
        const Grey mask = sourceMask_.width == c.width && sourceMask_.height == frameHeight
                              ? sourceMask_
                              : scaleMask(sourceMask_, c.width, frameHeight);
        const Band band = bandFor(c.softness, c.duration);
        const std::vector<float> ramp = rampFor(band, c.duration, 0);
        AnimationModel animation(frames_, hostFit(), uint32_t(c.failRequest));

        std::vector<Picture> fields;
        for (uint32_t p = 0; p < c.duration; ++p) {
            Picture base{c.width, c.height, c.aspect, {}};
            const uint8_t weight = crossfadeWeight(c.duration, p);
            const Limits limits = limitsAt(band, c.duration, p);
            const int maskRowOffset = (flagsAt(c, p) & OP_FLAG_SECOND_FIELD) != 0 ? 1 : 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const uint32_t out = inputPixel(0, p, x, y);
                    const uint32_t in = inputPixel(1, p, x, y);
                    base.pixels.push_back(
                        c.mode == 0 ? crossfadePixel(out, in, weight)
                                    : wipePixel(out, in, mask.at(x, 2 * y + maskRowOffset), limits, ramp));
                }
            }
            bool decodeFailed = false;
            const std::optional<Picture> anim =
                animation.field(p, c.duration, c.stretch, c.width, c.height, c.aspect, &decodeFailed);
            if (decodeFailed) locations.push_back(1134);
            if (anim) {
                for (size_t i = 0; i < base.pixels.size(); ++i) {
                    base.pixels[i] = screenOver(anim->pixels[i], base.pixels[i]);
                }
            } else {
                locations.push_back(1258);
            }
            fields.push_back(std::move(base));
        }
        requests_ = animation.requests();
        return fields;
    }

    // One whole transition through the module at the given team size.
    std::vector<test::DeliveredField> renderAll(const Case& c, int threads,
                                                std::vector<int32_t>& locations)
    {
        host::clearLogs();
        std::vector<uint8_t> record(236, 0);
        host::OperatorSession session(test::operatorModule(), record.data(), c.duration);
        // Command 4 with a sub-command that shows nothing: the record gets its defaults.
        EXPECT_EQ(0, session.settingsUi(2));
        std::memcpy(&record[4], &c.mode, 4);
        std::memcpy(&record[8], &c.softness, 4);

        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
        test::FieldCapture capture;
        EXPECT_EQ(0, session.open(0));
        host::clearCalls();
        if (c.failRequest > 0) host::failCall("txGetAnimImage", c.failRequest);
        for (uint32_t p = 0; p < c.duration; ++p) {
            EXPECT_EQ(0, session.render(p, flagsAt(c, p))) << "position " << p;
        }
        EXPECT_EQ(requests_, host::callCount("txGetAnimImage"));
        EXPECT_EQ(0, session.close());
        host::clearFaults();
        omp_set_num_threads(previous);

        for (const host::LogRecord& r : host::logRecords()) {
            if (r.source == "src\\halcyone" || r.source == "src\\mask") locations.push_back(r.location);
        }
        return capture.fields();
    }

    Grey sourceMask_;
    std::vector<Picture> frames_;
    uint32_t requests_ = 0;  // requests of the clip the model expects in one run
};

TEST_P(FullRenderTest, EveryFieldMatchesTheModelAtOneAndFourThreads)
{
    const Case& c = GetParam();
    host::setFieldGeometry(c.width, c.height, c.aspect);
    host::setRowPadding(c.padding);
    test::setInputs(inputPixel);
    addMedia(c);
    TimingOption timing(c.stretch ? 0u : 1u);

    std::vector<int32_t> expectedLocations;
    const std::vector<Picture> expected = model(c, expectedLocations);

    std::vector<std::vector<test::DeliveredField>> runs;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " thread(s)");
        std::vector<int32_t> locations;
        runs.push_back(renderAll(c, threads, locations));
        const std::vector<test::DeliveredField>& delivered = runs.back();
        ASSERT_EQ(expected.size(), delivered.size());
        for (size_t p = 0; p < expected.size(); ++p) {
            EXPECT_TRUE(sameField(expected[p], delivered[p])) << "position " << p;
        }
        EXPECT_EQ(expectedLocations, locations);
    }
    ASSERT_EQ(2u, runs.size());
    for (size_t p = 0; p < runs[0].size() && p < runs[1].size(); ++p) {
        EXPECT_EQ(runs[0][p].pixels, runs[1][p].pixels) << "position " << p << ": 1 and 4 threads differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FullRenderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.id; });

}  // namespace
