// Mask preparation: the user's grey mask brought to the geometry of a full frame, as 16-bit grey
// samples the wipe reads.
#include <cstdlib>

#include "halcyone/halcyone.hpp"
#include "halcyone/kernels.hpp"
#include "host/oplibcommon.h"

namespace halcyone {
namespace {

// The wipe reads 16-bit samples: a prepared mask of another type is converted to type 8 (its
// rows may be padded; the wipe honours bytesPerRow). Consumes the image.
OpImage* asGrey16(OpImage* image)
{
    if (image == nullptr || image->type == OP_TYPE_GREY16) {
        return image;
    }
    OpImage* grey = opConvertImage(image, OP_TYPE_GREY16, 0);
    opFreeImage(image);
    if (grey != nullptr && grey->type != OP_TYPE_GREY16) {
        opFreeImage(grey);
        grey = nullptr;
    }
    if (grey == nullptr) {
        logFailure(4, kMaskConvertLocation, kSourceMask);
    }
    return grey;
}

// The steps of preparation proper; the result may still be in the mask's own type.
OpImage* prepare(OpImage* mask)
{
    OpImage* probe = opAllocImage(0, 0, OP_TYPE_PIXEL32, 0);
    if (probe == nullptr) {
        logFailure(4, 166, kSourceMask);
        opFreeImage(mask);
        return nullptr;
    }
    const int16_t frameWidth = probe->width;
    const auto frameHeight = static_cast<int16_t>(2 * probe->height);
    opFreeImage(probe);

    if (mask->width == frameWidth && mask->height == frameHeight) {
        return mask;
    }

    OpImage* source = nullptr;
    switch (mask->type) {
    case OP_TYPE_GREY8:
        source = opConvertImage(mask, OP_TYPE_GREY16, 0);
        if (source == nullptr) {
            logFailure(4, 188, kSourceMask);
            opFreeImage(mask);
            return nullptr;
        }
        break;
    case OP_TYPE_GREY16:
        source = mask;
        break;
    default: {
        OpImage* result = opAllocImage(frameWidth, frameHeight, mask->type, 0);
        if (result == nullptr) {
            logFailure(4, 238, kSourceMask);
            opFreeImage(mask);
            return nullptr;
        }
        txOpScale(mask, result, 0);
        opFreeImage(mask);
        return result;
    }
    }

    const bool converted = source != mask;
    OpImage* result = opAllocImage(frameWidth, frameHeight, OP_TYPE_GREY16, 0);
    if (result == nullptr) {
        logFailure(4, 202, kSourceMask);
        opFreeImage(mask);
        if (converted) {
            opFreeImage(source);
        }
        return nullptr;
    }
    maskScale16(source, result, result->width, result->height);
    opFreeImage(mask);
    if (converted) {
        opFreeImage(source);
        // The mask came as type 3 and goes back as type 3.
        OpImage* back = opConvertImage(result, OP_TYPE_GREY8, 0);
        opFreeImage(result);
        return back;
    }
    return result;
}

}  // namespace

OpImage* maskPrepare(OpImage* image)
{
    if (image == nullptr) {
        logFailure(4, 159, kSourceMask);
        return nullptr;
    }
    // A mask without samples has nothing to scale from.
    if (image->width <= 0 || image->height <= 0 || image->data == nullptr) {
        logFailure(4, kMaskEmptyLocation, kSourceMask);
        opFreeImage(image);
        return nullptr;
    }
    return asGrey16(prepare(image));
}

// Nearest neighbour, top-left aligned: output (i, j) takes source row i × sh / h and column
// j × sw / w, both products kept as running sums.
void maskScale16(const OpImage* source, OpImage* destination, int32_t outputWidth,
                 int32_t outputHeight)
{
    const int32_t w = outputWidth < destination->width ? outputWidth : destination->width;
    const int32_t h = outputHeight < destination->height ? outputHeight : destination->height;
    const int32_t sw = source->width;
    const int32_t sh = source->height;
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) {
        return;
    }
    const auto* src = static_cast<const uint16_t*>(source->data);
    auto* dst = static_cast<uint16_t*>(destination->data);
    const int32_t sourceRowBytes = source->bytesPerRow;
    const int32_t destinationStride = destination->bytesPerRow / 2;
    // The column of every output sample is the same on every row: work it out once.
    auto* columns = static_cast<int32_t*>(std::malloc(static_cast<size_t>(w) * sizeof(int32_t)));
    if (columns != nullptr) {
        int32_t columnSum = 0;
        for (int32_t j = 0; j < w; ++j, columnSum += sw) {
            columns[j] = columnSum / w;
        }
    }
    int32_t rowSum = 0;
    for (int32_t i = 0; i < h; ++i, rowSum += sh) {
        const int32_t sourceRow = rowSum / h;
        const uint16_t* in = src + (sourceRow * sourceRowBytes) / 2;
        if (columns != nullptr) {
            for (int32_t j = 0; j < w; ++j) {
                dst[j] = in[columns[j]];
            }
        } else {
            int32_t columnSum = 0;
            for (int32_t j = 0; j < w; ++j, columnSum += sw) {
                dst[j] = in[columnSum / w];
            }
        }
        dst += destinationStride;
    }
    std::free(columns);
}

}  // namespace halcyone
