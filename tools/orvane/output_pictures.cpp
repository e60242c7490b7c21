// Pictures for the encoders: host frames into the planes of a video encoder's pixel format,
// and 8-bit RGB(A) pictures into PNG bytes (the PNG folder's frames, the contact sheet).
#include <algorithm>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "ffutil/ffmpeg.hpp"
#include "orvane/output_internal.hpp"

namespace orvane::cli {

namespace output {

namespace {

// 8 bits widened to 10 with the top bits repeated, so that 0 and 255 map to 0 and 1023.
uint16_t widen10(uint8_t v)
{
    return static_cast<uint16_t>((v << 2) | (v >> 6));
}

uint16_t keep8(uint8_t v)
{
    return v;
}

// The chroma sample of 4:2:2 at pixel x of a row (byte `channel` of each pixel, through
// `depth`): co-sited with the even pixel, a [1 2 1] filter over its neighbours (the row's edge
// repeated); four times the value, left to the caller to round.
int cositedChroma(const uint8_t* row, int width, int x, int channel, uint16_t (*depth)(uint8_t))
{
    const int left = x > 0 ? x - 1 : x;
    const int right = x + 1 < width ? x + 1 : x;
    return depth(row[4 * left + channel]) + 2 * depth(row[4 * x + channel]) + depth(row[4 * right + channel]);
}

}  // namespace

// Fills an AVFrame of the encoder's pixel format from a frame of host pixels.
void convertFrame(const Frame& in, AVFrame* out, bool topFieldFirst)
{
    const int w = in.width;
    const int h = in.height;
    switch (out->format) {
    case AV_PIX_FMT_YUVA444P:
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = in.row(y);
            uint8_t* py = out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0];
            uint8_t* pu = out->data[1] + static_cast<ptrdiff_t>(y) * out->linesize[1];
            uint8_t* pv = out->data[2] + static_cast<ptrdiff_t>(y) * out->linesize[2];
            uint8_t* pa = out->data[3] + static_cast<ptrdiff_t>(y) * out->linesize[3];
            for (int x = 0; x < w; ++x) {
                pa[x] = src[4 * x];
                pv[x] = src[4 * x + 1];
                pu[x] = src[4 * x + 2];
                py[x] = src[4 * x + 3];
            }
        }
        break;
    case AV_PIX_FMT_YUVA444P10LE: {
        // Video-range Y'CbCr keeps its levels at 10 bits (16 -> 64, 235 -> 940, 128 -> 512);
        // alpha is full range (255 -> 1023).
        auto level = [](uint8_t v) { return static_cast<uint16_t>(v << 2); };
        auto widen = [](uint8_t v) { return static_cast<uint16_t>((v << 2) | (v >> 6)); };
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = in.row(y);
            auto plane = [&](int i) {
                return reinterpret_cast<uint16_t*>(out->data[i] + static_cast<ptrdiff_t>(y) * out->linesize[i]);
            };
            uint16_t* py = plane(0);
            uint16_t* pu = plane(1);
            uint16_t* pv = plane(2);
            uint16_t* pa = plane(3);
            for (int x = 0; x < w; ++x) {
                pa[x] = widen(src[4 * x]);
                pv[x] = level(src[4 * x + 1]);
                pu[x] = level(src[4 * x + 2]);
                py[x] = level(src[4 * x + 3]);
            }
        }
        break;
    }
    case AV_PIX_FMT_YUV422P:
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = in.row(y);
            uint8_t* py = out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0];
            uint8_t* pu = out->data[1] + static_cast<ptrdiff_t>(y) * out->linesize[1];
            uint8_t* pv = out->data[2] + static_cast<ptrdiff_t>(y) * out->linesize[2];
            for (int x = 0; x < w; ++x) {
                py[x] = src[4 * x + 3];
            }
            for (int x = 0; 2 * x < w; ++x) {
                pu[x] = static_cast<uint8_t>((cositedChroma(src, w, 2 * x, 2, keep8) + 2) >> 2);
                pv[x] = static_cast<uint8_t>((cositedChroma(src, w, 2 * x, 1, keep8) + 2) >> 2);
            }
        }
        break;
    case AV_PIX_FMT_YUV422P10LE:
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = in.row(y);
            auto plane = [&](int i) {
                return reinterpret_cast<uint16_t*>(out->data[i] + static_cast<ptrdiff_t>(y) * out->linesize[i]);
            };
            uint16_t* py = plane(0);
            uint16_t* pu = plane(1);
            uint16_t* pv = plane(2);
            for (int x = 0; x < w; ++x) {
                py[x] = widen10(src[4 * x + 3]);
            }
            for (int x = 0; 2 * x < w; ++x) {
                pu[x] = static_cast<uint16_t>((cositedChroma(src, w, 2 * x, 2, widen10) + 2) >> 2);
                pv[x] = static_cast<uint16_t>((cositedChroma(src, w, 2 * x, 1, widen10) + 2) >> 2);
            }
        }
        break;
    case AV_PIX_FMT_YUV420P:
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = in.row(y);
            uint8_t* py = out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0];
            for (int x = 0; x < w; ++x) {
                py[x] = src[4 * x + 3];
            }
        }
        // Interlaced 4:2:0: each chroma row averages two rows of the same field (frame rows
        // 4k + p and 4k + p + 2 for chroma row 2k + p), so the fields never mix.
        for (int c = 0; c < h / 2; ++c) {
            const int parity = c & 1;
            const int top = 4 * (c / 2) + parity;
            const int bottom = std::min(top + 2, h - 1);
            const uint8_t* r0 = in.row(top);
            const uint8_t* r1 = in.row(bottom);
            uint8_t* pu = out->data[1] + static_cast<ptrdiff_t>(c) * out->linesize[1];
            uint8_t* pv = out->data[2] + static_cast<ptrdiff_t>(c) * out->linesize[2];
            for (int x = 0; x < w / 2; ++x) {
                const int a = 8 * x;
                pu[x] = static_cast<uint8_t>((r0[a + 2] + r0[a + 6] + r1[a + 2] + r1[a + 6] + 2) / 4);
                pv[x] = static_cast<uint8_t>((r0[a + 1] + r0[a + 5] + r1[a + 1] + r1[a + 5] + 2) / 4);
            }
        }
        break;
    default:
        break;
    }
    out->interlaced_frame = 1;
    out->top_field_first = topFieldFirst ? 1 : 0;
}

}  // namespace output

std::vector<uint8_t> encodePng(const std::vector<uint8_t>& pixels, int width, int height, int channels)
{
    std::vector<uint8_t> out;
    const AVCodec* codec = output::findEncoder("png");
    if (codec == nullptr || width <= 0 || height <= 0 ||
        pixels.size() < static_cast<size_t>(width) * height * channels) {
        return out;
    }
    ffutil::CodecPtr ctx(avcodec_alloc_context3(codec));
    ffutil::FramePtr frame(av_frame_alloc());
    ffutil::PacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet) {
        return out;
    }
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = channels == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    if (avcodec_open2(ctx.get(), codec, nullptr) >= 0) {
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame.get(), 0) >= 0) {
            const size_t rowBytes = static_cast<size_t>(width) * channels;
            for (int y = 0; y < height; ++y) {
                std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                            pixels.data() + rowBytes * y, rowBytes);
            }
            if (avcodec_send_frame(ctx.get(), frame.get()) >= 0 && avcodec_send_frame(ctx.get(), nullptr) >= 0) {
                while (avcodec_receive_packet(ctx.get(), packet.get()) >= 0) {
                    out.insert(out.end(), packet->data, packet->data + packet->size);
                    av_packet_unref(packet.get());
                }
            }
        }
    }
    return out;
}

}  // namespace orvane::cli
