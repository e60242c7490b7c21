// Owning pointers for FFmpeg's objects and FFmpeg's text for its error codes, shared by the
// reference host, the command-line host and the pool generator. Header only: each user
// compiles it with its own flags.
#pragma once

#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace orvane::ffutil {

// An input opened with avformat_open_input: closed with avformat_close_input.
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// An output made with avformat_alloc_output_context2: its file closed when it has one (a
// muxer that writes no file of its own, AVFMT_NOFILE, never gets one opened), then freed.
struct OutputCloser {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

// FFmpeg's text for an error code (av_strerror), or nothing when FFmpeg has none for it.
inline std::optional<std::string> knownErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) {
        return std::nullopt;
    }
    return std::string(text);
}

// FFmpeg's text for an error code (av_strerror); for a code it has no text for, what
// av_strerror writes then ("Error number N occurred").
inline std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace orvane::ffutil
