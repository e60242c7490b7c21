// Resampling and pixel conversion between FFmpeg pictures and host images, with libswscale.
#include <cstring>
#include <memory>
#include <vector>

#include "host/control.hpp"
#include "host/media/media_internal.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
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

struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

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

// The colour matrix of video of this size: BT.709 for HD (1280x720) and larger, BT.601 for
// standard definition.
int matrixForSize(int width, int height)
{
    return (width >= 1280 || height >= 720) ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

const char* formatName(AVPixelFormat format)
{
    const char* name = av_get_pix_fmt_name(format);
    return name ? name : "(unknown)";
}

bool fail(std::string* error, std::string text)
{
    if (error) {
        *error = std::move(text);
    }
    return false;
}

}  // namespace

std::string averror(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0) {
        return "error " + std::to_string(code);
    }
    return buffer;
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

bool scaleInto(const PlaneView& source, const PixelTarget& destination, std::string* error)
{
    if (!destination.data || source.width < 1 || source.height < 1 || destination.width < 1 ||
        destination.height < 1) {
        return fail(error, "scale: empty source or destination");
    }
    const AVPixelFormat target = planarFormat(destination.type);
    if (target == AV_PIX_FMT_NONE) {
        return fail(error, "scale: unknown destination type " + std::to_string(destination.type));
    }
    if (!sws_isSupportedInput(source.format)) {
        return fail(error, std::string("unsupported pixel format ") + formatName(source.format));
    }
    const int width = destination.width;
    const int height = destination.height;
    const bool toColour = destination.type == OP_TYPE_PIXEL32;
    // Pictures (colour) get bicubic resampling; grey images are masks, whose hard edges must not
    // ring, so they get bilinear.
    const int filter = toColour ? SWS_BICUBIC : SWS_BILINEAR;
    std::unique_ptr<SwsContext, SwsDeleter> context(sws_getContext(
        source.width, source.height, source.format, width, height, target,
        filter | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT,
        nullptr, nullptr, nullptr));
    if (!context) {
        return fail(error, std::string("no conversion from pixel format ") +
                               formatName(source.format));
    }
    const int* matrix = sws_getCoefficients(matrixForSize(width, height));
    sws_setColorspaceDetails(context.get(), matrix, source.fullRange ? 1 : 0, matrix,
                             toColour ? 0 : 1, 0, 1 << 16, 1 << 16);

    Planes planes;
    const int allocated = planes.allocate(width, height, target);
    if (allocated < 0) {
        return fail(error, "scale: " + averror(allocated));
    }
    if (toColour) {
        // Opaque wherever the source brings no alpha of its own.
        std::memset(planes.data[3], 255, static_cast<size_t>(planes.linesize[3]) * height);
    }
    const int rows = sws_scale(context.get(), source.data, source.linesize, 0, source.height,
                               planes.data, planes.linesize);
    if (rows != height) {
        return fail(error, "scale: " + (rows < 0 ? averror(rows) : std::string("short output")));
    }

    // At the picture's own size its alpha comes through exactly, not through the resampler's
    // rounding.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source.format);
    if (toColour && desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) && source.width == width &&
        source.height == height) {
        const int alpha = desc->nb_components - 1;
        const int shift = desc->comp[alpha].depth > 8 ? desc->comp[alpha].depth - 8 : 0;
        std::vector<uint16_t> line(static_cast<size_t>(width));
        for (int y = 0; y < height; ++y) {
            const uint8_t* data[4] = {source.data[0], source.data[1], source.data[2],
                                      source.data[3]};
            av_read_image_line2(line.data(), data, source.linesize, desc, 0, y, alpha, width, 0, 2);
            uint8_t* out = planes.data[3] + static_cast<ptrdiff_t>(y) * planes.linesize[3];
            for (int x = 0; x < width; ++x) {
                out[x] = static_cast<uint8_t>(line[static_cast<size_t>(x)] >> shift);
            }
        }
    }

    for (int y = 0; y < height; ++y) {
        uint8_t* out = destination.data + destination.stride * y;
        if (toColour) {
            const uint8_t* Y = planes.data[0] + static_cast<ptrdiff_t>(y) * planes.linesize[0];
            const uint8_t* Cb = planes.data[1] + static_cast<ptrdiff_t>(y) * planes.linesize[1];
            const uint8_t* Cr = planes.data[2] + static_cast<ptrdiff_t>(y) * planes.linesize[2];
            const uint8_t* A = planes.data[3] + static_cast<ptrdiff_t>(y) * planes.linesize[3];
            // The host's pixel: byte 0 alpha, 1 Cr, 2 Cb, 3 Y.
            for (int x = 0; x < width; ++x) {
                out[4 * x + 0] = A[x];
                out[4 * x + 1] = Cr[x];
                out[4 * x + 2] = Cb[x];
                out[4 * x + 3] = Y[x];
            }
        } else {
            std::memcpy(out, planes.data[0] + static_cast<ptrdiff_t>(y) * planes.linesize[0],
                        static_cast<size_t>(width) * pixelBytes(destination.type));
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
