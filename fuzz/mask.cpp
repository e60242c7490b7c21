// Fuzzes mask preparation (maskPrepare, the operator's compiled-in function) with masks of any
// size, image type and content against fields of any size and row padding, with one host
// service made to fail at one of its calls. maskPrepare takes the image over on every path:
// at the end the host must have seen no misuse, no write past an image and no image left live.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "finding.hpp"
#include "halcyone/halcyone.hpp"
#include "host/oplibcommon.h"
#include "orvanehost/control.hpp"

namespace h = orvane::host;

namespace {

constexpr std::array<const char*, 5> kServices = {"opAllocImage", "opConvertImage", "opScaleImage",
                                                  "opFreeImage", "opCalcDims"};

volatile unsigned sampleSum;

using orvane::fuzz::finding;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    h::resetHost();
    h::setLogSink(h::LogSink::Silent);
    h::setCallRecording(false);
    h::setImageCacheBytes(0);
    h::setFieldGeometry(in.ConsumeIntegralInRange(1, 200), in.ConsumeIntegralInRange(1, 120),
                        in.ConsumeBool() ? 938 : in.ConsumeIntegral<int16_t>());
    h::setRowPadding(in.ConsumeIntegralInRange(0, 12));
    static constexpr int32_t kTypes[] = {OP_TYPE_GREY16, OP_TYPE_GREY8, OP_TYPE_PIXEL32};
    const int32_t type = kTypes[in.ConsumeIntegralInRange(0, 2)];
    const int width = in.ConsumeIntegralInRange(1, 400);
    const int height = in.ConsumeIntegralInRange(1, 400);
    if (in.ConsumeBool())
        h::failCall(kServices[in.ConsumeIntegralInRange<size_t>(0, kServices.size() - 1)],
                    in.ConsumeIntegralInRange(1, 3));
    const std::vector<uint8_t> samples = in.ConsumeRemainingBytes<uint8_t>();

    OpImage* mask = h::newImage(width, height, type);
    if (mask == nullptr) return 0;
    // The input's bytes, over and over, fill the mask's pixels row by row.
    const int rowBytes = width * h::pixelBytes(type);
    size_t next = 0;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = h::rowPointer(mask, y);
        for (int x = 0; x < rowBytes; ++x) {
            row[x] = samples.empty() ? static_cast<uint8_t>(x ^ y) : samples[next];
            if (!samples.empty()) next = (next + 1) % samples.size();
        }
    }

    if (OpImage* prepared = halcyone::maskPrepare(mask)) {
        unsigned sum = 0;
        const int preparedRow = prepared->width * h::pixelBytes(prepared->type);
        for (int y = 0; y < prepared->height; ++y) {
            const uint8_t* row = h::rowPointer(prepared, y);
            for (int x = 0; x < preparedRow; ++x) sum += row[x];
        }
        sampleSum = sum;
        h::clearFaults();
        opFreeImage(prepared);
    }
    h::clearFaults();

    h::checkImageGuards("after mask preparation");
    if (const std::vector<std::string> live = h::describeLiveHandles(); !live.empty())
        finding(live, "left live");
    if (const std::vector<std::string> misuse = h::misuses(); !misuse.empty())
        finding(misuse, "host misuse");
    return 0;
}
