// oplibcommon: opScaleImage, resampling with libswscale's bilinear filter (bit-exact mode, so
// results do not depend on the CPU). Type 3 scales as GRAY8, type 8 as native GRAY16, type 1 as
// four separate 8-bit planes (alpha, Cr, Cb, Y each filtered alike, nothing mixed across
// channels). An image of the same size is copied exactly. Large results are made in slices on
// the scaler's own threads.
// The scaler works on private copies of the planes (see PlaneShape), never on image memory: the
// source is copied out a band of rows at a time (scaleImageBanded), the output planes are the
// destination's size. The copies live in per-thread scratch memory and the scalers are kept
// per thread, so scaling frame after frame of one size allocates nothing and builds its
// filters once. scaleImageWhole, which splits the whole source first, is the plain form.
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "core/core_internal.hpp"
#include "core/entry.hpp"
#include "core/per_thread.hpp"
#include "ffutil/ffmpeg.hpp"
#include "orvanehost/control.hpp"
#include "host/oplibcommon.h"

using namespace orvane::host;

namespace {

constexpr int kFlags = SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT;
// Scratch memory kept by a thread between calls up to this size (a 1920x1080 type 1 frame's
// planes fit). Larger scratch (the planes of a 4K frame, some 42 MB) goes back after the call to
// a few spare blocks that any thread's next call takes: each instance of a render scales on a
// thread of its own, and the memory held then follows the calls under way, not the threads that
// ever scaled a large image (a fresh block every call would cost its page faults each time).
constexpr size_t kKeepScratchBytes = size_t{16} << 20;
constexpr size_t kSpareScratchBlocks = 2;

struct SpareScratch {
    std::mutex mutex;
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, size_t>> blocks;  // memory, capacity
};

SpareScratch& spareScratch()
{
    static SpareScratch* spare = new SpareScratch;  // never destroyed: threads may outlive statics
    return *spare;
}

using Scaler = orvane::ffutil::ScalerPtr;

// Slice threads of one plane's scaler: one per 270 output rows, at most 4 (the four channels of
// a type 1 image are scaled side by side as well), and no more than the calling thread's OpenMP
// team (a thread that renders one of several instances at once with a team of one scales
// alone, so the instances do not oversubscribe the machine). Every output row is computed the
// same way whatever the number of slices, so the pixels do not depend on it.
int sliceThreads(int dh)
{
    const int team = std::max(1, omp_get_max_threads());
    return dh >= 540 ? std::min({4, dh / 270, team}) : 1;
}

struct CachedScaler {
    int sw = 0, sh = 0, dw = 0, dh = 0, threads = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    Scaler context;
};

// The scaler of the calling thread for these sizes: kept between calls, so scaling frames of
// one size over and over builds its filters (and slice threads) once. Null when libswscale
// cannot scale so.
SwsContext* cachedScaler(int sw, int sh, int dw, int dh, AVPixelFormat format, int threads)
{
    CachedScaler& cached = core::perThread<CachedScaler>();
    if (cached.context && cached.sw == sw && cached.sh == sh && cached.dw == dw &&
        cached.dh == dh && cached.threads == threads && cached.format == format) {
        return cached.context.get();
    }
    cached.context.reset();
    Scaler context(sws_alloc_context());
    if (!context) {
        return nullptr;
    }
    av_opt_set_int(context.get(), "srcw", sw, 0);
    av_opt_set_int(context.get(), "srch", sh, 0);
    av_opt_set_int(context.get(), "src_format", format, 0);
    av_opt_set_int(context.get(), "dstw", dw, 0);
    av_opt_set_int(context.get(), "dsth", dh, 0);
    av_opt_set_int(context.get(), "dst_format", format, 0);
    av_opt_set_int(context.get(), "sws_flags", kFlags, 0);
    av_opt_set_int(context.get(), "threads", threads, 0);
    if (sws_init_context(context.get(), nullptr, nullptr) < 0) {
        return nullptr;
    }
    cached = {sw, sh, dw, dh, threads, format, std::move(context)};
    return cached.context.get();
}

// A plane in the scaler's own memory: libswscale reads and writes whole vector blocks, past
// the last pixel of a row and past the last row, so it never works on an image's memory
// directly. Rows are 64-byte aligned with a spare block, plus spare rows.
struct PlaneShape {
    PlaneShape(int width, int height, int sampleBytes)
        : stride((width * sampleBytes + 63) / 64 * 64 + 64),
          rowBytes(width * sampleBytes),
          rows(height),
          bytes(static_cast<size_t>(stride) * static_cast<size_t>(height + 4))
    {
    }
    int stride;
    int rowBytes;
    int rows;
    size_t bytes;  // every row and the spare rows; a multiple of 64
};

// The scratch memory of the calling thread, 64-byte aligned, for `bytes` bytes; reused and
// grown as needed, so steady-state scaling allocates nothing.
class Scratch {
public:
    uint8_t* get(size_t bytes)
    {
        if (bytes > capacity_) {
            memory_.reset();
            capacity_ = 0;
            if (bytes > kKeepScratchBytes) {
                takeSpare(bytes);
            }
            if (!memory_) {
                memory_.reset(new uint8_t[bytes + 64]);
                capacity_ = bytes;
            }
        }
        const uintptr_t base = reinterpret_cast<uintptr_t>(memory_.get());
        return memory_.get() + ((base + 63) / 64 * 64 - base);
    }
    void trim()
    {
        if (capacity_ > kKeepScratchBytes) {
            std::unique_ptr<uint8_t[]> dropped;
            {
                SpareScratch& spare = spareScratch();
                std::lock_guard lock(spare.mutex);
                try {
                    spare.blocks.emplace_back(std::move(memory_), capacity_);
                } catch (...) {  // no memory for the list: the block is simply freed
                }
                if (spare.blocks.size() > kSpareScratchBlocks) {
                    auto smallest = std::min_element(spare.blocks.begin(), spare.blocks.end(),
                                                     [](const auto& a, const auto& b) { return a.second < b.second; });
                    dropped = std::move(smallest->first);
                    spare.blocks.erase(smallest);
                }
            }
            memory_.reset();
            capacity_ = 0;
        }
    }

private:
    // The smallest spare block of at least `bytes`, if any.
    void takeSpare(size_t bytes)
    {
        SpareScratch& spare = spareScratch();
        std::lock_guard lock(spare.mutex);
        auto best = spare.blocks.end();
        for (auto it = spare.blocks.begin(); it != spare.blocks.end(); ++it) {
            if (it->second >= bytes && (best == spare.blocks.end() || it->second < best->second)) {
                best = it;
            }
        }
        if (best != spare.blocks.end()) {
            memory_ = std::move(best->first);
            capacity_ = best->second;
            spare.blocks.erase(best);
        }
    }

    std::unique_ptr<uint8_t[]> memory_;
    size_t capacity_ = 0;
};

struct Plane {
    uint8_t* base;
    const PlaneShape* shape;
    uint8_t* row(int y) const
    {
        return base + static_cast<size_t>(y) * static_cast<size_t>(shape->stride);
    }
};

// A frame over a plane's memory, which the frame does not own (nothing is copied or allocated
// by the scaler).
orvane::ffutil::FramePtr frameOver(const Plane& plane, AVPixelFormat format, int width)
{
    orvane::ffutil::FramePtr frame(av_frame_alloc());
    if (!frame) {
        return frame;
    }
    frame->format = format;
    frame->width = width;
    frame->height = plane.shape->rows;
    frame->data[0] = plane.row(0);
    frame->linesize[0] = plane.shape->stride;
    frame->buf[0] = av_buffer_create(plane.row(0), 1, [](void*, uint8_t*) {}, nullptr, 0);
    if (!frame->buf[0]) {
        frame.reset();
    }
    return frame;
}

bool scalePlane(SwsContext* scaler, const Plane& src, int sw, const Plane& dst, int dw,
                AVPixelFormat format)
{
    auto in = frameOver(src, format, sw);
    auto out = frameOver(dst, format, dw);
    return in && out && sws_scale_frame(scaler, out.get(), in.get()) >= 0;
}

// Row y of the source into row `at` of the planes: the samples, then zeros to the end of the
// plane row, so whatever the scaler reads beyond the last pixel is the same on every call.
void splitRow(const OpImage* src, int y, const Plane* planes, int channels, int at)
{
    const uint8_t* row = rowPointer(src, y);
    const PlaneShape& shape = *planes[0].shape;
    const size_t tail = static_cast<size_t>(shape.stride - shape.rowBytes);
    if (channels == 1) {
        uint8_t* out = planes[0].row(at);
        std::memcpy(out, row, static_cast<size_t>(shape.rowBytes));
        std::memset(out + shape.rowBytes, 0, tail);
        return;
    }
    uint8_t* p0 = planes[0].row(at);
    uint8_t* p1 = planes[1].row(at);
    uint8_t* p2 = planes[2].row(at);
    uint8_t* p3 = planes[3].row(at);
    for (int x = 0; x < shape.rowBytes; ++x) {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        const uint32_t le = v;  // byte 0 first on the little-endian hosts this runs on
        p0[x] = static_cast<uint8_t>(le);
        p1[x] = static_cast<uint8_t>(le >> 8);
        p2[x] = static_cast<uint8_t>(le >> 16);
        p3[x] = static_cast<uint8_t>(le >> 24);
    }
    for (int c = 0; c < 4; ++c)
        std::memset(planes[c].row(at) + shape.rowBytes, 0, tail);
}

// Row y of the scaled planes into the destination image.
void joinRow(OpImage* dst, int y, const Plane* planes, int channels)
{
    uint8_t* row = rowPointer(dst, y);
    const PlaneShape& shape = *planes[0].shape;
    if (channels == 1) {
        std::memcpy(row, planes[0].row(y), static_cast<size_t>(shape.rowBytes));
        return;
    }
    const uint8_t* p0 = planes[0].row(y);
    const uint8_t* p1 = planes[1].row(y);
    const uint8_t* p2 = planes[2].row(y);
    const uint8_t* p3 = planes[3].row(y);
    for (int x = 0; x < shape.rowBytes; ++x) {
        const uint32_t v = static_cast<uint32_t>(p0[x]) | static_cast<uint32_t>(p1[x]) << 8 |
                           static_cast<uint32_t>(p2[x]) << 16 | static_cast<uint32_t>(p3[x]) << 24;
        std::memcpy(row + 4 * x, &v, 4);
    }
}

// An image of the same size, copied row by row.
bool copySameSize(const OpImage* src, OpImage* dst)
{
    if (src->width != dst->width || src->height != dst->height) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(src->width) * static_cast<size_t>(pixelBytes(src->type));
    for (int y = 0; y < src->height; ++y)
        std::memcpy(rowPointer(dst, y), rowPointer(src, y), rowBytes);
    return true;
}

}  // namespace

bool core::scaleImageWhole(const OpImage* src, OpImage* dst)
{
    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    if (copySameSize(src, dst)) {
        return true;
    }
    const bool wide = src->type == OP_TYPE_GREY16;
    const AVPixelFormat format = wide ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8;
    // Grey images are one plane; type 1 is split into its four byte channels, each scaled
    // alone (in parallel, each thread with its own scaler) and interleaved back, so nothing
    // mixes across channels.
    const int sampleBytes = wide ? 2 : 1;
    const int channels = src->type == OP_TYPE_PIXEL32 ? 4 : 1;
    const PlaneShape inShape(sw, sh, sampleBytes);
    const PlaneShape outShape(dw, dh, sampleBytes);
    Scratch& scratch = core::perThread<Scratch>();
    uint8_t* memory = scratch.get((inShape.bytes + outShape.bytes) * static_cast<size_t>(channels));
    Plane in[4], out[4];
    for (int c = 0; c < channels; ++c) {
        in[c] = {memory + inShape.bytes * static_cast<size_t>(c), &inShape};
        out[c] = {memory + inShape.bytes * static_cast<size_t>(channels) +
                      outShape.bytes * static_cast<size_t>(c),
                  &outShape};
    }
    // The spare rows below the last one read as zeros, as every row's tail does.
    for (int c = 0; c < channels; ++c)
        std::memset(in[c].row(sh), 0, inShape.bytes - static_cast<size_t>(sh) *
                                                          static_cast<size_t>(inShape.stride));

#pragma omp parallel for schedule(static)
    for (int y = 0; y < sh; ++y)
        splitRow(src, y, in, channels, y);

    int failed = 0;
    // The channels side by side, within the calling thread's team (see sliceThreads).
    const int channelThreads = std::min(channels, std::max(1, omp_get_max_threads()));
#pragma omp parallel for schedule(static, 1) num_threads(channelThreads) reduction(+ : failed)
    for (int c = 0; c < channels; ++c) {
        SwsContext* scaler = cachedScaler(sw, sh, dw, dh, format, sliceThreads(dh));
        if (scaler == nullptr || !scalePlane(scaler, in[c], sw, out[c], dw, format))
            ++failed;
    }
    if (failed == 0) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < dh; ++y)
            joinRow(dst, y, out, channels);
    }
    scratch.trim();
    return failed == 0;
}

namespace {

// Source rows taken into the band planes at a time: the band (a few dozen rows of each
// channel) is all of the source that is ever copied out of the image.
constexpr int kBandRows = 32;
// The largest reduction of either side made in bands (see scaleImageBanded).
constexpr int kMaxBandedReduction = 32;

// The band planes of the calling thread, kept between calls (they are small).
struct BandScratch {
    std::unique_ptr<uint8_t[]> memory;
    size_t capacity = 0;
    uint8_t* get(size_t bytes)
    {
        if (bytes > capacity) {
            memory.reset();
            capacity = 0;
            memory.reset(new uint8_t[bytes + 64]);
            capacity = bytes;
        }
        const uintptr_t base = reinterpret_cast<uintptr_t>(memory.get());
        return memory.get() + ((base + 63) / 64 * 64 - base);
    }
};

// Rows first.. first + rows - 1 of channel `channel` of the source (byte `channel` of each
// pixel, or the samples of a grey image) into the band plane, each row followed by zeros to
// the end of the plane row and the rows below the band all zeros, so whatever the scaler reads
// beyond the samples is the same on every call.
void takeBand(const OpImage* src, int channel, int channels, int first, int rows, const Plane& band)
{
    const PlaneShape& shape = *band.shape;
    const size_t tail = static_cast<size_t>(shape.stride - shape.rowBytes);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = rowPointer(src, first + y);
        uint8_t* out = band.row(y);
        if (channels == 1) {
            std::memcpy(out, in, static_cast<size_t>(shape.rowBytes));
        } else {
            in += channel;
#pragma omp simd
            for (int x = 0; x < shape.rowBytes; ++x)
                out[x] = in[4 * x];
        }
        std::memset(out + shape.rowBytes, 0, tail);
    }
    std::memset(band.row(rows), 0, shape.bytes - static_cast<size_t>(rows) * static_cast<size_t>(shape.stride));
}

// Source rows first.. first + rows - 1 of one channel, in `band`, through its scaler into the
// output plane (the scaler writes the output rows it can make so far; `made` counts them).
// False when the scaler fails.
bool scaleBand(SwsContext* scaler, const Plane& band, int first, int rows, const Plane& out, int& made)
{
    const int bandStride[4] = {band.shape->stride, 0, 0, 0};
    const int outStride[4] = {out.shape->stride, 0, 0, 0};
    const uint8_t* const bandData[4] = {band.row(0), nullptr, nullptr, nullptr};
    uint8_t* const outData[4] = {out.row(0), nullptr, nullptr, nullptr};
    const int result = sws_scale(scaler, bandData, bandStride, first, rows, outData, outStride);
    if (result < 0) {
        return false;
    }
    made += result;
    return true;
}

// One scaler for each channel, kept by the calling thread for these sizes: a scaler takes its
// channel's source band after band through a whole image, keeping the rows its vertical
// filter still needs between bands, so each channel has its own whichever thread runs it.
struct ChannelScalers {
    int sw = 0, sh = 0, dw = 0, dh = 0, channels = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    Scaler context[4];
};

bool channelScalers(ChannelScalers& scalers, int sw, int sh, int dw, int dh, AVPixelFormat format,
                    int channels)
{
    if (scalers.channels == channels && scalers.sw == sw && scalers.sh == sh && scalers.dw == dw &&
        scalers.dh == dh && scalers.format == format) {
        return true;
    }
    scalers.channels = 0;
    for (int c = 0; c < channels; ++c) {
        scalers.context[c].reset(sws_getContext(sw, sh, format, dw, dh, format, kFlags, nullptr, nullptr, nullptr));
        if (!scalers.context[c]) {
            return false;
        }
    }
    scalers.sw = sw, scalers.sh = sh, scalers.dw = dw, scalers.dh = dh;
    scalers.format = format;
    scalers.channels = channels;
    return true;
}

}  // namespace

// The source goes through in bands of rows from the top: each channel on its own thread takes
// its samples of a band into a band plane and its scaler takes that, writing every output row
// whose source rows are in into the channel's output plane; the planes are then
// interleaved into the destination. Only the output planes are as large as an image, and
// they are the destination's size.
bool core::scaleImageBanded(const OpImage* src, OpImage* dst)
{
    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    if (copySameSize(src, dst)) {
        return true;
    }
    // libswscale fails on source bands whose rows are far fewer than its vertical filter's taps
    // (a reduction by some 96 times or more on 32-row bands reads outside its line buffer), and
    // on any source given in bands when the width is reduced by some 84 times or more (it reads
    // before its line buffer): such reductions (to a few rows or columns; small outputs) go the
    // whole-image way.
    if (static_cast<int64_t>(sh) > int64_t{kMaxBandedReduction} * dh ||
        static_cast<int64_t>(sw) > int64_t{kMaxBandedReduction} * dw) {
        return scaleImageWhole(src, dst);
    }
    const bool wide = src->type == OP_TYPE_GREY16;
    const AVPixelFormat format = wide ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8;
    const int sampleBytes = wide ? 2 : 1;
    const int channels = src->type == OP_TYPE_PIXEL32 ? 4 : 1;
    ChannelScalers& scalers = core::perThread<ChannelScalers>();
    if (!channelScalers(scalers, sw, sh, dw, dh, format, channels)) {
        return false;
    }
    const PlaneShape bandShape(sw, std::min(kBandRows, sh), sampleBytes);
    const PlaneShape outShape(dw, dh, sampleBytes);
    Scratch& scratch = core::perThread<Scratch>();
    uint8_t* memory = scratch.get(outShape.bytes * static_cast<size_t>(channels));
    Plane out[4];
    for (int c = 0; c < channels; ++c)
        out[c] = {memory + outShape.bytes * static_cast<size_t>(c), &outShape};
    int made[4] = {};
    int failed = 0;
    // Every channel on a thread of its own when the calling thread has a team (one more than a
    // team of three: the four channels' work cannot be split further), alone with a team of one.
    const int team = std::max(1, omp_get_max_threads());
    const int channelThreads = team > 1 ? channels : 1;
    if (channelThreads == 1) {
        // Alone: each band split into every channel in one pass over its rows, then scaled
        // channel after channel.
        Plane band[4];
        uint8_t* bandMemory = core::perThread<BandScratch>().get(bandShape.bytes * static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            band[c] = {bandMemory + bandShape.bytes * static_cast<size_t>(c), &bandShape};
        for (int first = 0; first < sh && failed == 0; first += bandShape.rows) {
            const int rows = std::min(bandShape.rows, sh - first);
            for (int y = 0; y < rows; ++y)
                splitRow(src, first + y, band, channels, y);
            for (int c = 0; c < channels; ++c) {
                // The rows below a short last band read as zeros, as every row's tail does.
                std::memset(band[c].row(rows), 0,
                            bandShape.bytes - static_cast<size_t>(rows) * static_cast<size_t>(bandShape.stride));
                if (!scaleBand(scalers.context[c].get(), band[c], first, rows, out[c], made[c]))
                    ++failed;
            }
        }
    } else {
#pragma omp parallel for schedule(static, 1) num_threads(channelThreads) reduction(+ : failed)
        for (int c = 0; c < channels; ++c) {
            const Plane band{core::perThread<BandScratch>().get(bandShape.bytes), &bandShape};
            for (int first = 0; first < sh && failed == 0; first += bandShape.rows) {
                const int rows = std::min(bandShape.rows, sh - first);
                takeBand(src, c, channels, first, rows, band);
                if (!scaleBand(scalers.context[c].get(), band, first, rows, out[c], made[c]))
                    ++failed;
            }
        }
    }
    if (failed == 0) {
#pragma omp parallel for schedule(static) num_threads(team)
        for (int y = 0; y < dh; ++y)
            joinRow(dst, y, out, channels);
    }
    for (int c = 0; c < channels; ++c)
        failed += made[c] == dh ? 0 : 1;
    if (failed != 0) {
        scalers.channels = 0;  // the scalers stopped within an image: made again for the next
    }
    scratch.trim();
    return failed == 0;
}

extern "C" int32_t opScaleImage(OpImage* source, OpImage* destination, uint32_t flags)
{
    return core::hostEntry(
        "opScaleImage", int32_t{-1},
        [&] {
            return core::imageText(source) + ", " + core::imageText(destination) + ", " +
                   std::to_string(flags);
        },
        [&](core::ServiceCall& call) -> int32_t {
            if (call.faulted() || !core::checkImage(source, "opScaleImage") ||
                !core::checkImage(destination, "opScaleImage") || source == destination ||
                source->type != destination->type || !core::scaleImageBanded(source, destination)) {
                call.result("-1");
                return -1;
            }
            call.result("0");
            return 0;
        });
}
