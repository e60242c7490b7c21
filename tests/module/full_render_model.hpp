// A plain model of the whole render of one field, written from the formulas alone and kept apart
// from the operator's code, so a mistake shared by the operator and its own kernel tests shows
// up here: the crossfade, the band limits, the ramp and the per-pixel wipe, the nearest-neighbour
// mask scaler, the colour tables and both conversions, the screen blend, and the animation
// frame choice, 16:9 test, cover enlargement, placement and field split. Nothing here is fast;
// every step is written the obvious way, one pixel at a time.
//
// Pixels are little-endian words: Y << 24 | Cb << 16 | Cr << 8 | alpha.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvane::test::fullmodel {

// A picture of type 1 pixels, packed row after row.
struct Picture {
    int width = 0;
    int height = 0;
    int16_t aspect = 1000;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A 16-bit grey picture, packed.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> samples;

    uint16_t at(int x, int y) const { return samples[size_t(y) * size_t(width) + size_t(x)]; }
};

inline uint8_t byteOf(uint32_t pixel, int index) { return uint8_t(pixel >> (8 * index)); }
inline uint32_t withByte(uint32_t pixel, int index, uint8_t value)
{
    const uint32_t mask = uint32_t{0xFF} << (8 * index);
    return (pixel & ~mask) | (uint32_t{value} << (8 * index));
}

// ---- Colour tables and conversions ----------------------------------------------------------

struct Tables {
    std::array<int, 256> lumaToFull{}, chromaToFull{}, lumaToVideo{}, chromaToVideo{};
};

inline const Tables& tables()
{
    static const Tables t = [] {
        Tables m;
        auto floorDiv = [](int n, int d) { return n >= 0 ? n / d : -((-n + d - 1) / d); };
        for (int i = 0; i < 256; ++i) {
            m.lumaToFull[i] = std::clamp(floorDiv((i - 16) * 256, 219), 0, 255);
            m.chromaToFull[i] = std::clamp(floorDiv((i - 16) * 8, 7), 0, 255);
            m.lumaToVideo[i] = 16 + i * 220 / 256;
            m.chromaToVideo[i] = 16 + i * 225 / 256;
        }
        return m;
    }();
    return t;
}

struct Rgb {
    int r, g, b;
};

inline Rgb toRgb(uint32_t pixel)
{
    const Tables& t = tables();
    const int y = t.lumaToFull[byteOf(pixel, 3)];
    const int cb = t.chromaToFull[byteOf(pixel, 2)];
    const int cr = t.chromaToFull[byteOf(pixel, 1)];
    const int r0 = y + cr - 128;
    const int b0 = y + cb - 128;
    const int g0 = (6978 * y - 2086 * r0 - 795 * b0) / 4096;  // C++ division truncates toward 0
    return {std::clamp(r0, 0, 255), std::clamp(g0, 0, 255), std::clamp(b0, 0, 255)};
}

inline uint32_t fromRgb(Rgb c, uint8_t alpha)
{
    const Tables& t = tables();
    const int y = (19595 * c.r + 38469 * c.g + 7471 * c.b) / 65536;
    const int cb = std::clamp((58064 * c.b - 38469 * c.g - 19595 * c.r) / 65536 + 128, 0, 255);
    const int cr = std::clamp((45940 * c.r - 38469 * c.g - 7471 * c.b) / 65536 + 128, 0, 255);
    return uint32_t(t.lumaToVideo[y]) << 24 | uint32_t(t.chromaToVideo[cb]) << 16 |
           uint32_t(t.chromaToVideo[cr]) << 8 | alpha;
}

// ---- Screen blend of one animation pixel over one base pixel --------------------------------

inline uint32_t screenOver(uint32_t anim, uint32_t base)
{
    const int c = byteOf(anim, 0);
    if (c == 0) {
        return base;
    }
    const int o = c <= 2 ? 0 : c >= 253 ? 100 : c * 100 / 255;
    const Rgb a = toRgb(anim);
    const Rgb b = toRgb(base);
    auto channel = [&](int av, int bv) {
        if (c < 255) {
            av = (av * c + bv * (255 - c)) >> 8;
        }
        const int s = 255 - (((255 - av) * (255 - bv)) >> 8);
        return (s * o + bv * (100 - o)) / 100;
    };
    return fromRgb({channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)}, byteOf(base, 0));
}

// ---- Crossfade --------------------------------------------------------------------------------

inline uint8_t crossfadeWeight(uint32_t duration, uint32_t position)
{
    const double step = 256.0 / static_cast<double>(duration);
    const double product = step * static_cast<double>(position);
    return static_cast<uint8_t>(static_cast<int64_t>(product));
}

// Bytes 1..3 move from the outgoing byte toward the incoming one; byte 0 is the incoming one's.
inline uint32_t crossfadePixel(uint32_t outgoing, uint32_t incoming, uint8_t weight)
{
    uint32_t result = incoming;
    for (int i = 1; i < 4; ++i) {
        const int a = byteOf(outgoing, i);
        const int b = byteOf(incoming, i);
        result = withByte(result, i, uint8_t(a + (((b - a) * int{weight}) >> 8)));
    }
    return result;
}

// ---- Wipe band, ramp and pixel ------------------------------------------------------------------

struct Band {
    float softWidth = 0;
    float edgeOffset = 0;
};

inline Band bandFor(int32_t softness, uint32_t duration)
{
    Band band;
    band.softWidth = static_cast<float>(static_cast<double>(static_cast<float>(softness)) * 655.36);
    const double d = static_cast<double>(static_cast<float>(duration));
    const double sum = static_cast<double>(band.softWidth) + 65536.0;
    const double quotient = sum / d;
    band.edgeOffset = static_cast<float>(quotient * 0.5);
    return band;
}

// The exact upper limit of the band at a position, in single precision.
inline float upperLimit(const Band& band, uint32_t duration, uint32_t position)
{
    const double d = static_cast<double>(static_cast<float>(duration));
    const double p = static_cast<double>(static_cast<float>(position));
    double t = (static_cast<double>(band.softWidth) + 65536.0) / d;
    t = t * p;
    t = t + static_cast<double>(band.edgeOffset);
    return static_cast<float>(t);
}

struct Limits {
    int32_t lo, hi;
};

inline Limits limitsAt(const Band& band, uint32_t duration, uint32_t position)
{
    const float hiF = upperLimit(band, duration, position);
    const float loF = hiF - band.softWidth;
    return {static_cast<int32_t>(loF), static_cast<int32_t>(hiF)};
}

// The ramp as open builds it from the limits at the open position.
inline std::vector<float> rampFor(const Band& band, uint32_t duration, uint32_t openPosition)
{
    const float hiF = upperLimit(band, duration, openPosition);
    const float loF = hiF - band.softWidth;
    const float d = hiF - loF;
    const uint32_t count = static_cast<uint32_t>(static_cast<int64_t>(d)) + 1u;
    std::vector<float> ramp(count);
    for (uint32_t i = 0; i < count; ++i) {
        ramp[i] = static_cast<float>(i) / static_cast<float>(count);
    }
    return ramp;
}

// One pixel of the wipe: at or above hi the outgoing pixel stays, at or below lo the incoming
// pixel (alpha included) replaces it, in between the colour bytes mix along the ramp.
inline uint32_t wipePixel(uint32_t outgoing, uint32_t incoming, uint16_t sample, Limits limits,
                          const std::vector<float>& ramp)
{
    const int32_t m = sample;
    if (m >= limits.hi) {
        return outgoing;
    }
    if (m <= limits.lo) {
        return incoming;
    }
    const float v = ramp.at(size_t(limits.hi - m));
    const float rest = 1.0f - v;
    uint32_t result = outgoing;
    for (int i = 1; i < 4; ++i) {
        const float fromIncoming = static_cast<float>(byteOf(incoming, i)) * v;
        const float fromOutgoing = static_cast<float>(byteOf(outgoing, i)) * rest;
        const float sum = fromIncoming + fromOutgoing;
        result = withByte(result, i, static_cast<uint8_t>(static_cast<int>(sum)));
    }
    return result;
}

// Nearest neighbour, top-left aligned: output (j, i) takes source (j * sw / w, i * sh / h).
inline Grey scaleMask(const Grey& source, int width, int height)
{
    Grey out{width, height, std::vector<uint16_t>(size_t(width) * size_t(height))};
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            out.samples[size_t(i) * size_t(width) + size_t(j)] =
                source.at(j * source.width / width, i * source.height / height);
        }
    }
    return out;
}

// ---- Animation --------------------------------------------------------------------------------

inline bool isSixteenByNine(int width, int height, int aspect)
{
    if (aspect == 0 || height == 0) {
        return false;
    }
    const int q = width * 1000 / aspect;
    const double value = static_cast<double>(q) / static_cast<double>(height) * 10000.0;
    return static_cast<int64_t>(value) == 17777;
}

// What the model borrows from the host: the fitted size (opCalcDims mode 3) and the resampling
// of a frame to a size (opScaleImage). Both are host services the operator only relies on.
struct HostFit {
    std::function<std::pair<int, int>(int width, int height, int aspect, int targetWidth,
                                      int targetHeight, int targetAspect)>
        fittedSize;
    std::function<Picture(const Picture& frame, int width, int height)> scale;
};

// The canvas of one animation frame: transparent video black, the frame fitted, enlarged to
// cover when it is 16:9 and the video frame is not, centred and clipped.
inline Picture canvasFor(const Picture& frame, int baseWidth, int baseHeight, int16_t baseAspect,
                         const HostFit& host)
{
    const int canvasHeight = 2 * baseHeight;
    Picture canvas{baseWidth, canvasHeight, baseAspect,
                   std::vector<uint32_t>(size_t(baseWidth) * size_t(canvasHeight), 0x10808000u)};
    const bool cover = isSixteenByNine(frame.width, frame.height, frame.aspect) &&
                       !isSixteenByNine(baseWidth, canvasHeight, baseAspect);
    auto [dw, dh] = host.fittedSize(frame.width, frame.height, frame.aspect, baseWidth,
                                    canvasHeight, baseAspect);
    if (cover) {
        if (dw < baseWidth) {
            dh = static_cast<int>(static_cast<double>(dh) * static_cast<double>(baseWidth) /
                                  static_cast<double>(dw));
            dw = baseWidth;
        } else if (dh < canvasHeight) {
            dw = static_cast<int>(static_cast<double>(canvasHeight) * static_cast<double>(dw) /
                                  static_cast<double>(dh));
            dh = canvasHeight;
        }
    }
    const int x = (baseWidth - dw) / 2;
    const int y = (canvasHeight - dh) / 2;
    const Picture scaled = host.scale(frame, dw, dh);
    for (int cy = 0; cy < canvasHeight; ++cy) {
        for (int cx = 0; cx < baseWidth; ++cx) {
            const int sx = cx - x;
            const int sy = cy - y;
            if (sx >= 0 && sx < scaled.width && sy >= 0 && sy < scaled.height) {
                canvas.pixels[size_t(cy) * size_t(baseWidth) + size_t(cx)] = scaled.at(sx, sy);
            }
        }
    }
    return canvas;
}

// The animation layer over a whole transition rendered from position 0 on: which frame each
// position shows, how often the clip is asked for it, the canvas held between positions, and
// its field of the position's parity. failRequest numbers one request of the clip (1-based)
// that the host answers with nothing; 0 for none.
class AnimationModel {
public:
    AnimationModel(std::vector<Picture> frames, HostFit host, uint32_t failRequest = 0)
        : frames_(std::move(frames)), host_(std::move(host)), held_(uint32_t(frames_.size())),
          failRequest_(failRequest)
    {
    }

    // The animation field of this position, or nothing when the position has none;
    // decodeFailed tells whether the frame asked for did not come.
    std::optional<Picture> field(uint32_t position, uint32_t duration, bool stretch,
                                 int baseWidth, int baseHeight, int16_t baseAspect,
                                 bool* decodeFailed)
    {
        *decodeFailed = false;
        const uint32_t count = uint32_t(frames_.size());
        const uint32_t parity = position & 1u;
        uint32_t index = held_;
        if (parity == 0) {
            index = stretch ? uint32_t(count * position) / duration : position >> 1;
        }
        if (index != held_) {
            // While stretching, frames passed over are asked for again, as many times as were
            // passed; only the answer to the last request counts.
            uint32_t repeats = 0;
            if (stretch && index > held_ + 1 && index - held_ - 1 < held_) {
                repeats = index - held_ - 1;
            }
            requests_ += 1 + repeats;
            canvas_.reset();
            if (index < count && requests_ != failRequest_) {
                canvas_ = canvasFor(frames_[index], baseWidth, baseHeight, baseAspect, host_);
                held_ = index;
            } else {
                *decodeFailed = true;  // no frame: the held index stays, without a canvas
            }
        }
        if (!canvas_) {
            return std::nullopt;
        }
        Picture out{baseWidth, baseHeight, baseAspect, {}};
        for (int r = 0; r < baseHeight; ++r) {
            const int row = 2 * r + int(parity);
            for (int x = 0; x < baseWidth; ++x) out.pixels.push_back(canvas_->at(x, row));
        }
        return out;
    }

    // Requests of the clip so far.
    uint32_t requests() const { return requests_; }

private:
    std::vector<Picture> frames_;
    HostFit host_;
    uint32_t held_;
    uint32_t failRequest_;
    uint32_t requests_ = 0;
    std::optional<Picture> canvas_;
};

}  // namespace orvane::test::fullmodel
