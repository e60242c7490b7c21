// Fuzzes the two base-layer mixes with hostile geometry. Each input takes one of two paths:
//  - the kernels on their own: crossfadeRows and wipeRows (the fast row kernels) over buffers of
//    any width and height (0 included) whose rows are strided wider than the pixels, each buffer
//    ending exactly where its last row does, against the plain reference rows on copies; any
//    difference of any byte (pixels, the padding between rows) is a finding;
//  - the operator's field functions (blendCrossfade, wipeField) with host fields of any two
//    sizes, row padding and a mask of any size, type and row length: a field that cannot be
//    mixed fails cleanly, a field that can equals the reference mix, and the host sees no
//    misuse, no write past an image and no image left live.
// The wipe's band limits come from wipeBand with soft widths and offsets at and beyond their
// limits (negative, huge, not a number), its ramp as large as the band may index.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "finding.hpp"
#include "halcyone/halcyone.hpp"
#include "halcyone/kernels.hpp"
#include "host/oplibcommon.h"
#include "orvanehost/control.hpp"

namespace h = orvane::host;

namespace {

using orvane::fuzz::finding;

// Bytes from a small generator: the pixel contents, which need no fuzzer bytes of their own.
struct Pattern {
    uint32_t state;
    uint8_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<uint8_t>(state >> 11);
    }
};

// A soft width or an edge offset: one open can produce, or a value beyond any it produces.
float edgeValue(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return static_cast<float>(in.ConsumeIntegralInRange(0, 100) * 655.36);
    case 1: return std::numeric_limits<float>::quiet_NaN();
    case 2: return in.ConsumeBool() ? std::numeric_limits<float>::infinity()
                                    : -std::numeric_limits<float>::infinity();
    case 3: return in.ConsumeBool() ? 65536.0f : 65537.5f;
    case 4: return static_cast<float>(in.ConsumeIntegralInRange(-200000, 200000));
    default: return in.ConsumeFloatingPoint<float>();
    }
}

// The band of one field and a ramp as long as that band may index: trunc(softWidth) + 1
// entries of the soft width wipeBand works with (bounded to 0..65536), allocated exactly so
// that any index past it is seen by the address sanitizer.
struct Band {
    halcyone::WipeBand limits{};
    float* ramp = nullptr;
    ~Band() { std::free(ramp); }
};

void makeBand(FuzzedDataProvider& in, Band& band, uint32_t duration, uint32_t position)
{
    float softWidth = edgeValue(in);
    const float edgeOffset = edgeValue(in);
    band.limits = halcyone::wipeBand(softWidth, edgeOffset, duration, position);
    if (!(softWidth >= 0.0f)) softWidth = 0.0f;
    if (softWidth > 65536.0f) softWidth = 65536.0f;
    band.ramp = halcyone::buildRamp(0.0f, softWidth);
    if (band.ramp == nullptr) finding("no ramp for soft width " + std::to_string(softWidth));
}

// A mask sample: any value, or one near the band's limits so that runs touch the band.
uint16_t maskSample(uint8_t mode, uint8_t byte, const halcyone::WipeBand& band)
{
    int64_t value = 0;
    switch (mode % 4) {
    case 0: value = byte * 257; break;
    case 1: value = int64_t{band.lo} + byte - 128; break;
    case 2: value = int64_t{band.hi} + byte - 128; break;
    default: value = int64_t{band.lo} + (int64_t{band.hi} - band.lo) * byte / 255; break;
    }
    return static_cast<uint16_t>(value < 0 ? 0 : (value > 65535 ? 65535 : value));
}

// ---- The kernels on their own -------------------------------------------------------------

// Rows of `rowBytes` bytes, `stride` apart; the buffer ends where the last row does.
std::vector<uint8_t> rowsBuffer(int height, ptrdiff_t stride, ptrdiff_t rowBytes, Pattern& p)
{
    std::vector<uint8_t> buffer(height == 0 ? 0 : size_t((height - 1) * stride + rowBytes));
    for (uint8_t& byte : buffer) byte = p.next();
    return buffer;
}

// An image record that only describes memory (no host image): what the row walks read.
OpImage describe(void* data, int width, int height, int32_t type, ptrdiff_t stride)
{
    OpImage image{};
    image.data = data;
    image.width = static_cast<int16_t>(width);
    image.height = static_cast<int16_t>(height);
    image.type = type;
    image.bytesPerRow = static_cast<int16_t>(stride);
    image.modulo = static_cast<int32_t>(stride);
    return image;
}

void compare(const std::vector<uint8_t>& fast, const std::vector<uint8_t>& reference,
             const std::string& what)
{
    if (fast == reference) return;
    size_t at = 0;
    while (fast[at] == reference[at]) ++at;
    char text[160];
    std::snprintf(text, sizeof text, "%s: byte %zu is %u, the reference gives %u", what.c_str(),
                  at, fast[at], reference[at]);
    finding(text);
}

void kernels(FuzzedDataProvider& in)
{
    const bool wide = in.ConsumeBool();
    const int width = wide ? in.ConsumeIntegralInRange(0, 8200) : in.ConsumeIntegralInRange(0, 70);
    const int height = wide ? in.ConsumeIntegralInRange(0, 3) : in.ConsumeIntegralInRange(0, 24);
    const ptrdiff_t rowBytes = ptrdiff_t{4} * width;
    const ptrdiff_t aStride = rowBytes + in.ConsumeIntegralInRange(0, 67);
    const ptrdiff_t bStride = rowBytes + in.ConsumeIntegralInRange(0, 67);
    Pattern pattern{in.ConsumeIntegral<uint32_t>() | 1u};
    std::vector<uint8_t> a = rowsBuffer(height, aStride, rowBytes, pattern);
    std::vector<uint8_t> b = rowsBuffer(height, bStride, rowBytes, pattern);
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) +
                                 " strides " + std::to_string(aStride) + "/" +
                                 std::to_string(bStride);

    if (in.ConsumeBool()) {
        const uint8_t weight =
            in.ConsumeBool() ? in.ConsumeIntegral<uint8_t>()
                             : halcyone::crossfadeWeight(in.ConsumeIntegral<uint32_t>(),
                                                         in.ConsumeIntegral<uint32_t>());
        std::vector<uint8_t> fastB = b;
        std::vector<uint8_t> referenceB = b;
        const OpImage ia = describe(a.data(), width, height, OP_TYPE_PIXEL32, aStride);
        OpImage fast = describe(fastB.data(), width, height, OP_TYPE_PIXEL32, bStride);
        OpImage reference = describe(referenceB.data(), width, height, OP_TYPE_PIXEL32, bStride);
        const std::vector<uint8_t> before = a;
        halcyone::crossfadeRows(&ia, &fast, width, height, weight, true);
        halcyone::crossfadeRows(&ia, &reference, width, height, weight, false);
        compare(fastB, referenceB, "crossfade " + geometry + " weight " + std::to_string(weight));
        compare(a, before, "crossfade " + geometry + " changed the outgoing field");
        return;
    }

    // The wipe reads mask rows 2r + parity, so the mask has 2 × height rows of its own stride.
    const ptrdiff_t maskRow = ptrdiff_t{2} * width;
    const ptrdiff_t maskStride = maskRow + 2 * in.ConsumeIntegralInRange(0, 33);
    if (maskStride > std::numeric_limits<int16_t>::max()) return;  // bytesPerRow is 16-bit
    const int parity = in.ConsumeBool() ? 1 : 0;
    Band band;
    makeBand(in, band, in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>());
    const uint8_t mode = in.ConsumeIntegral<uint8_t>();
    const std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
    std::vector<uint8_t> mask(height == 0 ? 0 : size_t((2 * height - 1) * maskStride + maskRow));
    for (size_t i = 0; i + 1 < mask.size(); i += 2) {
        const uint8_t byte = bytes.empty() ? pattern.next() : bytes[(i / 2) % bytes.size()];
        const uint16_t sample = maskSample(mode + static_cast<uint8_t>(i / 2 / 8), byte, band.limits);
        std::memcpy(&mask[i], &sample, 2);
    }

    std::vector<uint8_t> referenceA = a;
    const OpImage im = describe(mask.data(), width, 2 * height, OP_TYPE_GREY16, maskStride);
    OpImage fast = describe(a.data(), width, height, OP_TYPE_PIXEL32, aStride);
    const OpImage ib = describe(b.data(), width, height, OP_TYPE_PIXEL32, bStride);
    const std::vector<uint8_t> beforeB = b;
    const std::vector<uint8_t> beforeMask = mask;
    if (!halcyone::wipeRows(&fast, &ib, &im, parity, band.limits.lo, band.limits.hi, band.ramp))
        finding("wipe " + geometry + " reported an abort that nobody requested");
    for (int r = 0; r < height; ++r) {
        const auto* m = reinterpret_cast<const uint16_t*>(mask.data() + (2 * r + parity) * maskStride);
        halcyone::wipeRowReference(referenceA.data() + r * aStride, b.data() + r * bStride, m,
                                   width, band.limits.lo, band.limits.hi, band.ramp);
    }
    compare(a, referenceA,
            "wipe " + geometry + " mask stride " + std::to_string(maskStride) + " parity " +
                std::to_string(parity) + " band " + std::to_string(band.limits.lo) + ".." +
                std::to_string(band.limits.hi));
    compare(b, beforeB, "wipe " + geometry + " changed the incoming field");
    compare(mask, beforeMask, "wipe " + geometry + " changed the mask");
}

// ---- The field functions with host images ------------------------------------------------

struct FieldShape {
    int width = 0;
    int height = 0;
    uint32_t seed = 1;
};

OpImage* patternImage(int width, int height, int32_t type, uint32_t seed)
{
    OpImage* image = h::newImage(width, height, type);
    if (image == nullptr) return nullptr;
    Pattern p{seed | 1u};
    const int rowBytes = width * h::pixelBytes(type);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = h::rowPointer(image, y);
        for (int x = 0; x < rowBytes; ++x) row[x] = p.next();
    }
    return image;
}

FieldShape fieldShape(FuzzedDataProvider& in)
{
    FieldShape shape;
    shape.width = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 40)
                                   : in.ConsumeIntegralInRange(0, 2100);
    shape.height = in.ConsumeIntegralInRange(0, shape.width > 200 ? 6 : 40);
    shape.seed = in.ConsumeIntegral<uint32_t>();
    return shape;
}

// The rows of a field image as the operator received them (pixels only).
std::vector<uint8_t> pixelRows(const OpImage* image)
{
    std::vector<uint8_t> rows;
    const size_t rowBytes = size_t(4) * size_t(image->width);
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* row = h::rowPointer(image, y);
        rows.insert(rows.end(), row, row + rowBytes);
    }
    return rows;
}

void fields(FuzzedDataProvider& in)
{
    h::setRowPadding(in.ConsumeIntegralInRange(0, 40));
    const FieldShape shapeA = fieldShape(in);
    const FieldShape shapeB = in.ConsumeBool() ? shapeA : fieldShape(in);
    const bool wipe = in.ConsumeBool();
    OpCommand command{};
    command.command = 3;
    command.duration = in.ConsumeIntegral<uint32_t>();
    command.position = in.ConsumeIntegral<uint32_t>();
    command.flags = in.ConsumeBool() ? OP_FLAG_SECOND_FIELD : 0;

    // The two fields the operator is handed (each once), and copies of what they held.
    OpImage* fieldA = patternImage(shapeA.width, shapeA.height, OP_TYPE_PIXEL32, shapeA.seed);
    OpImage* fieldB = patternImage(shapeB.width, shapeB.height, OP_TYPE_PIXEL32, shapeB.seed);
    std::vector<uint8_t> givenA = fieldA != nullptr ? pixelRows(fieldA) : std::vector<uint8_t>{};
    std::vector<uint8_t> givenB = fieldB != nullptr ? pixelRows(fieldB) : std::vector<uint8_t>{};
    const int aWidth = fieldA != nullptr ? fieldA->width : 0;
    const int aHeight = fieldA != nullptr ? fieldA->height : 0;
    const int bWidth = fieldB != nullptr ? fieldB->width : 0;
    const int bHeight = fieldB != nullptr ? fieldB->height : 0;
    h::setFieldSource(0, h::makeFieldSource([&](uint32_t) { return std::exchange(fieldA, nullptr); }));
    h::setFieldSource(1, h::makeFieldSource([&](uint32_t) { return std::exchange(fieldB, nullptr); }));
    const auto rowOf = [](std::vector<uint8_t>& rows, int width, int y) {
        return rows.data() + size_t(4) * size_t(width) * size_t(y);
    };
    const std::string sizes = std::to_string(aWidth) + "x" + std::to_string(aHeight) + " and " +
                              std::to_string(bWidth) + "x" + std::to_string(bHeight);

    if (!wipe) {
        OpImage* result = halcyone::blendCrossfade(&command);
        if (result != nullptr) {
            if (givenA.empty() || givenB.empty() || aWidth > bWidth || aHeight > bHeight)
                finding("a crossfade of fields " + sizes + " was mixed");
            const uint8_t weight = halcyone::crossfadeWeight(command.duration, command.position);
            for (int y = 0; y < aHeight; ++y)
                halcyone::crossfadeRowReference(rowOf(givenA, aWidth, y), rowOf(givenB, bWidth, y),
                                                aWidth, weight);
            if (result->width != bWidth || result->height != bHeight)
                finding("a crossfade of fields " + sizes + " returned an image of another size");
            compare(pixelRows(result), givenB, "crossfade of fields " + sizes);
            opFreeImage(result);
        }
    } else {
        static constexpr int32_t kTypes[] = {OP_TYPE_GREY16, OP_TYPE_GREY16, OP_TYPE_GREY8,
                                             OP_TYPE_PIXEL32};
        const int32_t maskType = kTypes[in.ConsumeIntegralInRange(0, 3)];
        const int maskWidth = in.ConsumeBool() ? aWidth + in.ConsumeIntegralInRange(-2, 2)
                                               : in.ConsumeIntegralInRange(1, 2100);
        const int maskHeight = in.ConsumeBool() ? 2 * aHeight + in.ConsumeIntegralInRange(-2, 2)
                                                : in.ConsumeIntegralInRange(1, 80);
        Band band;
        makeBand(in, band, command.duration, command.position);
        h::setRowPadding(in.ConsumeIntegralInRange(0, 40));
        OpImage* mask = h::newImage(maskWidth, maskHeight, maskType);
        if (mask != nullptr && maskType == OP_TYPE_GREY16) {
            const uint8_t mode = in.ConsumeIntegral<uint8_t>();
            Pattern p{in.ConsumeIntegral<uint32_t>() | 1u};
            for (int y = 0; y < maskHeight; ++y) {
                auto* row = reinterpret_cast<uint16_t*>(h::rowPointer(mask, y));
                for (int x = 0; x < maskWidth; ++x)
                    row[x] = maskSample(static_cast<uint8_t>(mode + x / 8), p.next(), band.limits);
            }
        }
        const std::string shape = "a wipe of fields " + sizes + " against a mask " +
                                  std::to_string(maskWidth) + "x" + std::to_string(maskHeight) +
                                  " type " + std::to_string(maskType);
        OpImage* result = halcyone::wipeField(&command, mask, band.limits.lo, band.limits.hi,
                                              band.ramp);
        if (result != nullptr) {
            if (mask == nullptr || maskType != OP_TYPE_GREY16 || maskWidth != aWidth ||
                maskHeight < 2 * aHeight || bWidth != aWidth || bHeight != aHeight)
                finding(shape + " was mixed");
            const int parity = (command.flags & OP_FLAG_SECOND_FIELD) != 0 ? 1 : 0;
            for (int y = 0; y < aHeight; ++y) {
                const auto* m =
                    reinterpret_cast<const uint16_t*>(h::rowPointer(mask, 2 * y + parity));
                halcyone::wipeRowReference(rowOf(givenA, aWidth, y), rowOf(givenB, aWidth, y), m,
                                           aWidth, band.limits.lo, band.limits.hi, band.ramp);
            }
            if (result->width != aWidth || result->height != aHeight)
                finding(shape + " returned an image of another size");
            compare(pixelRows(result), givenA, shape);
            opFreeImage(result);
        }
        if (mask != nullptr) h::deleteImage(mask);
    }
    h::setFieldSource(0, nullptr);
    h::setFieldSource(1, nullptr);
    // A field the operator never asked for (a failed first request, a missing mask).
    h::deleteImage(fieldA);
    h::deleteImage(fieldB);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    h::resetHost();
    h::setLogSink(h::LogSink::Silent);
    h::setCallRecording(false);
    h::setImageCacheBytes(0);
    if (in.ConsumeBool()) {
        kernels(in);
    } else {
        fields(in);
    }
    h::checkImageGuards("after the mix");
    if (const std::vector<std::string> live = h::describeLiveHandles(); !live.empty())
        finding(live, "left live");
    if (const std::vector<std::string> misuse = h::misuses(); !misuse.empty())
        finding(misuse, "host misuse");
    return 0;
}
