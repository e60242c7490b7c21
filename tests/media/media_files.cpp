/*
 * Makes the media that the tests read and gives them the means to inspect results. Clips are drawn
 * frame by frame through a callback, encoded and muxed with FFmpeg; single pictures skip the muxer
 * and are saved as one encoded packet. Failures while writing are recorded in the running test
 * with the step that failed, and the clip and picture writers also return false so the caller can
 * stop. The remaining helpers read single samples from host images and search the host's log
 * records.
 */
#include "media_files.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ffutil/ffmpeg.hpp"
#include "support/test_platform.hpp"

namespace orvane::test {
namespace fs = std::filesystem;

TempFolder::TempFolder()
{
    path_ = makeTemporaryFolder("orvane-media");
    if (path_.empty()) {
        // A non-fatal failure: the object is still constructed, with an empty path, and the test
        // is marked as failed.
        ADD_FAILURE() << "cannot make a temporary folder under " << fs::temp_directory_path();
    }
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // Only the variable's presence counts, so even an empty value keeps the files for inspection.
    // The error code passed to remove_all keeps a failed removal from throwing out of the
    // destructor.
    if (!std::getenv("ORVANE_KEEP_MEDIA")) {
        fs::remove_all(path_, ec);
    }
}

namespace {

bool ok(int result, const char* step)
{
    // FFmpeg reports errors as negative numbers. Zero and positive results are both success;
    // avformat_write_header, for one, may return 1.
    if (result < 0) {
        ADD_FAILURE() << step << ": " << ffutil::errorText(result);
        return false;
    }
    return true;
}

}  // namespace

bool writeClip(const fs::path& file, const ClipRecipe& recipe, const DrawFrame& draw)
{
    const AVCodec* codec = avcodec_find_encoder(recipe.codec);
    if (!codec) {
        ADD_FAILURE() << "no encoder for codec " << recipe.codec;
        return false;
    }
    ffutil::CodecPtr encoder(avcodec_alloc_context3(codec));
    encoder->width = recipe.width;
    encoder->height = recipe.height;
    encoder->pix_fmt = recipe.pixelFormat;
    // One tick is one frame at 25 frames a second, so a frame's index serves directly as its
    // timestamp.
    encoder->time_base = AVRational{1, 25};
    encoder->framerate = AVRational{25, 1};
    encoder->sample_aspect_ratio = recipe.sampleAspect;
    encoder->colorspace = recipe.colorspace;
    encoder->color_primaries = recipe.primaries;
    encoder->color_trc = recipe.transfer;
    encoder->color_range = recipe.range;
    // Bit-exact mode, here and on the muxer, keeps library version strings out of the file.
    encoder->flags |= AV_CODEC_FLAG_BITEXACT;
    encoder->thread_count = 1;
    // Zero or less leaves the codec's own default in force.
    if (recipe.gopSize > 0) {
        encoder->gop_size = recipe.gopSize;
    }
    encoder->max_b_frames = recipe.bFrames;
    if (recipe.codec == AV_CODEC_ID_MPEG2VIDEO || recipe.codec == AV_CODEC_ID_MPEG4) {
        encoder->bit_rate = 4000000;
    }

    AVFormatContext* rawOutput = nullptr;
    if (!ok(avformat_alloc_output_context2(&rawOutput, nullptr, recipe.container, ffmpegFileName(file).c_str()),
            "muxer")) {
        return false;
    }
    // From here the smart pointer owns the muxer context, so the early returns below need no
    // cleanup of their own.
    ffutil::OutputPtr output(rawOutput);
    output->flags |= AVFMT_FLAG_BITEXACT;
    // Some containers, MP4 and Matroska among them, keep codec headers once for the whole file.
    // The flag must be set before avcodec_open2, which produces those headers; the stream
    // parameters are copied only afterwards so that they include them.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (!ok(avcodec_open2(encoder.get(), codec, nullptr), "encoder")) {
        return false;
    }
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!ok(avcodec_parameters_from_context(stream->codecpar, encoder.get()), "parameters")) {
        return false;
    }
    stream->time_base = encoder->time_base;
    // As muxing programs do for Matroska: it then records the frame duration, which readers take
    // the clip's rate from (a short clip without it reads as 1000 frames a second).
    if (std::string_view(output->oformat->name) == "matroska") {
        stream->avg_frame_rate = encoder->framerate;
    }
    stream->sample_aspect_ratio = recipe.sampleAspect;
    // The order matters: the header is written through the file that avio_open has just opened,
    // and || skips it if opening failed.
    if (!ok(avio_open(&output->pb, ffmpegFileName(file).c_str(), AVIO_FLAG_WRITE), "open") ||
        !ok(avformat_write_header(output.get(), nullptr), "header")) {
        return false;
    }
    ffutil::PacketPtr packet(av_packet_alloc());
    auto drain = [&]() {
        for (;;) {
            const int result = avcodec_receive_packet(encoder.get(), packet.get());
            // Neither result is an error. EAGAIN means the encoder wants another frame first, and
            // EOF means it has given out everything after the flush.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return true;
            }
            if (!ok(result, "encoding")) {
                return false;
            }
            // Set before the rescaling below, which converts the duration along with the
            // timestamps.
            if (recipe.packetDurations) {
                packet->duration = 1;
            }
            // The stream's time base was only a request, and writing the header may have changed
            // it. Matroska counts in milliseconds, so timestamp 3 in units of 1/25 s becomes 120.
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, so the same one
            // can be used for the next round.
            if (!ok(av_interleaved_write_frame(output.get(), packet.get()), "writing")) {
                return false;
            }
        }
    };
    for (int index = 0; index < recipe.frames; ++index) {
        // A new frame each time, because an encoder with B-frames may still hold earlier ones;
        // drawing into a shared buffer could change a picture not yet encoded.
        ffutil::FramePtr frame(av_frame_alloc());
        frame->width = recipe.width;
        frame->height = recipe.height;
        frame->format = recipe.pixelFormat;
        frame->sample_aspect_ratio = recipe.sampleAspect;
        frame->colorspace = recipe.colorspace;
        frame->color_primaries = recipe.primaries;
        frame->color_trc = recipe.transfer;
        frame->color_range = recipe.range;
        // Size and format must be set by now, as the buffer is laid out from them. Rows may be
        // longer than the width, so drawing code has to step by linesize.
        if (!ok(av_frame_get_buffer(frame.get(), 0), "frame")) {
            return false;
        }
        draw(frame.get(), index);
        frame->pts = index;
        if (!ok(avcodec_send_frame(encoder.get(), frame.get()), "encoding") || !drain()) {
            return false;
        }
    }
    // A null frame tells the encoder that no more will come. Without it, frames held back for
    // reordering would never reach the file.
    if (!ok(avcodec_send_frame(encoder.get(), nullptr), "flush") || !drain()) {
        return false;
    }
    // The trailer completes the file; for MP4 this is where the index is written, which the
    // truncated clip test cuts off.
    return ok(av_write_trailer(output.get()), "trailer");
}

void fillPlanar(AVFrame* f, const std::function<uint8_t(int, int)>& luma, uint8_t chroma,
                const std::function<uint8_t(int, int)>& alpha)
{
    for (int y = 0; y < f->height; ++y) {
        for (int x = 0; x < f->width; ++x) {
            f->data[0][y * f->linesize[0] + x] = luma(x, y);
            // Alpha is written only when the caller gave a function and the format has a fourth
            // plane.
            if (alpha && f->data[3]) {
                f->data[3][y * f->linesize[3] + x] = alpha(x, y);
            }
        }
    }
    // Every format other than YUV444P is taken to have chroma of half height, rounded up: 36 rows
    // give 18, and 7 would give 4.
    const int chromaHeight = f->format == AV_PIX_FMT_YUV444P ? f->height : (f->height + 1) / 2;
    for (int p = 1; p <= 2; ++p) {
        std::memset(f->data[p], chroma, static_cast<size_t>(f->linesize[p]) * chromaHeight);
    }
}

bool writeReordered(const fs::path& file, const ReorderedClip& clip)
{
    ClipRecipe recipe;
    recipe.container = clip.container;
    recipe.codec = clip.codec;
    recipe.pixelFormat = AV_PIX_FMT_YUV420P;
    recipe.frames = kReorderedFrames;
    // Groups of 8 with two B-frames make the stored order differ from the display order, which the
    // random access tests depend on.
    recipe.gopSize = 8;
    recipe.bFrames = 2;
    return writeClip(file, recipe, [](AVFrame* f, int i) {
        // Luma fits in a byte up to frame 56, where it is 254; a longer clip would wrap and make
        // frames look alike.
        fillPlanar(f, [i](int, int) { return static_cast<uint8_t>(30 + 4 * i); }, 128);
    });
}

bool writePng(const fs::path& file, int width, int height, AVPixelFormat pixelFormat,
              const std::function<void(AVFrame* frame)>& draw)
{
    return writePicture(file, AV_CODEC_ID_PNG, width, height, pixelFormat, draw);
}

// Uses no muxer, so it suits only codecs whose single packet is already a complete file, as with
// PNG.
bool writePicture(const fs::path& file, AVCodecID codecId, int width, int height,
                  AVPixelFormat pixelFormat, const std::function<void(AVFrame* frame)>& draw)
{
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec) {
        ADD_FAILURE() << "no encoder for codec " << codecId;
        return false;
    }
    ffutil::CodecPtr encoder(avcodec_alloc_context3(codec));
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = pixelFormat;
    encoder->time_base = AVRational{1, 25};
    encoder->flags |= AV_CODEC_FLAG_BITEXACT;
    if (!ok(avcodec_open2(encoder.get(), codec, nullptr), "picture encoder")) {
        return false;
    }
    ffutil::FramePtr frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = pixelFormat;
    if (!ok(av_frame_get_buffer(frame.get(), 0), "frame")) {
        return false;
    }
    draw(frame.get());
    ffutil::PacketPtr packet(av_packet_alloc());
    // The flush comes before the packet is fetched, so an encoder that holds its picture back
    // still delivers it.
    if (!ok(avcodec_send_frame(encoder.get(), frame.get()), "picture encoding") ||
        !ok(avcodec_send_frame(encoder.get(), nullptr), "picture flush") ||
        !ok(avcodec_receive_packet(encoder.get(), packet.get()), "picture packet")) {
        return false;
    }
    writeBytes(file, std::string(reinterpret_cast<const char*>(packet->data),
                                 static_cast<size_t>(packet->size)));
    return true;
}

void writeBytes(const fs::path& file, const std::string& bytes)
{
    // Binary mode keeps line ends as given on every platform, and an existing file is replaced.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        ADD_FAILURE() << "cannot write " << file;
    }
}

std::string readBytes(const fs::path& file)
{
    // A file that cannot be opened reads as an empty string; no failure is recorded.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

HostPixel hostPixel(const OpImage* image, int x, int y)
{
    // Four bytes to a pixel, so this fits only 32-bit images. The coordinates are not checked
    // against the image's size.
    const uint8_t* p = host::rowPointer(image, y) + 4 * x;
    return HostPixel{p[0], p[1], p[2], p[3]};
}

uint16_t grey16At(const OpImage* image, int x, int y)
{
    uint16_t sample;
    // Copied bytewise, so the sample's address need not be aligned; the value is taken in the
    // machine's own byte order.
    std::memcpy(&sample, host::rowPointer(image, y) + 2 * x, sizeof sample);
    return sample;
}


bool loggedAll(std::initializer_list<std::string> texts)
{
    for (const host::LogRecord& record : host::logRecords()) {
        bool all = true;
        for (const std::string& text : texts) {
            // All the texts must occur in the same record, in any order. Texts spread over two
            // records do not count, which ties a cause to its file and service.
            all = all && record.message.find(text) != std::string::npos;
        }
        if (all) {
            return true;
        }
    }
    return false;
}

std::string logText()
{
    std::string text;
    for (const host::LogRecord& record : host::logRecords()) {
        // One record to a line. googletest evaluates what is streamed after an assertion only if
        // it fails, so passing tests do not build this text.
        text += record.message + "\n";
    }
    return text;
}

}  // namespace orvane::test
