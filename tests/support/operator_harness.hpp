// Test support for the operator: the built module loaded once as a host loads it, a fixture
// that checks the host is left clean, and small builders for fields, masks and media.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvanehost/control.hpp"
#include "host/oplib.h"
#include "host/operator.h"
#include "orvanehost/operator_module.hpp"
#include "host_fixture.hpp"

namespace orvane::test {

// The module at ORVANE_MODULE_PATH, loaded once for the whole test program (a failed load
// aborts the program with the loader's message).
const host::OperatorModule& operatorModule();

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

// A 236-byte settings record as the host stores it.
using Record = std::array<uint8_t, OPE_SETTINGS_SIZE>;

// Fixture for operator tests: the host fixture (fresh host, captured logs, no leak and no misuse
// at the end) with the call record on, an empty memory pool, the operator's string catalogue
// registered and the module loaded.
class OperatorTest : public HostTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace orvane::test
