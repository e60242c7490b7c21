/*
 * Encodes synthetic pictures to a Matroska file through one libav chain: muxer, encoder, stream,
 * then a single reused frame and packet. The encoder is configured and opened before its
 * parameters are copied to the stream, and the header is written before any packet. Each frame is
 * painted, sent and drained in turn. At the end the encoder is flushed before the trailer closes
 * the container.
 */
#include "numbered_clip.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ffutil/ffmpeg.hpp"
#include "orvane/paths.hpp"

namespace orvane::test {

namespace fs = std::filesystem;

// A failed ASSERT returns from this function only, so a caller that needs the file has to check
// for a fatal failure itself.
void writeClip(const fs::path& file, const NumberedClip& clip)
{
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, "matroska", cli::utf8Of(file).c_str()), 0);
    ffutil::OutputPtr out(raw);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    ASSERT_NE(codec, nullptr);
    ffutil::CodecPtr enc(avcodec_alloc_context3(codec));
    enc->width = clip.width;
    enc->height = clip.height;
    enc->pix_fmt = AV_PIX_FMT_YUV444P;
    // One tick lasts one frame, which lets the frame index serve as its pts: at 25/1 the tick is
    // 1/25 s.
    enc->time_base = AVRational{clip.rateDen, clip.rateNum};
    enc->framerate = AVRational{clip.rateNum, clip.rateDen};
    enc->sample_aspect_ratio = AVRational{clip.sarNum, clip.sarDen};
    enc->field_order = clip.scan == Scan::Progressive ? AV_FIELD_PROGRESSIVE
                       : clip.scan == Scan::TopFirst  ? AV_FIELD_TT
                                                      : AV_FIELD_BB;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    ASSERT_GE(avcodec_open2(enc.get(), codec, nullptr), 0);
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(avcodec_parameters_from_context(stream->codecpar, enc.get()), 0);
    stream->time_base = enc->time_base;
    stream->avg_frame_rate = enc->framerate;
    stream->sample_aspect_ratio = enc->sample_aspect_ratio;
    ASSERT_GE(avio_open(&out->pb, cli::utf8Of(file).c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out.get(), nullptr), 0);

    ffutil::FramePtr frame(av_frame_alloc());
    frame->format = enc->pix_fmt;
    frame->width = clip.width;
    frame->height = clip.height;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    ffutil::PacketPtr packet(av_packet_alloc());
    auto drain = [&] {
        while (avcodec_receive_packet(enc.get(), packet.get()) >= 0) {
            // Writing the header may replace the stream's time base (Matroska normally uses
            // milliseconds), so at 25 fps pts 3 becomes 120.
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ASSERT_GE(av_interleaved_write_frame(out.get(), packet.get()), 0);
        }
    };
    const Rows band = drawnRows(clip.band);
    const int first = clip.scan == Scan::BottomFirst ? 1 : 0;  // rows of a frame's first field
    for (int k = 0; k < clip.frames; ++k) {
        // The encoder may still hold a reference to the buffers sent last time; this gives the
        // frame its own before they are repainted.
        ASSERT_GE(av_frame_make_writable(frame.get()), 0);
        for (int plane = 0; plane < 3; ++plane) {
            for (int r = 0; r < clip.height; ++r) {
                uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(r) * frame->linesize[plane];
                const uint8_t background = plane == 0 ? kDark : 128;
                for (int x = 0; x < clip.width; ++x) {
                    row[x] = background;
                }
                // Chroma stays at neutral 128. With height 576 the upper band covers rows 58 to
                // 230.
                if (plane != 0 || r < band.begin * clip.height || r >= band.end * clip.height) {
                    continue;
                }
                // Bottom field first makes first 1, so in frame 3 the odd rows carry picture 6 and
                // the even rows picture 7.
                const int picture = clip.scan == Scan::Progressive ? k : 2 * k + ((r & 1) == first ? 0 : 1);
                const int slot = picture % kSlots;
                for (int x = 0; x < clip.width; ++x) {
                    // The slot's columns, two columns in from each side.
                    const double at = static_cast<double>(x) * kSlots / clip.width;
                    // At width 720 a slot is 11.25 columns wide, and slot 1 lights columns 14 to
                    // 20.
                    if (static_cast<int>(at) == slot && at - slot > 0.2 && at - slot < 0.8) {
                        row[x] = kBright;
                    }
                }
            }
        }
        frame->pts = k;
        ASSERT_GE(avcodec_send_frame(enc.get(), frame.get()), 0);
        drain();
    }
    // A null frame starts the flush, so the next drain collects the packets still held back.
    ASSERT_GE(avcodec_send_frame(enc.get(), nullptr), 0);
    drain();
    ASSERT_GE(av_write_trailer(out.get()), 0);
    avio_closep(&out->pb);
}

}  // namespace orvane::test
