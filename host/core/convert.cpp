// oplibcommon: conversion among the pixel types, field extraction and fit computation.
//
// Conversions: 16-bit grey (type 8) and 8-bit grey (type 3) convert by g3 = g8 >> 8 and
// g8 = g3 x 257. Grey becomes a type 1 pixel in video range, Y = 16 + g x 219 / max rounded to
// nearest (max 255 or 65535), Cb = Cr = 128 and alpha 255. A type 1 pixel becomes full-range
// grey from its Y alone: g = (Y - 16) x max / 219 rounded to nearest, Y below 16 giving 0 and
// above 235 giving max. Rounding both ways makes Y -> grey -> Y exact for every Y in 16..235.
#include <algorithm>
#include <cstring>

#include "core/core_internal.hpp"
#include "core/entry.hpp"
#include "orvanehost/control.hpp"
#include "host/oplibcommon.h"

namespace orvane::host::core {
namespace {

constexpr int kMaxSide = 32767;

uint32_t greyMax(int32_t type)
{
    return type == OP_TYPE_GREY16 ? 65535u : 255u;
}

uint32_t readSample(const uint8_t* row, int x, int32_t type)
{
    if (type == OP_TYPE_GREY16) {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        return v;
    }
    return row[x];
}

void writeSample(uint8_t* row, int x, int32_t type, uint32_t v)
{
    if (type == OP_TYPE_GREY16) {
        const auto s = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * x, &s, 2);
    } else {
        row[x] = static_cast<uint8_t>(v);
    }
}

// Grey of one type to grey of another.
uint32_t greyToGrey(uint32_t g, int32_t from, int32_t to)
{
    if (from == to)
        return g;
    return from == OP_TYPE_GREY16 ? g >> 8 : g * 257u;
}

uint8_t greyToY(uint32_t g, int32_t from)
{
    const uint32_t max = greyMax(from);
    return static_cast<uint8_t>(16u + (g * 219u + max / 2u) / max);
}

uint32_t yToGrey(uint8_t y, int32_t to)
{
    const uint32_t max = greyMax(to);
    if (y <= 16)
        return 0;
    if (y >= 235)
        return max;
    return ((y - 16u) * max + 109u) / 219u;
}

void convertRow(const uint8_t* src, int32_t from, uint8_t* dst, int32_t to, int width)
{
    if (from == to) {
        std::memcpy(dst, src, static_cast<size_t>(width) * static_cast<size_t>(pixelBytes(from)));
        return;
    }
    for (int x = 0; x < width; ++x) {
        if (from == OP_TYPE_PIXEL32) {
            writeSample(dst, x, to, yToGrey(src[4 * x + 3], to));
        } else if (to == OP_TYPE_PIXEL32) {
            uint8_t* p = dst + 4 * x;
            p[0] = 255;
            p[1] = 128;
            p[2] = 128;
            p[3] = greyToY(readSample(src, x, from), from);
        } else {
            writeSample(dst, x, to, greyToGrey(readSample(src, x, from), from, to));
        }
    }
}

// Rounded quotient of two positive numbers.
int64_t roundedDiv(int64_t num, int64_t den)
{
    return (num + den / 2) / den;
}

}  // namespace
}  // namespace orvane::host::core

using namespace orvane::host;

extern "C" OpImage* opConvertImage(OpImage* image, int32_t type, uint32_t flags)
{
    return core::hostEntry(
        "opConvertImage", static_cast<OpImage*>(nullptr),
        [&] {
            return core::imageText(image) + ", " + std::to_string(type) + ", " +
                   std::to_string(flags);
        },
        [&](core::ServiceCall& call) -> OpImage* {
            if (call.faulted() || !core::checkImage(image, "opConvertImage") ||
                pixelBytes(type) == 0) {
                call.result("null");
                return nullptr;
            }
            OpImage* out = newImage(image->width, image->height, type, "opConvertImage");
            if (out != nullptr) {
                out->aspect = image->aspect;
                for (int y = 0; y < image->height; ++y)
                    core::convertRow(rowPointer(image, y), image->type, rowPointer(out, y), type,
                                     image->width);
            }
            call.result([&] { return core::imageText(out); });
            return out;
        });
}

extern "C" OpImage* opMakeField(OpImage* frame, uint32_t flags, int32_t parity)
{
    return core::hostEntry(
        "opMakeField", static_cast<OpImage*>(nullptr),
        [&] {
            return core::imageText(frame) + ", " + std::to_string(flags) + ", " +
                   std::to_string(parity);
        },
        [&](core::ServiceCall& call) -> OpImage* {
            if (call.faulted() || !core::checkImage(frame, "opMakeField") ||
                (parity != 0 && parity != 1)) {
                call.result("null");
                return nullptr;
            }
            // Parity 0 is the frame's first field in time: its even rows when the top field
            // comes first, its odd rows when the bottom field does.
            const int firstRow = topFieldFirst() ? parity : 1 - parity;
            const int rows = (frame->height - firstRow + 1) / 2;
            if (rows < 1) {
                call.result("null");
                return nullptr;
            }
            OpImage* field = newImage(frame->width, rows, frame->type, "opMakeField");
            if (field != nullptr) {
                field->aspect = frame->aspect;
                const size_t rowBytes = static_cast<size_t>(frame->width) *
                                        static_cast<size_t>(pixelBytes(frame->type));
                for (int r = 0; r < rows; ++r)
                    std::memcpy(rowPointer(field, r), rowPointer(frame, firstRow + 2 * r),
                                rowBytes);
            }
            call.result([&] { return core::imageText(field); });
            return field;
        });
}

// Mode 3: the largest size inside the target whose displayed proportions are the source's.
// Displayed width = width x 1000 / aspect, so keeping proportions means
//   W / (ta x H) = w / (sa x h).
// When the source is displayed at least as wide as the target the width limits (W = tw);
// otherwise the height does (H = th). The other side is rounded to nearest and kept in 1..target.
extern "C" int32_t opCalcDims(int32_t* width, int32_t* height, int32_t sourceAspect,
                              int32_t targetWidth, int32_t targetHeight, int32_t targetAspect,
                              int32_t mode)
{
    return core::hostEntry(
        "opCalcDims", int32_t{-1},
        [&] {
            return (width ? std::to_string(*width) : "null") + ", " +
                   (height ? std::to_string(*height) : "null") + ", " +
                   std::to_string(sourceAspect) + ", " + std::to_string(targetWidth) + ", " +
                   std::to_string(targetHeight) + ", " + std::to_string(targetAspect) + ", " +
                   std::to_string(mode);
        },
        [&](core::ServiceCall& call) -> int32_t {
            auto inRange = [](int64_t v) { return v >= 1 && v <= core::kMaxSide; };
            if (call.faulted() || width == nullptr || height == nullptr || mode != 3 ||
                !inRange(*width) || !inRange(*height) || !inRange(sourceAspect) ||
                !inRange(targetWidth) || !inRange(targetHeight) || !inRange(targetAspect)) {
                call.result("-1");
                return -1;
            }
            const int64_t w = *width, h = *height, sa = sourceAspect;
            const int64_t tw = targetWidth, th = targetHeight, ta = targetAspect;
            int64_t outW = tw, outH = th;
            if (w * ta * th >= tw * sa * h)
                outH = core::roundedDiv(tw * sa * h, w * ta);
            else
                outW = core::roundedDiv(th * w * ta, sa * h);
            outW = std::clamp<int64_t>(outW, 1, tw);
            outH = std::clamp<int64_t>(outH, 1, th);
            *width = static_cast<int32_t>(outW);
            *height = static_cast<int32_t>(outH);
            call.result([&] {
                return "0 (" + std::to_string(outW) + "x" + std::to_string(outH) + ")";
            });
            return 0;
        });
}
