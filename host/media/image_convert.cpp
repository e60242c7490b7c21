// Resampling and pixel conversion between FFmpeg pictures and host images, with libswscale.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/per_thread.hpp"
#include "ffutil/ffmpeg.hpp"
#include "orvanehost/control.hpp"
#include "media/colour.hpp"
#include "media/media_internal.hpp"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace orvane::host::media {
namespace {

// Planes allocated by libavutil, aligned for libswscale.
struct Planes {
    uint8_t* data[4] = {};
    int linesize[4] = {};
    Planes() = default;
    Planes(const Planes&) = delete;
    Planes& operator=(const Planes&) = delete;
    ~Planes() { av_freep(&data[0]); }
    int allocate(int width, int height, AVPixelFormat format)
    {
        return av_image_alloc(data, linesize, width, height, format, 64);
    }
};

std::atomic<int> threadLimit{4};

// Rows of output the banded conversion makes at most at a time, for each of the converter's
// threads: every band waits for the slowest of its slices and then for the packing of its
// rows, so bands are some hundreds of rows (4 or 5 bands of a 4K picture on 4 threads), and
// their planes still a small part of the picture's.
constexpr int kBandRowsPerThread = 128;
std::atomic<int> bandRowsPerThread{kBandRowsPerThread};

// A 16-bit grey sample to 8 bits, rounded to nearest (65535 -> 255).
uint8_t grey16To8(uint16_t sample)
{
    return static_cast<uint8_t>((uint32_t{sample} * 255u + 32767u) / 65535u);
}

uint16_t sampleAt(const uint8_t* row, int x)
{
    uint16_t sample;
    std::memcpy(&sample, row + 2 * x, sizeof sample);
    return sample;
}

// Full-range grey to video-range luma: 16 + g x 219 / 255, rounded to nearest.
constexpr auto kGreyToVideo = [] {
    std::array<uint8_t, 256> table{};
    for (int g = 0; g < 256; ++g) {
        table[static_cast<size_t>(g)] = static_cast<uint8_t>(16 + (g * 219 + 127) / 255);
    }
    return table;
}();

// Threads of the converter: one per 256 rows of output, up to the limit; small pictures get one.
int conversionThreads(int width, int height)
{
    const int64_t pixels = int64_t{width} * height;
    if (pixels < 512 * 256) {
        return 1;
    }
    return static_cast<int>(std::clamp<int64_t>(height / 256, 1, threadLimit.load()));
}

// Distance in bytes between two rows of a host image.
ptrdiff_t rowStride(const OpImage* image)
{
    if (image->height > 1) {
        return rowPointer(image, 1) - rowPointer(image, 0);
    }
    return image->modulo;
}

AVPixelFormat planarFormat(int32_t type)
{
    switch (type) {
    case OP_TYPE_PIXEL32: return AV_PIX_FMT_YUVA444P;
    case OP_TYPE_GREY16: return AV_PIX_FMT_GRAY16;
    case OP_TYPE_GREY8: return AV_PIX_FMT_GRAY8;
    default: return AV_PIX_FMT_NONE;
    }
}

bool isRgbFormat(AVPixelFormat format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc && (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

// Full scale of the converter's 16-bit RGB: it widens 8-bit 255 to 255 x 256, and every source
// depth's white to about that.
constexpr float kRgb16White = 65280.0f;

// The transfer curve as tables over 16-bit samples: the converter's RGB (full scale
// kRgb16White) to linear, and linear (0..65535 for 0..1) to encoded.
struct TransferTables {
    std::vector<float> toLinear;
    std::vector<float> fromLinear;
    TransferTables() : toLinear(65536), fromLinear(65536)
    {
        for (size_t i = 0; i < 65536; ++i) {
            toLinear[i] = static_cast<float>(media::toLinear(static_cast<double>(i) / kRgb16White));
            fromLinear[i] = static_cast<float>(media::fromLinear(static_cast<double>(i) / 65535.0));
        }
    }
};

const TransferTables& transferTables()
{
    static const TransferTables tables;
    return tables;
}

// An encoded sample 0..1 as its 16-bit index, bounded first.
size_t sampleIndex(float v)
{
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 1.0f) {
        return 65535;
    }
    return static_cast<size_t>(v * 65535.0f + 0.5f);
}

uint8_t roundedByte(float v)
{
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 255.0f) {
        return 255;
    }
    return static_cast<uint8_t>(v + 0.5f);
}

// How 16-bit RGB becomes the format's Y'CbCr: the primaries transform (in linear light, skipped
// when the primaries are the same) and the target matrix's weights.
struct RgbStage {
    bool convertPrimaries = false;
    float m[3][3] = {};
    float kr = 0, kg = 0, kb = 0;
};

RgbStage rgbStage(AVColorPrimaries from, AVColorPrimaries to, AVColorSpace matrix)
{
    RgbStage stage;
    stage.convertPrimaries = !samePrimaries(from, to);
    const Matrix3 t = primariesTransform(from, to);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            stage.m[i][j] = static_cast<float>(t[static_cast<size_t>(i)][static_cast<size_t>(j)]);
    const LumaWeights w = lumaWeights(matrix);
    stage.kr = static_cast<float>(w.kr);
    stage.kb = static_cast<float>(w.kb);
    stage.kg = 1.0f - stage.kr - stage.kb;
    return stage;
}

// The first `rows` rows of planar 16-bit RGB with alpha (G, B, R, A planes, full scale
// kRgb16White) into 8-bit video-range Y, Cb, Cr and alpha planes of the same width.
void rgb16ToYuva(const AVFrame& rgb, const AVFrame& yuva, const RgbStage& stage, int rows)
{
    const TransferTables& tables = transferTables();
    const float cbScale = 224.0f / (2.0f * (1.0f - stage.kb));
    const float crScale = 224.0f / (2.0f * (1.0f - stage.kr));
    for (int y = 0; y < rows; ++y) {
        auto plane = [&](int p) {
            return reinterpret_cast<const uint16_t*>(rgb.data[p] + static_cast<ptrdiff_t>(y) * rgb.linesize[p]);
        };
        const uint16_t* G = plane(0);
        const uint16_t* B = plane(1);
        const uint16_t* R = plane(2);
        const uint16_t* A = plane(3);
        auto out = [&](int p) { return yuva.data[p] + static_cast<ptrdiff_t>(y) * yuva.linesize[p]; };
        uint8_t* Y = out(0);
        uint8_t* Cb = out(1);
        uint8_t* Cr = out(2);
        uint8_t* Al = out(3);
        for (int x = 0; x < rgb.width; ++x) {
            float r, g, b;
            if (stage.convertPrimaries) {
                const float lr = tables.toLinear[R[x]];
                const float lg = tables.toLinear[G[x]];
                const float lb = tables.toLinear[B[x]];
                r = tables.fromLinear[sampleIndex(stage.m[0][0] * lr + stage.m[0][1] * lg + stage.m[0][2] * lb)];
                g = tables.fromLinear[sampleIndex(stage.m[1][0] * lr + stage.m[1][1] * lg + stage.m[1][2] * lb)];
                b = tables.fromLinear[sampleIndex(stage.m[2][0] * lr + stage.m[2][1] * lg + stage.m[2][2] * lb)];
            } else {
                r = std::min(static_cast<float>(R[x]) / kRgb16White, 1.0f);
                g = std::min(static_cast<float>(G[x]) / kRgb16White, 1.0f);
                b = std::min(static_cast<float>(B[x]) / kRgb16White, 1.0f);
            }
            const float luma = stage.kr * r + stage.kg * g + stage.kb * b;
            Y[x] = roundedByte(16.0f + 219.0f * luma);
            Cb[x] = roundedByte(128.0f + cbScale * (b - luma));
            Cr[x] = roundedByte(128.0f + crScale * (r - luma));
            Al[x] = roundedByte(static_cast<float>(A[x]) * (255.0f / kRgb16White));
        }
    }
}

const char* formatName(AVPixelFormat format)
{
    const char* name = av_get_pix_fmt_name(format);
    return name ? name : "(unknown)";
}

// A row of Y, Cb, Cr and alpha planes as host pixels: byte 0 alpha, 1 Cr, 2 Cb, 3 Y. Each
// pixel is put together as one word (bytes in memory order, as on the little-endian hosts this
// runs on) so that the loop vectorises.
void packRow(uint8_t* out, const uint8_t* Y, const uint8_t* Cb, const uint8_t* Cr, const uint8_t* A,
             int width)
{
#pragma omp simd
    for (int x = 0; x < width; ++x) {
        const uint32_t v = uint32_t{A[x]} | uint32_t{Cr[x]} << 8 | uint32_t{Cb[x]} << 16 |
                           uint32_t{Y[x]} << 24;
        std::memcpy(out + 4 * x, &v, sizeof v);
    }
}

// The shape of one conversion: a converter made for it is kept for the next picture.
struct ConverterKey {
    int srcWidth, srcHeight;
    AVPixelFormat srcFormat;
    bool fullRange;
    int width, height;
    AVPixelFormat target;
    int flags;
    int threads;
    // The source's matrix and the format's (libswscale's tables).
    int srcMatrix, dstMatrix;
    // Through 16-bit RGB: the Y'CbCr source's matrix or primaries are not the format's.
    bool viaRgb;
    AVColorPrimaries srcPrimaries, dstPrimaries;
    AVColorSpace dstColorspace;
    // Rows of the output planes: the whole height, or a band of rows made one after another.
    int planeRows;
    bool operator==(const ConverterKey&) const = default;
};

struct Converter {
    ConverterKey key{};
    ffutil::ScalerPtr context;
    ffutil::FramePtr output;  // planes of the converter's output, key.planeRows rows
    ffutil::FramePtr yuva;    // through RGB: the output as planes of key.target
    RgbStage stage;
};

// The calling thread's converter for this shape, made when the shape changes (a thread
// converting frame after frame of one clip builds its filters and slice threads once). Null
// with a message when the conversion cannot be made.
Converter* cachedConverter(const ConverterKey& key, std::string* error)
{
    Converter& converter = core::perThread<Converter>();
    if (converter.context && converter.key == key) {
        return &converter;
    }
    converter.context.reset();
    converter.output.reset();
    ffutil::ScalerPtr context(sws_alloc_context());
    ffutil::FramePtr output(av_frame_alloc());
    if (!context || !output) {
        fail(error, "scale: out of memory");
        return nullptr;
    }
    av_opt_set_int(context.get(), "srcw", key.srcWidth, 0);
    av_opt_set_int(context.get(), "srch", key.srcHeight, 0);
    av_opt_set_int(context.get(), "src_format", key.srcFormat, 0);
    av_opt_set_int(context.get(), "dstw", key.width, 0);
    av_opt_set_int(context.get(), "dsth", key.height, 0);
    const AVPixelFormat scaled = key.viaRgb ? AV_PIX_FMT_GBRAP16 : key.target;
    av_opt_set_int(context.get(), "dst_format", scaled, 0);
    av_opt_set_int(context.get(), "sws_flags", key.flags, 0);
    av_opt_set_int(context.get(), "threads", key.threads, 0);
    if (sws_init_context(context.get(), nullptr, nullptr) < 0) {
        fail(error, std::string("no conversion from pixel format ") + formatName(key.srcFormat));
        return nullptr;
    }
    // The source's own matrix and range in, the format's matrix out (RGB in full range when the
    // conversion goes through RGB).
    const bool fromGrey = isGreyFormat(key.srcFormat);
    sws_setColorspaceDetails(context.get(), sws_getCoefficients(key.srcMatrix),
                             key.fullRange ? 1 : 0, sws_getCoefficients(key.dstMatrix),
                             fromGrey || key.viaRgb ? 1 : 0, 0, 1 << 16, 1 << 16);
    output->format = scaled;
    output->width = key.width;
    output->height = key.planeRows;
    int result = av_frame_get_buffer(output.get(), 64);
    ffutil::FramePtr yuva;
    if (result >= 0 && key.viaRgb) {
        yuva.reset(av_frame_alloc());
        if (!yuva) {
            fail(error, "scale: out of memory");
            return nullptr;
        }
        yuva->format = key.target;
        yuva->width = key.width;
        yuva->height = key.planeRows;
        result = av_frame_get_buffer(yuva.get(), 64);
    }
    if (result < 0) {
        fail(error, "scale: " + averror(result));
        return nullptr;
    }
    converter.key = key;
    converter.context = std::move(context);
    converter.output = std::move(output);
    converter.yuva = std::move(yuva);
    converter.stage = rgbStage(key.srcPrimaries, key.dstPrimaries, key.dstColorspace);
    return &converter;
}

// The source's 8-bit alpha samples of rows first.. first + rows - 1 straight into the alpha
// plane (whose row 0 is row `first`), where alpha is a byte of each pixel (RGBA and its orders)
// or a plane of bytes; false for any other layout.
bool copyByteAlpha(const PlaneView& source, const AVComponentDescriptor& comp, const AVFrame& planes,
                   int width, int first, int rows)
{
    if (comp.depth != 8 || comp.shift != 0 || comp.step < 1 || comp.plane < 0 || comp.plane > 3 ||
        !source.data[comp.plane]) {
        return false;
    }
    for (int y = first; y < first + rows; ++y) {
        const uint8_t* in = source.data[comp.plane] +
                            static_cast<ptrdiff_t>(y) * source.linesize[comp.plane] + comp.offset;
        uint8_t* out = planes.data[3] + static_cast<ptrdiff_t>(y - first) * planes.linesize[3];
        if (comp.step == 1) {
            std::memcpy(out, in, static_cast<size_t>(width));
        } else if (comp.step == 4) {
#pragma omp simd
            for (int x = 0; x < width; ++x) {
                out[x] = in[4 * static_cast<ptrdiff_t>(x)];
            }
        } else {
            for (int x = 0; x < width; ++x) {
                out[x] = in[static_cast<ptrdiff_t>(x) * comp.step];
            }
        }
    }
    return true;
}

}  // namespace

bool isGreyFormat(AVPixelFormat format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc && desc->nb_components <= 2 && !(desc->flags & AV_PIX_FMT_FLAG_RGB) &&
           !(desc->flags & AV_PIX_FMT_FLAG_PAL);
}

void setConversionThreads(int maximum)
{
    threadLimit.store(std::clamp(maximum, 1, 64));
}

void setConversionBandRows(int rowsPerThread)
{
    bandRowsPerThread.store(rowsPerThread > 0 ? std::min(rowsPerThread, 4096) : kBandRowsPerThread);
}

std::string averror(int code)
{
    if (std::optional<std::string> text = ffutil::knownErrorText(code)) {
        return *std::move(text);
    }
    return "error " + std::to_string(code);
}

PixelTarget targetOf(OpImage* image)
{
    PixelTarget target;
    if (image) {
        target.data = rowPointer(image, 0);
        target.stride = rowStride(image);
        target.width = image->width;
        target.height = image->height;
        target.type = image->type;
    }
    return target;
}

bool scaleInto(const PlaneView& source, OpImage* destination, std::string* error)
{
    if (!destination) {
        return fail(error, "scale: no destination");
    }
    return scaleInto(source, targetOf(destination), error);
}

namespace {

// One picture's conversion as set up for the converter: what it takes, makes and writes.
struct Conversion {
    const PlaneView* source = nullptr;
    const PixelTarget* destination = nullptr;
    const AVPixFmtDescriptor* sourceDesc = nullptr;
    ConverterKey key{};
    bool fromGrey = false;
    bool toColour = false;
    bool greyToColour = false;
    // At the picture's own size its alpha comes through exactly, not through the resampler's
    // rounding.
    bool exactAlpha = false;
};


// The rows of the bands of a picture `height` rows high: as few bands as the limit allows,
// all of one height (a multiple of 8 rows, the last band taking what is left).
int bandRows(int height, int threads)
{
    const int limit = bandRowsPerThread.load() * threads;
    const int bands = (height + limit - 1) / limit;
    const int rows = (height + bands - 1) / bands;
    return std::min(height, (rows + 7) / 8 * 8);
}

bool prepareConversion(const PlaneView& source, const PixelTarget& destination, bool banded,
                       Conversion& conversion, std::string* error)
{
    if (!destination.data || source.width < 1 || source.height < 1 || destination.width < 1 ||
        destination.height < 1) {
        return fail(error, "scale: empty source or destination");
    }
    AVPixelFormat target = planarFormat(destination.type);
    if (target == AV_PIX_FMT_NONE) {
        return fail(error, "scale: unknown destination type " + std::to_string(destination.type));
    }
    if (!sws_isSupportedInput(source.format)) {
        return fail(error, std::string("unsupported pixel format ") + formatName(source.format));
    }
    const int width = destination.width;
    const int height = destination.height;
    const bool toColour = destination.type == OP_TYPE_PIXEL32;
    // Grey is resampled at its own depth as full-range grey; the change of depth (8 <-> 16 bits)
    // or into video-range colour is made afterwards, exactly. (The converter's own paths widen
    // 255 to 65280 rather than 65535, and can take white to Y 236.)
    const AVPixFmtDescriptor* sourceDesc = av_pix_fmt_desc_get(source.format);
    const bool fromGrey = isGreyFormat(source.format);
    // Colour is resampled as video-range Y/Cb/Cr with alpha whatever the destination; grey
    // destinations take its luma, stretched to full range afterwards.
    target = !fromGrey ? AV_PIX_FMT_YUVA444P
                       : sourceDesc->comp[0].depth > 8 ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8;
    // Pictures (colour) get bicubic resampling; grey images are masks, whose hard edges must not
    // ring, so they get bilinear.
    const int filter = fromGrey ? SWS_BILINEAR : SWS_BICUBIC;
    // The converter works in slices on several threads; every output row is computed the same
    // way whatever the number of threads or bands, so the pixels do not depend on them.
    const int flags =
        filter | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
    // Pictures come out in the colour of the format being rendered. RGB pictures are taken to be
    // in its primaries and only need its matrix; a Y'CbCr picture in another matrix or other
    // primaries is converted through 16-bit RGB (its primaries in linear light).
    const Colour wanted = destination.colour ? *destination.colour : formatColour();
    const bool fromRgb = isRgbFormat(source.format);
    const Colour own = fromRgb || fromGrey
                           ? wanted
                           : taggedColour(source.colorspace, source.primaries, source.height);
    const bool viaRgb = !fromRgb && !fromGrey &&
                        (swsMatrix(own.matrix) != swsMatrix(wanted.matrix) ||
                         !samePrimaries(own.primaries, wanted.primaries));
    const int threads = conversionThreads(width, height);
    const int planeRows = banded ? bandRows(height, threads) : height;
    conversion.key = {source.width,       source.height,          source.format,
                      source.fullRange,   width,                  height,
                      target,             flags,                  threads,
                      swsMatrix(own.matrix), swsMatrix(wanted.matrix), viaRgb,
                      own.primaries,      wanted.primaries,       wanted.matrix,
                      planeRows};
    conversion.source = &source;
    conversion.destination = &destination;
    conversion.sourceDesc = sourceDesc;
    conversion.fromGrey = fromGrey;
    conversion.toColour = toColour;
    conversion.greyToColour = toColour && fromGrey;
    conversion.exactAlpha = toColour && !fromGrey && sourceDesc &&
                            (sourceDesc->flags & AV_PIX_FMT_FLAG_ALPHA) && source.width == width &&
                            source.height == height;
    return true;
}

// The source as a frame whose buffer the frame does not own (nothing is copied).
ffutil::FramePtr sourceFrame(const PlaneView& source)
{
    ffutil::FramePtr input(av_frame_alloc());
    if (!input) {
        return input;
    }
    input->format = source.format;
    input->width = source.width;
    input->height = source.height;
    for (int p = 0; p < 4; ++p) {
        input->data[p] = const_cast<uint8_t*>(source.data[p]);
        input->linesize[p] = source.linesize[p];
    }
    input->buf[0] = av_buffer_create(const_cast<uint8_t*>(source.data[0]), 1, [](void*, uint8_t*) {},
                                     nullptr, AV_BUFFER_FLAG_READONLY);
    if (!input->buf[0]) {
        input.reset();
    }
    return input;
}

// Rows first.. first + rows - 1 of the destination from the converter's planes, whose row 0 is
// row `first` (Y'CbCr with alpha, or grey at the source's depth).
void writeRows(const Conversion& conversion, const AVFrame& planes, int first, int rows)
{
    const PlaneView& source = *conversion.source;
    const PixelTarget& destination = *conversion.destination;
    const int width = destination.width;
    if (conversion.exactAlpha) {
        const AVPixFmtDescriptor* desc = conversion.sourceDesc;
        const int alpha = desc->nb_components - 1;
        const AVComponentDescriptor& comp = desc->comp[alpha];
        const int shift = comp.depth > 8 ? comp.depth - 8 : 0;
        if (!copyByteAlpha(source, comp, planes, width, first, rows)) {
            std::vector<uint16_t> line(static_cast<size_t>(width));
            const uint8_t* data[4] = {source.data[0], source.data[1], source.data[2], source.data[3]};
            for (int y = first; y < first + rows; ++y) {
                av_read_image_line2(line.data(), data, source.linesize, desc, 0, y, alpha, width, 0, 2);
                uint8_t* out = planes.data[3] + static_cast<ptrdiff_t>(y - first) * planes.linesize[3];
                for (int x = 0; x < width; ++x) {
                    out[x] = static_cast<uint8_t>(line[static_cast<size_t>(x)] >> shift);
                }
            }
        }
    }
    const bool work16 = conversion.key.target == AV_PIX_FMT_GRAY16;
    for (int y = first; y < first + rows; ++y) {
        uint8_t* out = destination.data + destination.stride * y;
        const auto planeRow = [&](int p) {
            return planes.data[p] + static_cast<ptrdiff_t>(y - first) * planes.linesize[p];
        };
        const uint8_t* work = planeRow(0);
        if (conversion.greyToColour) {
            for (int x = 0; x < width; ++x) {
                const uint8_t grey = work16 ? grey16To8(sampleAt(work, x)) : work[x];
                out[4 * x + 0] = 255;
                out[4 * x + 1] = 128;
                out[4 * x + 2] = 128;
                out[4 * x + 3] = kGreyToVideo[grey];
            }
        } else if (conversion.toColour) {
            packRow(out, work, planeRow(1), planeRow(2), planeRow(3), width);
        } else if (!conversion.fromGrey) {
            // Video-range luma to full-range grey.
            for (int x = 0; x < width; ++x) {
                const int luma = std::clamp(int{work[x]}, 16, 235) - 16;
                if (destination.type == OP_TYPE_GREY16) {
                    const auto sample = static_cast<uint16_t>((luma * 65535 + 109) / 219);
                    std::memcpy(out + 2 * x, &sample, sizeof sample);
                } else {
                    out[x] = static_cast<uint8_t>((luma * 255 + 109) / 219);
                }
            }
        } else if (destination.type == OP_TYPE_GREY16 && !work16) {
            for (int x = 0; x < width; ++x) {
                const auto sample = static_cast<uint16_t>(work[x] * 257);  // 255 -> 65535
                std::memcpy(out + 2 * x, &sample, sizeof sample);
            }
        } else if (destination.type == OP_TYPE_GREY8 && work16) {
            for (int x = 0; x < width; ++x) {
                out[x] = grey16To8(sampleAt(work, x));
            }
        } else {
            std::memcpy(out, work, static_cast<size_t>(width) * pixelBytes(destination.type));
        }
    }
}

// Opaque wherever the source brings no alpha of its own (all bits set: 255, or 65535 through
// RGB): the first `rows` rows of the output's alpha plane.
void fillOpaque(const Conversion& conversion, const AVFrame& output, int rows)
{
    if (!conversion.fromGrey) {
        std::memset(output.data[3], 255, static_cast<size_t>(output.linesize[3]) * static_cast<size_t>(rows));
    }
}

// An address `bytes` before p, for handing the converter planes whose row 0 is a band's
// first row: it writes output row y at data + y x linesize, and is only asked for the rows of
// the band, so only the band's memory is written. Computed on the integer address so that no
// pointer is formed outside its object.
uint8_t* before(uint8_t* p, size_t bytes)
{
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) - static_cast<uintptr_t>(bytes));
}

}  // namespace

bool scaleIntoWhole(const PlaneView& source, const PixelTarget& destination, std::string* error)
{
    Conversion conversion;
    if (!prepareConversion(source, destination, false, conversion, error)) {
        return false;
    }
    Converter* converter = cachedConverter(conversion.key, error);
    if (!converter) {
        return false;
    }
    ffutil::FramePtr input = sourceFrame(source);
    if (!input) {
        return fail(error, "scale: out of memory");
    }
    AVFrame* output = converter->output.get();
    fillOpaque(conversion, *output, destination.height);
    const int result = sws_scale_frame(converter->context.get(), output, input.get());
    if (result < 0) {
        return fail(error, "scale: " + averror(result));
    }
    if (conversion.key.viaRgb) {
        rgb16ToYuva(*output, *converter->yuva, converter->stage, destination.height);
    }
    writeRows(conversion, conversion.key.viaRgb ? *converter->yuva : *output, 0, destination.height);
    return true;
}

// The output is made band after band of rows (all of the converter's threads on each band),
// each band converted and written before the next: the converter's planes hold a band, not
// the picture.
bool scaleInto(const PlaneView& source, const PixelTarget& destination, std::string* error)
{
    Conversion conversion;
    if (!prepareConversion(source, destination, true, conversion, error)) {
        return false;
    }
    // RGBA into colour at its own size (a PNG animation's frames): each pixel on its own, in one
    // pass over the rows, without the converter's planes.
    if (source.format == AV_PIX_FMT_RGBA && conversion.toColour && conversion.exactAlpha &&
        !conversion.key.viaRgb) {
        const RgbWeights weights = rgbWeights(conversion.key.dstMatrix);
        const int threads = std::clamp(destination.threads, 1, 16);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
        for (int y = 0; y < destination.height; ++y) {
            rgbaToPixel32Row(source.data[0] + static_cast<ptrdiff_t>(y) * source.linesize[0],
                             destination.data + destination.stride * y, destination.width, weights);
        }
        return true;
    }
    // Some conversions take output slices only at multiples of a few rows, which the height
    // or the band may not be: those are made whole (the shape is remembered, so that the
    // thread's converter is not made again for every picture).
    std::optional<ConverterKey>& unbanded = core::perThread<std::optional<ConverterKey>>();
    if (unbanded && *unbanded == conversion.key) {
        return scaleIntoWhole(source, destination, error);
    }
    Converter* converter = cachedConverter(conversion.key, error);
    if (!converter) {
        return false;
    }
    const int align = static_cast<int>(sws_receive_slice_alignment(converter->context.get()));
    if (align > 1 && (destination.height % align != 0 || conversion.key.planeRows % align != 0)) {
        unbanded = conversion.key;
        return scaleIntoWhole(source, destination, error);
    }
    ffutil::FramePtr input = sourceFrame(source);
    ffutil::FramePtr band(av_frame_alloc());
    if (!input || !band) {
        return fail(error, "scale: out of memory");
    }
    SwsContext* context = converter->context.get();
    AVFrame& output = *converter->output;
    const int height = destination.height;
    const int bandRows = conversion.key.planeRows;
    for (int first = 0; first < height; first += bandRows) {
        const int rows = std::min(bandRows, height - first);
        fillOpaque(conversion, output, rows);
        // The output planes, placed so that the band's rows fall in them.
        av_frame_unref(band.get());
        if (av_frame_ref(band.get(), &output) < 0) {
            return fail(error, "scale: out of memory");
        }
        band->height = height;
        for (int p = 0; p < 4 && band->data[p]; ++p) {
            band->data[p] = before(output.data[p], static_cast<size_t>(output.linesize[p]) * static_cast<size_t>(first));
        }
        int result = sws_frame_start(context, band.get(), input.get());
        if (result >= 0) {
            result = sws_send_slice(context, 0, static_cast<unsigned>(source.height));
        }
        if (result >= 0) {
            result = sws_receive_slice(context, static_cast<unsigned>(first), static_cast<unsigned>(rows));
        }
        sws_frame_end(context);
        if (result < 0) {
            return fail(error, "scale: " + averror(result));
        }
        if (conversion.key.viaRgb) {
            rgb16ToYuva(output, *converter->yuva, converter->stage, rows);
        }
        writeRows(conversion, conversion.key.viaRgb ? *converter->yuva : output, first, rows);
    }
    return true;
}

namespace {

// Every plane the descriptor's components are read from is there, with samples of at most 16
// bits.
bool planesPresent(const PlaneView& source, const AVPixFmtDescriptor& desc)
{
    for (int c = 0; c < desc.nb_components; ++c) {
        const AVComponentDescriptor& comp = desc.comp[c];
        if (comp.plane < 0 || comp.plane > 3 || !source.data[comp.plane] || comp.depth < 1 || comp.depth > 16) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool lumaInto(const PlaneView& source, OpImage* destination, std::string* error)
{
    if (!destination || !destination->data ||
        (destination->type != OP_TYPE_GREY16 && destination->type != OP_TYPE_GREY8) ||
        destination->width != source.width || destination->height != source.height ||
        source.width < 1 || source.height < 1) {
        return fail(error, "luma: no grey image of the picture's size");
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source.format);
    if (!desc || isGreyFormat(source.format)) {
        return fail(error, std::string("luma: not a colour picture: ") + formatName(source.format));
    }
    // Layouts whose samples are not plain integers (floats, Bayer mosaics, bitstreams, palettes)
    // go the general way: resampled into Y'CbCr, the luma taken from Y.
    const bool rgb = isRgbFormat(source.format);
    if ((desc->flags & (AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_BITSTREAM |
                        AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) ||
        desc->nb_components < 3 || !planesPresent(source, *desc)) {
        return scaleInto(source, destination, error);
    }
    const int width = source.width;
    const int height = source.height;
    const Colour wanted = formatColour();
    const Colour own = rgb ? wanted : taggedColour(source.colorspace, source.primaries, source.height);
    // Every sample read exactly and the luma computed from
    // R'G'B' with the format's weights; Y'CbCr is first turned into R'G'B' with its own matrix
    // and range.
    const LumaWeights in = lumaWeights(own.matrix);
    const LumaWeights out = lumaWeights(wanted.matrix);
    const double inKg = 1.0 - in.kr - in.kb;
    const double outKg = 1.0 - out.kr - out.kb;
    std::vector<uint16_t> line[3];
    double scale[3], offset[3];
    for (int c = 0; c < 3; ++c) {
        line[c].resize(static_cast<size_t>(width));
        const int depth = desc->comp[c].depth;
        const double top = static_cast<double>((1 << depth) - 1);
        const double unit = static_cast<double>(1 << (depth - 8));  // one 8-bit code
        if (rgb || source.fullRange) {
            scale[c] = 1.0 / top;
            offset[c] = c == 0 || rgb ? 0.0 : 128.0 * unit / top;
        } else {
            scale[c] = 1.0 / ((c == 0 ? 219.0 : 224.0) * unit);
            offset[c] = (c == 0 ? 16.0 : 128.0) * unit * scale[c];
        }
    }
    const uint8_t* data[4] = {source.data[0], source.data[1], source.data[2], source.data[3]};
    for (int y = 0; y < height; ++y) {
        for (int c = 0; c < 3; ++c) {
            const bool chroma = !rgb && c > 0;
            const int cy = chroma ? y >> desc->log2_chroma_h : y;
            const int cw = chroma ? AV_CEIL_RSHIFT(width, desc->log2_chroma_w) : width;
            av_read_image_line2(line[c].data(), data, source.linesize, desc, 0, cy, c, cw, 0, 2);
        }
        uint8_t* row = rowPointer(destination, y);
        for (int x = 0; x < width; ++x) {
            const auto at = [&](int c) {
                const int cx = !rgb && c > 0 ? x >> desc->log2_chroma_w : x;
                return static_cast<double>(line[c][static_cast<size_t>(cx)]) * scale[c] - offset[c];
            };
            double r, g, b;
            if (rgb) {
                r = at(0), g = at(1), b = at(2);
            } else {
                const double luma = at(0), pb = at(1), pr = at(2);
                r = luma + 2.0 * (1.0 - in.kr) * pr;
                b = luma + 2.0 * (1.0 - in.kb) * pb;
                g = (luma - in.kr * r - in.kb * b) / inKg;
            }
            const double grey = std::clamp(out.kr * r + outKg * g + out.kb * b, 0.0, 1.0);
            const auto sample = static_cast<uint16_t>(grey * 65535.0 + 0.5);
            if (destination->type == OP_TYPE_GREY16) {
                std::memcpy(row + 2 * x, &sample, sizeof sample);
            } else {
                row[x] = grey16To8(sample);
            }
        }
    }
    return true;
}

bool scaleImage(const OpImage* source, OpImage* destination, std::string* error)
{
    if (!source || !destination) {
        return fail(error, "scale: null image");
    }
    if (source->width < 1 || source->height < 1) {
        return fail(error, "scale: empty source");
    }
    const AVPixelFormat format = planarFormat(source->type);
    if (format == AV_PIX_FMT_NONE) {
        return fail(error, "scale: unknown source type " + std::to_string(source->type));
    }
    PlaneView view;
    view.format = format;
    view.width = source->width;
    view.height = source->height;
    Planes unpacked;
    if (source->type == OP_TYPE_PIXEL32) {
        const int allocated = unpacked.allocate(view.width, view.height, format);
        if (allocated < 0) {
            return fail(error, "scale: " + averror(allocated));
        }
        for (int y = 0; y < view.height; ++y) {
            const uint8_t* in = rowPointer(source, y);
            uint8_t* row[4];
            for (int p = 0; p < 4; ++p) {
                row[p] = unpacked.data[p] + static_cast<ptrdiff_t>(y) * unpacked.linesize[p];
            }
            for (int x = 0; x < view.width; ++x) {
                row[3][x] = in[4 * x + 0];
                row[2][x] = in[4 * x + 1];
                row[1][x] = in[4 * x + 2];
                row[0][x] = in[4 * x + 3];
            }
        }
        for (int p = 0; p < 4; ++p) {
            view.data[p] = unpacked.data[p];
            view.linesize[p] = unpacked.linesize[p];
        }
        view.fullRange = false;
        // Host images are in the colour of the format being rendered.
        const Colour colour = formatColour();
        view.colorspace = colour.matrix;
        view.primaries = colour.primaries;
    } else {
        const ptrdiff_t stride = rowStride(source);
        if (stride <= 0 || stride > INT32_MAX) {
            return fail(error, "scale: bad row stride of the source");
        }
        view.data[0] = rowPointer(source, 0);
        view.linesize[0] = static_cast<int>(stride);
        view.fullRange = true;
    }
    return scaleInto(view, destination, error);
}

}  // namespace orvane::host::media
