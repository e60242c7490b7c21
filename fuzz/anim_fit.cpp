// Fuzzes the animation fit: the operator's animFetchField (compiled in) against the reference
// host's opCalcDims, opAllocImage, fxSetImage, opScaleImage, fxComposeSP and opMakeField, with
// animation frames of any size and aspect (an in-memory clip), frame geometries of any size and
// aspect, stretch on or off, field order and a run of positions. Each input takes one of three
// paths:
//  - the fetch: every field it returns has the base field's size, and each of its pixels is
//    either the canvas's transparent fill or the animation's colour (to within the scaler's
//    rounding), the latter exactly where the last compose placed the scaled frame (clipped to
//    the canvas);
//  - opCalcDims alone: a success fits inside the target, touches it on one side and keeps the
//    source's displayed proportions to within the rounding of one side;
//  - opScaleImage and fxComposeSP of images of any size and type at any offset: a uniform source
//    scales to a uniform result (to within the scaler's rounding), and a compose changes exactly
//    the clipped rectangle.
// Throughout, the host must see no misuse, no write past an image and no handle left live.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "finding.hpp"
#include "halcyone/halcyone.hpp"
#include "host/oplibcommon.h"
#include "host/qefxlib.h"
#include "host/txlib.h"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"

namespace h = orvane::host;

namespace {

constexpr const char* kClipPath = "/animpool/anim/fuzz/clip.mov";
constexpr uint32_t kCanvasFill = 0x10808000u;  // Y 16, Cb 128, Cr 128, alpha 0

using orvane::fuzz::finding;

int16_t aspectValue(FuzzedDataProvider& in)
{
    static constexpr int16_t kCommon[] = {1000, 938, 703, 1067, 1422, 0, 1, -1000, 32767};
    return in.ConsumeBool() ? kCommon[in.ConsumeIntegralInRange<size_t>(0, std::size(kCommon) - 1)]
                            : in.ConsumeIntegral<int16_t>();
}

// A side of at most `most` pixels, mostly small, sometimes 0 or beyond the host's 32767.
int sideValue(FuzzedDataProvider& in, int most)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return in.ConsumeIntegralInRange(-2, 2);
    case 1: return most;
    default: return in.ConsumeIntegralInRange(1, most);
    }
}

OpImage* uniformImage(int width, int height, int32_t type, uint32_t value)
{
    OpImage* image = h::newImage(width, height, type);
    if (image == nullptr) return nullptr;
    const int bytes = h::pixelBytes(type);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = h::rowPointer(image, y);
        for (int x = 0; x < width; ++x) std::memcpy(row + x * bytes, &value, size_t(bytes));
    }
    return image;
}

uint32_t pixelAt(const OpImage* image, int x, int y)
{
    uint32_t value = 0;
    std::memcpy(&value, h::rowPointer(image, y) + size_t(x) * size_t(h::pixelBytes(image->type)),
                size_t(h::pixelBytes(image->type)));
    return value;
}

// Whether a scaled sample is the constant it was scaled from, to within what libswscale's
// bilinear filter holds at extreme reductions (more than about 128 times on one side): one 8-bit
// step per channel, 256 in a 16-bit sample.
bool nearValue(uint32_t got, uint32_t want, int32_t type)
{
    if (type == OP_TYPE_GREY16) {
        const int difference = static_cast<int>(got & 0xFFFF) - static_cast<int>(want & 0xFFFF);
        return difference >= -256 && difference <= 256;
    }
    for (int c = 0; c < h::pixelBytes(type); ++c) {
        const int difference = static_cast<int>((got >> (8 * c)) & 0xFF) -
                               static_cast<int>((want >> (8 * c)) & 0xFF);
        if (difference < -1 || difference > 1) return false;
    }
    return true;
}

// ---- The fetch ----------------------------------------------------------------------------

struct Placement {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // canvas columns [x0, x1), rows [y0, y1)
};

// Where the fetch just made a new canvas: nullopt when it made none, a placement (possibly empty)
// when it did. The compose's source size and offsets come from the call record.
std::optional<std::optional<Placement>> newCanvas(int canvasWidth, int canvasHeight)
{
    bool made = false;
    std::optional<Placement> placed;
    bool scaled = false;
    for (const h::CallRecord& call : h::calls()) {
        if (call.service == "fxSetImage" && call.result == "0") {
            made = true;
            placed.reset();
            scaled = false;
        } else if (call.service == "opScaleImage") {
            scaled = call.result == "0";
        } else if (call.service == "fxComposeSP" && call.result == "0" && scaled) {
            int w = 0, h = 0;
            double x = 0, y = 0;
            if (std::sscanf(call.arguments.c_str(),
                            "%*s (%dx%d type %*d), %*s (%*dx%*d type %*d), %lf, %lf", &w, &h, &x,
                            &y) != 4)
                finding("unreadable fxComposeSP record: " + call.arguments);
            const int ox = static_cast<int>(x), oy = static_cast<int>(y);
            placed = Placement{std::max(ox, 0), std::max(oy, 0), std::min(ox + w, canvasWidth),
                               std::min(oy + h, canvasHeight)};
        }
    }
    if (!made) return std::nullopt;
    return placed;
}

void fetch(FuzzedDataProvider& in)
{
    h::setTopFieldFirst(in.ConsumeBool());
    h::setRowPadding(in.ConsumeIntegralInRange(0, 24));
    // The base field: a canvas of width × 2·height; a rare tall one passes the host's largest
    // side. An aspect far from any video format's can make the cover enlargement reach the
    // 16-bit bound on one side (the scaled frame then has up to 32767 × the other side's
    // pixels), so such aspects get small canvases, which keeps every input quick.
    const int16_t baseAspect = aspectValue(in);
    const bool usual = baseAspect >= 500 && baseAspect <= 2000;
    const bool tall = in.ConsumeIntegralInRange(0, 15) == 0;
    const auto baseWidth = static_cast<int16_t>(
        tall ? in.ConsumeIntegralInRange(-1, 4) : in.ConsumeIntegralInRange(-1, usual ? 800 : 48));
    const auto baseHeight = static_cast<int16_t>(
        tall ? in.ConsumeIntegralInRange(16000, 16500)
             : in.ConsumeIntegralInRange(-1, usual ? 300 : 24));
    const bool stretch = in.ConsumeBool();

    const int frameCount = in.ConsumeIntegralInRange(1, 3);
    const int frameWidth = sideValue(in, in.ConsumeIntegralInRange(0, 7) == 0 ? 700 : 80);
    const int frameHeight = sideValue(in, frameWidth > 80 ? 400 : 80);
    const int16_t frameAspect = aspectValue(in);
    const uint32_t colour = in.ConsumeIntegral<uint32_t>();
    std::vector<OpImage*> frames;
    for (int k = 0; k < frameCount; ++k) {
        OpImage* frame = uniformImage(frameWidth, frameHeight, OP_TYPE_PIXEL32, colour);
        if (frame == nullptr) break;
        frame->aspect = frameAspect;
        frames.push_back(frame);
    }
    if (frames.empty()) return;
    h::addMemoryClip(kClipPath, std::move(frames));
    const std::optional<TxPrefs> prefs = h::makePrefs(kClipPath);
    if (!prefs) finding("no reference for the clip");

    halcyone::TransInstance instance{};
    instance.anim = txOpenAnim(&*prefs, 0);
    if (instance.anim == nullptr) finding("the in-memory clip does not open");
    instance.animFrame = instance.anim->frameCount;
    OpCommand command{};
    command.command = 3;
    command.duration = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 12)
                                        : in.ConsumeIntegral<uint32_t>();
    command.instance = &instance;

    const int canvasWidth = baseWidth;
    const int canvasHeight = 2 * int{baseHeight};
    const std::string shape = "frame " + std::to_string(frameWidth) + "x" +
                              std::to_string(frameHeight) + " aspect " +
                              std::to_string(frameAspect) + " on base " +
                              std::to_string(baseWidth) + "x" + std::to_string(baseHeight) +
                              " aspect " + std::to_string(baseAspect) +
                              (stretch ? " stretched" : "");
    if (std::getenv("ORVANE_FUZZ_TRACE") != nullptr) std::fprintf(stderr, "%s\n", shape.c_str());
    std::optional<Placement> placed;
    const int positions = in.ConsumeIntegralInRange(1, 6);
    for (int k = 0; k < positions; ++k) {
        command.position = in.ConsumeBool() ? static_cast<uint32_t>(k)
                                            : in.ConsumeIntegral<uint32_t>();
        h::clearCalls();
        OpImage* field = halcyone::animFetchField(&command, baseWidth, baseHeight, baseAspect,
                                                  stretch);
        if (const auto made = newCanvas(canvasWidth, canvasHeight)) placed = *made;
        if (field == nullptr) continue;
        if (baseWidth <= 0 || baseHeight <= 0 || instance.animCanvas == nullptr)
            finding(shape + ": a field without a canvas");
        if (field->width != baseWidth || field->height != baseHeight)
            finding(shape + ": a field of " + std::to_string(field->width) + "x" +
                    std::to_string(field->height));
        const int parity = static_cast<int>(command.position & 1u);
        const int firstRow = h::topFieldFirst() ? parity : 1 - parity;
        for (int r = 0; r < field->height; ++r) {
            const int cy = 2 * r + firstRow;
            for (int x = 0; x < field->width; ++x) {
                const bool covered = placed && x >= placed->x0 && x < placed->x1 &&
                                     cy >= placed->y0 && cy < placed->y1;
                const uint32_t got = pixelAt(field, x, r);
                if (covered ? !nearValue(got, colour, OP_TYPE_PIXEL32) : got != kCanvasFill) {
                    char text[96];
                    std::snprintf(text, sizeof text, ": pixel %d,%d is 0x%08x, expected 0x%08x", x,
                                  r, got, covered ? colour : kCanvasFill);
                    finding(shape + text);
                }
            }
        }
        opFreeImage(field);
    }
    if (instance.animCanvas != nullptr) opFreeImage(instance.animCanvas);
    txCloseAnim(instance.anim, 0);
}

// ---- opCalcDims ---------------------------------------------------------------------------

void calcDims(FuzzedDataProvider& in)
{
    int32_t width = sideValue(in, 40000);
    int32_t height = sideValue(in, 40000);
    const int32_t sourceAspect = in.ConsumeBool() ? aspectValue(in) : in.ConsumeIntegral<int32_t>();
    const int32_t targetWidth = sideValue(in, 40000);
    const int32_t targetHeight = sideValue(in, 40000);
    const int32_t targetAspect = in.ConsumeBool() ? aspectValue(in) : in.ConsumeIntegral<int32_t>();
    const int32_t mode = in.ConsumeBool() ? 3 : in.ConsumeIntegral<int32_t>();
    const int64_t w = width, hh = height;
    if (opCalcDims(&width, &height, sourceAspect, targetWidth, targetHeight, targetAspect, mode) !=
        0) {
        if (width != w || height != hh) finding("a failed opCalcDims changed its cells");
        return;
    }
    const std::string args = std::to_string(w) + "x" + std::to_string(hh) + " aspect " +
                             std::to_string(sourceAspect) + " into " +
                             std::to_string(targetWidth) + "x" + std::to_string(targetHeight) +
                             " aspect " + std::to_string(targetAspect) + ": " +
                             std::to_string(width) + "x" + std::to_string(height);
    if (mode != 3 || w < 1 || hh < 1 || sourceAspect < 1 || targetAspect < 1)
        finding("opCalcDims accepted " + args);
    if (width < 1 || height < 1 || width > targetWidth || height > targetHeight)
        finding("opCalcDims left the target: " + args);
    if (width != targetWidth && height != targetHeight)
        finding("opCalcDims touches neither side: " + args);
    // Displayed proportions (an aspect is a pixel's height over its width): width /
    // (height × targetAspect) against w / (hh × sourceAspect). The free side is within half a
    // pixel of exact, unless it was bounded to 1.
    const long double exactW = static_cast<long double>(height) * w * targetAspect /
                               (static_cast<long double>(hh) * sourceAspect);
    const long double exactH = static_cast<long double>(width) * hh * sourceAspect /
                               (static_cast<long double>(w) * targetAspect);
    const bool widthFree = height == targetHeight && width != targetWidth;
    const bool heightFree = width == targetWidth && height != targetHeight;
    if (widthFree && width > 1 && std::fabs(static_cast<long double>(width) - exactW) > 0.5001L)
        finding("opCalcDims distorts: " + args);
    if (heightFree && height > 1 && std::fabs(static_cast<long double>(height) - exactH) > 0.5001L)
        finding("opCalcDims distorts: " + args);
}

// ---- opScaleImage and fxComposeSP ----------------------------------------------------------

double offsetValue(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return in.ConsumeBool() ? 1e300 : -1e300;
    case 2: return in.ConsumeFloatingPoint<double>();
    default: return in.ConsumeIntegralInRange(-3000, 3000) + in.ConsumeProbability<double>();
    }
}

void scaleCompose(FuzzedDataProvider& in)
{
    static constexpr int32_t kTypes[] = {OP_TYPE_PIXEL32, OP_TYPE_GREY8, OP_TYPE_GREY16};
    const int32_t type = kTypes[in.ConsumeIntegralInRange(0, 2)];
    const int32_t otherType = in.ConsumeIntegralInRange(0, 7) == 0
                                  ? kTypes[in.ConsumeIntegralInRange(0, 2)] : type;
    h::setRowPadding(in.ConsumeIntegralInRange(0, 24));
    const int sw = sideValue(in, 240), sh = sideValue(in, 140);
    const int dw = sideValue(in, 240), dh = sideValue(in, 140);
    const uint32_t value = in.ConsumeIntegral<uint32_t>();
    const uint32_t fill = in.ConsumeIntegral<uint32_t>();
    const double x = offsetValue(in), y = offsetValue(in);
    const uint32_t mask = type == OP_TYPE_PIXEL32 ? 0xFFFFFFFFu
                                                  : (type == OP_TYPE_GREY16 ? 0xFFFFu : 0xFFu);

    OpImage* source = uniformImage(sw, sh, type, value);
    h::setRowPadding(in.ConsumeIntegralInRange(0, 24));
    OpImage* scaled = uniformImage(dw, dh, otherType, fill);
    if (source == nullptr || scaled == nullptr) {
        h::deleteImage(source);
        h::deleteImage(scaled);
        return;
    }
    const std::string sizes = std::to_string(sw) + "x" + std::to_string(sh) + " to " +
                              std::to_string(dw) + "x" + std::to_string(dh) + " type " +
                              std::to_string(type);
    if (opScaleImage(source, scaled, 0) == 0) {
        if (otherType != type) finding("opScaleImage across types: " + sizes);
        for (int r = 0; r < dh; ++r)
            for (int c = 0; c < dw; ++c)
                if (!nearValue(pixelAt(scaled, c, r), value & mask, type))
                    finding("a uniform image scaled " + sizes + " is not uniform at " +
                            std::to_string(c) + "," + std::to_string(r));
    } else if (otherType == type) {
        // Failure is allowed (libswscale may refuse a ratio); the destination is then undefined.
        h::deleteImage(scaled);
        scaled = uniformImage(dw, dh, type, fill);
        if (scaled == nullptr) {
            h::deleteImage(source);
            return;
        }
    }

    // Compose the source onto the destination at (x, y): exactly the clipped rectangle changes.
    if (otherType == type) {
        std::vector<uint32_t> before(size_t(dw) * size_t(dh));
        for (int r = 0; r < dh; ++r)
            for (int c = 0; c < dw; ++c) before[size_t(r) * dw + c] = pixelAt(scaled, c, r);
        const int32_t result = fxComposeSP(source, scaled, x, y, 1.0, 17);
        if (!std::isfinite(x) || !std::isfinite(y)) {
            if (result != -1) finding("fxComposeSP took a non-finite offset");
        } else if (result != 0) {
            finding("fxComposeSP refused " + sizes);
        }
        const double tx = std::trunc(x), ty = std::trunc(y);
        for (int r = 0; r < dh; ++r) {
            for (int c = 0; c < dw; ++c) {
                const bool inside = result == 0 && c >= tx && c < tx + sw && r >= ty &&
                                    r < ty + sh;
                const uint32_t want = inside ? (value & mask) : before[size_t(r) * dw + c];
                if (pixelAt(scaled, c, r) != want)
                    finding("fxComposeSP of " + sizes + " at " + std::to_string(x) + "," +
                            std::to_string(y) + " wrong at " + std::to_string(c) + "," +
                            std::to_string(r));
            }
        }
    }
    h::deleteImage(source);
    h::deleteImage(scaled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    h::resetHost();
    h::setLogSink(h::LogSink::Silent);
    h::setImageCacheBytes(0);
    h::setFillNewImages(false);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        h::setCallRecording(true);
        fetch(in);
        break;
    case 1:
        h::setCallRecording(false);
        calcDims(in);
        break;
    default:
        h::setCallRecording(false);
        scaleCompose(in);
        break;
    }
    h::clearMemoryPool();
    h::checkImageGuards("after the fit");
    if (const std::vector<std::string> live = h::describeLiveHandles(); !live.empty())
        finding(live, "left live");
    if (const std::vector<std::string> misuse = h::misuses(); !misuse.empty())
        finding(misuse, "host misuse");
    return 0;
}
