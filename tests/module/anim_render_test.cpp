// The animation layer through the loaded module: a render command blends the fitted animation
// over the base field and delivers it, and reads the descriptor's timing option at every render.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "halcyone/halcyone.hpp"
#include "orvanehost/pool.hpp"
#include "support/operator_harness.hpp"

namespace {

using namespace orvane;
using orvane::test::pixel;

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
        host::clearCalls();
        EXPECT_EQ(0, session.render(s.position));
        EXPECT_EQ(s.requests, test::requestedFrames());
    }
    session.close();
}

}  // namespace
