// Still image files decoded with FFmpeg into host images of the type their pixels call for.
#include <string>

#include "orvanehost/control.hpp"
#include "media/media_internal.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace orvane::host::media {
namespace fs = std::filesystem;

OpImage* decodeStillFile(const MediaFile& file, std::string* error)
{
    auto clip = FileClip::open(file, error);
    if (!clip) {
        return nullptr;
    }
    const AVFrame* decoded = clip->frame(0, error);
    if (!decoded) {
        return nullptr;
    }
    const auto format = static_cast<AVPixelFormat>(decoded->format);
    int32_t type = OP_TYPE_PIXEL32;
    if (isGreyFormat(format)) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        type = desc->comp[0].depth > 8 ? OP_TYPE_GREY16 : OP_TYPE_GREY8;
    }
    OpImage* image = newImage(decoded->width, decoded->height, type, "txGetOpImage");
    if (!image) {
        fail(error, file.name + ": no image of " + std::to_string(decoded->width) + "x" +
                        std::to_string(decoded->height));
        return nullptr;
    }
    std::string why;
    if (!scaleInto(viewOf(decoded), image, &why)) {
        deleteImage(image);
        fail(error, file.name + ": " + why);
        return nullptr;
    }
    image->aspect = clip->aspect();
    return image;
}
}  // namespace orvane::host::media
