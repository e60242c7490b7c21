// Still image files decoded with FFmpeg into host images of the type their pixels call for.
// Most are read by a single-picture demuxer (FileClip); a TGA file, which FFmpeg reads only
// through its image sequence demuxer (one that opens other files), is instead read whole from
// the file the host opened and handed to the targa decoder as one packet.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "ffutil/ffmpeg.hpp"
#include "orvanehost/control.hpp"
#include "media/media_internal.hpp"
#include "platform/read_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace orvane::host::media {
namespace fs = std::filesystem;

namespace {

// The largest picture decoded, as for every other medium.
constexpr int64_t kMaxTargaPixels = int64_t{8192} * 8192;

// What the 18-byte header of a TGA file says, once it passed the sanity check.
struct TargaHeader {
    int width = 0;
    int height = 0;
    // Bytes the decoder may need: the header, the image id, the colour map and the pixels
    // (run-length packets at their worst: one count byte per pixel).
    int64_t neededBytes = 0;
};

// TGA files carry no signature, so besides the name only the header says whether a file can be
// one: a known image type (colour-mapped, true-colour or grey, plain or run-length), a colour map
// where the type needs one and of a known entry size, a depth the type allows, a size of 1 to
// 8192 x 8192 pixels, no interleaving.
std::optional<TargaHeader> targaHeader(const platform::ReadFile& file)
{
    uint8_t h[18];
    if (file.readAt(0, h, sizeof h, nullptr) != static_cast<int64_t>(sizeof h)) {
        return std::nullopt;
    }
    const auto u16 = [&](int at) { return h[at] | h[at + 1] << 8; };
    const int idLength = h[0];
    const int mapType = h[1];
    const int imageType = h[2];
    const int mapLength = u16(5);
    const int mapEntryBits = h[7];
    const int width = u16(12);
    const int height = u16(14);
    const int depth = h[16];
    const int descriptor = h[17];
    const int kind = imageType & 7;  // 1 colour-mapped, 2 true-colour, 3 grey; +8 run-length
    if ((imageType & ~8) < 1 || (imageType & ~8) > 3 || mapType > 1 || (descriptor & 0xC0) != 0 ||
        width == 0 || height == 0 || int64_t{width} * height > kMaxTargaPixels) {
        return std::nullopt;
    }
    bool depthFits = false;
    switch (kind) {
    case 1: depthFits = depth == 8 && mapType == 1; break;
    case 2: depthFits = depth == 15 || depth == 16 || depth == 24 || depth == 32; break;
    default: depthFits = depth == 8; break;
    }
    int64_t mapBytes = 0;
    if (mapType == 1) {
        if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32) {
            return std::nullopt;
        }
        mapBytes = int64_t{mapLength} * ((mapEntryBits + 7) / 8);
    }
    if (!depthFits) {
        return std::nullopt;
    }
    const int64_t pixelBytes = (depth + 7) / 8;
    const int64_t pixels = int64_t{width} * height;
    return TargaHeader{width, height, 18 + idLength + mapBytes + pixels * (pixelBytes + 1)};
}

// The first picture of a decoded still, as a host image: 16-bit grey as type 8, 8-bit grey as
// type 3, colour as type 1, or as its luma when a grey type is wanted (a mask).
OpImage* imageOfPicture(const AVFrame* decoded, int16_t aspect, const std::string& name,
                        std::string* error, int32_t wanted)
{
    const auto format = static_cast<AVPixelFormat>(decoded->format);
    int32_t type = OP_TYPE_PIXEL32;
    const bool grey = isGreyFormat(format);
    if (grey) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        type = desc->comp[0].depth > 8 ? OP_TYPE_GREY16 : OP_TYPE_GREY8;
    } else if (wanted == OP_TYPE_GREY16 || wanted == OP_TYPE_GREY8) {
        type = wanted;
    }
    OpImage* image = newImage(decoded->width, decoded->height, type, "txGetOpImage");
    if (!image) {
        fail(error, name + ": no image of " + std::to_string(decoded->width) + "x" +
                        std::to_string(decoded->height));
        return nullptr;
    }
    std::string why;
    const bool converted = type == OP_TYPE_PIXEL32 || grey ? scaleInto(viewOf(decoded), image, &why)
                                                           : lumaInto(viewOf(decoded), image, &why);
    if (!converted) {
        deleteImage(image);
        fail(error, name + ": " + why);
        return nullptr;
    }
    image->aspect = aspect;
    return image;
}

// A TGA file read as one packet for FFmpeg's targa decoder: no demuxer is involved, so nothing
// but this one opened file is ever read. Only as many bytes as the header says the picture can
// need are read (trailing extension areas are left alone), so a file's size cannot make the
// host allocate more than its picture calls for.
OpImage* decodeTarga(const MediaFile& file, std::string* error, int32_t wanted)
{
    const std::optional<TargaHeader> header = targaHeader(*file.file);
    if (!header) {
        fail(error, file.name + ": not a TGA picture (its header is not one of a picture read here)");
        return nullptr;
    }
    const int64_t size = std::min(file.file->size(), header->neededBytes);
    ffutil::PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(size)) < 0) {
        fail(error, file.name + ": out of memory");
        return nullptr;
    }
    std::string why;
    int64_t got = 0;
    while (got < size) {
        const int64_t n = file.file->readAt(got, packet->data + got, static_cast<size_t>(size - got), &why);
        if (n <= 0) {
            fail(error, file.name + ": cannot read: " + (n < 0 ? why : "the file became shorter"));
            return nullptr;
        }
        got += n;
    }
    routeFfmpegLog();
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_TARGA);
    ffutil::CodecPtr codec(decoder ? avcodec_alloc_context3(decoder) : nullptr);
    if (!codec) {
        fail(error, file.name + ": FFmpeg has no TGA decoder");
        return nullptr;
    }
    codec->thread_count = 1;
    codec->max_pixels = kMaxTargaPixels;
    int result = avcodec_open2(codec.get(), decoder, nullptr);
    if (result >= 0) {
        result = avcodec_send_packet(codec.get(), packet.get());
    }
    ffutil::FramePtr frame(av_frame_alloc());
    if (result >= 0 && !frame) {
        result = AVERROR(ENOMEM);
    }
    if (result >= 0) {
        result = avcodec_receive_frame(codec.get(), frame.get());
    }
    if (result < 0) {
        fail(error, file.name + ": not a readable TGA picture: " + averror(result));
        return nullptr;
    }
    return imageOfPicture(frame.get(), hostAspect(frame->sample_aspect_ratio.num,
                                                  frame->sample_aspect_ratio.den),
                          file.name, error, wanted);
}

}  // namespace

bool isTargaName(const std::string& name)
{
    std::string ext = fs::path(name).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".tga";
}

OpImage* decodeStillFile(const MediaFile& file, std::string* error, int32_t wanted)
{
    if (isTargaName(file.name)) {
        return decodeTarga(file, error, wanted);
    }
    auto clip = FileClip::open(file, error);
    if (!clip) {
        return nullptr;
    }
    const AVFrame* decoded = clip->frame(0, error);
    if (!decoded) {
        return nullptr;
    }
    return imageOfPicture(decoded, clip->aspect(), file.name, error, wanted);
}

}  // namespace orvane::host::media
