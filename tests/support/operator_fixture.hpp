// Test support for the operator, whichever way a program reaches it (its functions compiled
// into the program, or the built module loaded as a host loads it): a fixture that checks the
// host is left clean, and small builders for fields, masks, media and settings records.
// Nothing here loads the module; operator_harness.hpp does.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvanehost/control.hpp"
#include "host/oplib.h"
#include "host/operator.h"
#include "host_fixture.hpp"

namespace orvane::test {

// A small integer hash for test pictures: every pixel differs from its neighbours in every
// byte, without a stored table.
constexpr uint32_t mix(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= (d + 0x27D4EB2Fu) * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// A pixel word as the host stores it: byte 0 alpha, 1 Cr, 2 Cb, 3 Y.
constexpr uint32_t pixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t alpha)
{
    return uint32_t{y} << 24 | uint32_t{cb} << 16 | uint32_t{cr} << 8 | alpha;
}

using PixelFunction = std::function<uint32_t(int x, int y)>;
using SampleFunction = std::function<uint16_t(int x, int y)>;

// A tracked type 1 image (rows padded as the host currently pads them) filled from f.
OpImage* makeField(int width, int height, const PixelFunction& f);
// A tracked type 8 image filled from f.
OpImage* makeMask16(int width, int height, const SampleFunction& f);
// The pixels of a type 1 image, row after row, without the row padding.
std::vector<uint32_t> pixelsOf(const OpImage* image);
// The samples of a type 8 image, row after row, without the row padding.
std::vector<uint16_t> samplesOf(const OpImage* image);

// Field sources for both inputs: input i at position p delivers a field of the current field
// geometry filled from f(i, p, x, y).
void setInputs(std::function<uint32_t(int input, uint32_t position, int x, int y)> f);

// What opPutField received, field by field (the sink releases each field after copying it).
struct DeliveredField {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};
class FieldCapture {
public:
    // Installs the sink; every delivery returns `result`.
    explicit FieldCapture(int32_t result = 0);
    ~FieldCapture();
    const std::vector<DeliveredField>& fields() const { return *fields_; }

private:
    std::shared_ptr<std::vector<DeliveredField>> fields_;
};

// Registers a fully transparent clip of `frames` frames of the frame size of the current field
// geometry under the default animation path.
void addTransparentAnimation(int frames = 4);
// Registers a type 8 still under the default mask path.
void addDefaultMask(int width, int height, const SampleFunction& f);

// The frame numbers of the txGetAnimImage calls in the call record, in order.
std::vector<uint32_t> requestedFrames();

// The wipe's band mix of one byte as written: trunc(float(b) × v + float(a) × (1 − v)), each
// operation in single precision.
uint8_t bandByte(uint8_t a, uint8_t b, float v);

// The release calls (opFreeImage, txCloseAnim) in the call record since the last clearCalls, in
// order.
std::vector<std::string> releaseCalls();

// A 236-byte settings record as the host stores it.
using Record = std::array<uint8_t, OPE_SETTINGS_SIZE>;

// The 112 bytes of a default media reference to `path`, as the operator's defaults write it.
std::vector<uint8_t> defaultPrefs(const std::string& path);
// The record as the operator's defaults leave it: magic 0x0133EEEF, mode 1 (wipe), softness 10,
// the default mask and the default animation.
Record defaultRecord();

// Fixture for tests that drive the operator against the reference host: the host fixture
// (fresh host, captured logs, no leak and no misuse at the end) with the call record on, an
// empty memory pool and the operator's string catalogue registered.
class OperatorHostTest : public HostTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace orvane::test
