// oplibcommon: opScaleImage, resampling with libswscale's bilinear filter (bit-exact mode, so
// results do not depend on the CPU). Type 3 scales as GRAY8, type 8 as native GRAY16, type 1 as
// four separate 8-bit planes (alpha, Cr, Cb, Y each filtered alike, nothing mixed across
// channels). An image of the same size is copied exactly.
// The scaler works on private copies of the planes (see Plane), never on image memory.
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "core/core_internal.hpp"
#include "host/control.hpp"
#include "host/oplibcommon.h"

using namespace orvane::host;

namespace {

struct SwsFree {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
using Scaler = std::unique_ptr<SwsContext, SwsFree>;

Scaler makeScaler(int sw, int sh, int dw, int dh, AVPixelFormat format)
{
    return Scaler(sws_getContext(sw, sh, format, dw, dh, format,
                                 SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                                 nullptr));
}

// A plane in the scaler's own memory: libswscale reads and writes whole vector blocks, past
// the last pixel of a row and past the last row, so it never works on an image's memory
// directly. Rows are 64-byte aligned with a spare block, plus spare rows.
struct Plane {
    Plane(int width, int height, int sampleBytes)
        : stride((width * sampleBytes + 63) / 64 * 64 + 64),
          rowBytes(width * sampleBytes),
          memory(static_cast<size_t>(stride) * static_cast<size_t>(height + 4) + 64)
    {
    }
    uint8_t* row(int y)
    {
        const uintptr_t base = reinterpret_cast<uintptr_t>(memory.data());
        const uintptr_t aligned = (base + 63) / 64 * 64;
        return memory.data() + (aligned - base) +
               static_cast<size_t>(y) * static_cast<size_t>(stride);
    }
    int stride;
    int rowBytes;
    std::vector<uint8_t> memory;
};

bool scalePlane(SwsContext* scaler, Plane& src, int srcHeight, Plane& dst)
{
    const uint8_t* const srcPlanes[4] = {src.row(0), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {src.stride, 0, 0, 0};
    uint8_t* const dstPlanes[4] = {dst.row(0), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {dst.stride, 0, 0, 0};
    return sws_scale(scaler, srcPlanes, srcStrides, 0, srcHeight, dstPlanes, dstStrides) > 0;
}

bool scaleImage(const OpImage* src, OpImage* dst)
{
    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    const int bytes = pixelBytes(src->type);
    if (sw == dw && sh == dh) {
        for (int y = 0; y < sh; ++y)
            std::memcpy(rowPointer(dst, y), rowPointer(src, y),
                        static_cast<size_t>(sw) * static_cast<size_t>(bytes));
        return true;
    }
    const bool wide = src->type == OP_TYPE_GREY16;
    Scaler scaler = makeScaler(sw, sh, dw, dh, wide ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8);
    if (!scaler)
        return false;
    // Grey images are one plane; type 1 is split into its four byte channels, each scaled
    // alone and interleaved back, so nothing mixes across channels.
    const int sampleBytes = wide ? 2 : 1;
    const int channels = src->type == OP_TYPE_PIXEL32 ? 4 : 1;
    Plane in(sw, sh, sampleBytes);
    Plane out(dw, dh, sampleBytes);
    for (int c = 0; c < channels; ++c) {
        for (int y = 0; y < sh; ++y) {
            const uint8_t* row = rowPointer(src, y);
            uint8_t* plane = in.row(y);
            if (channels == 1)
                std::memcpy(plane, row, static_cast<size_t>(in.rowBytes));
            else
                for (int x = 0; x < sw; ++x)
                    plane[x] = row[4 * x + c];
        }
        if (!scalePlane(scaler.get(), in, sh, out))
            return false;
        for (int y = 0; y < dh; ++y) {
            uint8_t* row = rowPointer(dst, y);
            const uint8_t* plane = out.row(y);
            if (channels == 1)
                std::memcpy(row, plane, static_cast<size_t>(out.rowBytes));
            else
                for (int x = 0; x < dw; ++x)
                    row[4 * x + c] = plane[x];
        }
    }
    return true;
}

}  // namespace

extern "C" int32_t opScaleImage(OpImage* source, OpImage* destination, uint32_t flags)
{
    try {
        const std::string args = core::imageText(source) + ", " + core::imageText(destination) +
                                 ", " + std::to_string(flags);
        if (injectFault("opScaleImage") || !core::checkImage(source, "opScaleImage") ||
            !core::checkImage(destination, "opScaleImage") || source == destination ||
            source->type != destination->type || !scaleImage(source, destination)) {
            recordCall("opScaleImage", args, "-1");
            return -1;
        }
        recordCall("opScaleImage", args, "0");
        return 0;
    } catch (...) {
        return -1;
    }
}
