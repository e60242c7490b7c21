// HostTest: the fixture every test that talks to the reference host derives from. It starts each
// test with a fresh host (captured logs, PAL field geometry) and fails the test for every handle
// left live and every misuse the host saw, so leaks and contract violations never pass quietly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "orvanehost/control.hpp"
#include "host/oplib.h"

namespace orvane::test {

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Checks that no handle is live and no misuse was reported; each one becomes a failure.
// Then releases leaked images, forgets other leaked handles and clears the misuses, so the
// next test starts clean. HostTest::TearDown calls it; other fixtures may too.
void expectCleanHost();

// The 32-bit value of a type 1 pixel as fxSetImage takes it: Y << 24 | Cb << 16 | Cr << 8 | A.
constexpr uint32_t pixelValue(uint8_t y, uint8_t cb, uint8_t cr, uint8_t alpha)
{
    return static_cast<uint32_t>(y) << 24 | static_cast<uint32_t>(cb) << 16 |
           static_cast<uint32_t>(cr) << 8 | alpha;
}

// A new tracked type 1 image (newImage) whose pixel (x, y) holds fill(x, y) as a little-endian
// word (byte 0 alpha, 1 Cr, 2 Cb, 3 Y). Null when the host cannot allocate it.
OpImage* makePixelImage(int width, int height, const std::function<uint32_t(int x, int y)>& fill);
// A new tracked grey image (type 3 or 8) whose sample (x, y) is fill(x, y).
OpImage* makeGreyImage(int width, int height, int32_t type,
                       const std::function<uint32_t(int x, int y)>& fill);

// Pixel (x, y) of a type 1 image as a little-endian word; sample (x, y) of a grey image.
uint32_t pixelAt(const OpImage* image, int x, int y);
void setPixelAt(OpImage* image, int x, int y, uint32_t value);

// Same size and type, and the same pixels (padding ignored). On failure the message names the
// first difference: "pixel (12, 3) byte 2: expected 0x80, actual 0x7f".
::testing::AssertionResult sameImage(const OpImage* expected, const OpImage* actual);

}  // namespace orvane::test
