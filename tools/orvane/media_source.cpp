#include "orvane/media_source.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <cmath>
#include <cstdio>
#include <limits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

extern "C" {
#include <libavutil/rational.h>
}

#include "ffutil/ffmpeg.hpp"

#include "orvanehost/pool.hpp"
#include "host/oplibcommon.h"
#include "host/txlib.h"
#include "orvane/exit_codes.hpp"
#include "orvane/paths.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

bool isPoolPath(const std::string& text)
{
    return text.rfind("/imagepool/", 0) == 0 || text.rfind("/animpool/", 0) == 0;
}

// Copies the rows of one parity of a frame image into a new field image of the host's field
// size (the frame is frameWidth x 2 * fieldHeight).
OpImage* fieldOf(const OpImage* frame, int parity)
{
    OpImage* field = host::newImage(host::fieldWidth(), host::fieldHeight(), OP_TYPE_PIXEL32);
    if (field == nullptr) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(4) * static_cast<size_t>(std::min<int>(field->width, frame->width));
    for (int r = 0; r < field->height && 2 * r + parity < frame->height; ++r) {
        std::memcpy(host::rowPointer(field, r), host::rowPointer(frame, 2 * r + parity), bytes);
    }
    return field;
}

// A decoded image in type 1; consumes `image`. Null on failure.
OpImage* toPixel32(OpImage* image)
{
    if (image == nullptr || image->type == OP_TYPE_PIXEL32) {
        return image;
    }
    OpImage* converted = opConvertImage(image, OP_TYPE_PIXEL32, 0);
    opFreeImage(image);
    return converted;
}

// A new type 1 image of width x height holding `image` resampled (or copied when it has that
// size already); `image` stays the caller's. Null on failure.
OpImage* resampled(OpImage* image, int width, int height)
{
    OpImage* out = host::newImage(width, height, OP_TYPE_PIXEL32);
    if (out == nullptr) {
        return nullptr;
    }
    if (image->width == width && image->height == height) {
        const size_t bytes = static_cast<size_t>(4) * static_cast<size_t>(width);
        for (int r = 0; r < height; ++r) {
            std::memcpy(host::rowPointer(out, r), host::rowPointer(image, r), bytes);
        }
        return out;
    }
    if (txOpScale(image, out, 0) != 0) {
        host::deleteImage(out);
        return nullptr;
    }
    return out;
}

// A decoded image brought to the frame size in type 1; consumes `image`. Null on failure.
OpImage* toFrame(OpImage* image, int frameWidth, int frameHeight)
{
    image = toPixel32(image);
    if (image == nullptr || (image->width == frameWidth && image->height == frameHeight)) {
        return image;
    }
    OpImage* frame = resampled(image, frameWidth, frameHeight);
    opFreeImage(image);
    return frame;
}

// The rows of one parity (0: even rows) of a frame as an image of their own; the frame stays
// the caller's. Null on failure.
OpImage* rowsOf(const OpImage* frame, int parity)
{
    const int rows = (frame->height - parity + 1) / 2;
    if (rows <= 0) {
        return nullptr;
    }
    OpImage* field = host::newImage(frame->width, rows, OP_TYPE_PIXEL32);
    if (field == nullptr) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(4) * static_cast<size_t>(frame->width);
    for (int r = 0; r < rows; ++r) {
        std::memcpy(host::rowPointer(field, r), host::rowPointer(frame, 2 * r + parity), bytes);
    }
    return field;
}

void release(OpImage*& image)
{
    if (image != nullptr) {
        host::deleteImage(image);
        image = nullptr;
    }
}

// One of the standard frame rates when `rate` is within 0.1 % of it, else `rate` itself.
AVRational standardRate(AVRational rate)
{
    static const AVRational kStandard[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {48, 1},
                                           {50, 1}, {60000, 1001}, {60, 1}, {100, 1}, {120000, 1001}, {120, 1}};
    const double value = av_q2d(rate);
    for (const AVRational& standard : kStandard) {
        if (std::fabs(value - av_q2d(standard)) <= 0.001 * av_q2d(standard)) {
            return standard;
        }
    }
    int num = 0, den = 0;
    av_reduce(&num, &den, rate.num, rate.den, 65535);
    return {num, den};
}

// The scan of the first frame the decoder gives, or nullopt.
std::optional<Scan> firstFrameScan(AVFormatContext* input, int index)
{
    const AVCodecParameters* par = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        return std::nullopt;
    }
    ffutil::CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return std::nullopt;
    }
    ffutil::PacketPtr packet(av_packet_alloc());
    ffutil::FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        return std::nullopt;
    }
    auto scanOf = [](const AVFrame* f) {
#if defined(AV_FRAME_FLAG_INTERLACED)
        const bool interlaced = (f->flags & AV_FRAME_FLAG_INTERLACED) != 0;
        const bool tff = (f->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0;
#else
        const bool interlaced = f->interlaced_frame != 0;
        const bool tff = f->top_field_first != 0;
#endif
        return !interlaced ? Scan::Progressive : tff ? Scan::TopFirst : Scan::BottomFirst;
    };
    // A decoder that holds frames back gives its first within a few hundred packets.
    for (int packets = 0; packets < 500; ++packets) {
        const int read = av_read_frame(input, packet.get());
        const bool ours = read >= 0 && packet->stream_index == index;
        if (read >= 0 && !ours) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder.get(), read >= 0 ? packet.get() : nullptr);
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) {
            return std::nullopt;
        }
        if (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            return scanOf(frame.get());
        }
        if (read < 0) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// Decodes one input and brings its pictures to the output's size, for field sources that may
// be called from several threads at once: the operator instances that render one transition
// together ask for pictures near each other, a little out of order.
//
// The clip's frames are taken from the host in increasing order only (the host reads ahead in
// that order; a frame asked for behind the last one taken makes it seek and decode again), by
// one thread at a time, the one that finds nobody taking: it takes every frame asked for so
// far, lowest first, and the few frames in a small gap before one (which the instances behind
// will ask for next). The frames taken stay shared in a cache until the render has passed them
// (retirePicturesBelow) or the cache holds more than it may; each is brought to the output's size once,
// by the first thread that needs it, outside the taking. A frame already at the output's size
// is used as it is.
class ClipReader {
public:
    ClipReader(TxAnim* anim, OpImage* still, const ClipTiming& timing, int frameWidth, int frameHeight)
        : anim_(anim), still_(still), timing_(timing), width_(frameWidth), height_(frameHeight)
    {
    }
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;
    ~ClipReader()
    {
        frames_.clear();
        release(still_);
        if (anim_ != nullptr) {
            txCloseAnim(anim_, 0);
        }
    }

    // At most `frames` frames (at least 2) kept for requests to come.
    void setCacheFrames(size_t frames)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capacity_ = std::max<size_t>(frames, 2);
    }

    // Pictures before `picture` will not be asked for again.
    void retirePicturesBelow(int64_t picture)
    {
        const int64_t frame = frameOf(picture);
        std::lock_guard<std::mutex> lock(mutex_);
        if (frame > retiredBelow_) {
            retiredBelow_ = frame;
            trimLocked();
        }
    }

    // A new field image of the host's field size: picture `picture` on the rows of frame parity
    // `parity`. Null past the clip's end or on failure.
    OpImage* field(int64_t picture, int parity)
    {
        if (still_ != nullptr) {
            return fieldOf(still_, parity);
        }
        if (picture < 0) {
            return nullptr;
        }
        const bool interlaced = timing_.interlaced();
        const auto index = static_cast<uint64_t>(frameOf(picture));
        const std::shared_ptr<Frame> frame = acquire(index);
        if (!frame) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(frame->mutex);
        if (interlaced) {
            // The clip's fields in their temporal order: the first of a frame is on the even
            // rows when the clip is top field first. Already a field of the output's size once
            // scaled: placed on the output's parity as it is.
            const int first = timing_.scan == Scan::TopFirst ? 0 : 1;
            const int sourceParity = (picture & 1) == 0 ? first : 1 - first;
            ImagePtr& scaled = frame->scaled[sourceParity];
            if (!scaled) {
                ImagePtr rows(rowsOf(frame->decoded.get(), sourceParity));
                if (!rows) {
                    return nullptr;
                }
                scaled.reset(resampled(rows.get(), host::fieldWidth(), host::fieldHeight()));
                if (!scaled) {
                    return nullptr;
                }
            }
            return resampled(scaled.get(), host::fieldWidth(), host::fieldHeight());
        }
        const OpImage* full = frame->decoded.get();
        if (full->width != width_ || full->height != height_) {
            ImagePtr& scaled = frame->scaled[0];
            if (!scaled) {
                scaled.reset(resampled(frame->decoded.get(), width_, height_));
                if (!scaled) {
                    return nullptr;
                }
            }
            full = scaled.get();
        }
        return fieldOf(full, parity);
    }

    // Tells the host which frames the positions [0, count) of each (map, count) show: it decodes
    // those ahead from now on, lowest first, and only those.
    void plan(const std::vector<std::pair<PictureMap, uint32_t>>& spans)
    {
        if (anim_ == nullptr) {
            return;
        }
        std::set<uint32_t> frames;
        for (const auto& [map, count] : spans) {
            for (uint32_t p = 0; p < count; ++p) {
                const int64_t picture = map.picture(p);
                const int64_t frame = frameOf(picture);
                if (picture >= 0 && frame < static_cast<int64_t>(anim_->frameCount)) {
                    frames.insert(static_cast<uint32_t>(frame));
                }
            }
        }
        std::vector<uint32_t> planned(frames.begin(), frames.end());
        // The same plan again (the set-up plans a clip as soon as it is open, then once more
        // with its checks) keeps the reading where it is.
        std::lock_guard<std::mutex> lock(planMutex_);
        if (planned_ && *planned_ == planned) {
            return;
        }
        planned_ = planned;
        host::planAnimFrames(anim_, std::move(planned));
    }

    // Frames taken from the host so far (for the tests of the order of taking).
    uint64_t framesTaken() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }

private:
    // The clip's frame that holds picture `picture` (an interlaced clip's fields are pictures).
    int64_t frameOf(int64_t picture) const { return timing_.interlaced() ? picture / 2 : picture; }

    struct ImageDelete {
        void operator()(OpImage* image) const { host::deleteImage(image); }
    };
    using ImagePtr = std::unique_ptr<OpImage, ImageDelete>;

    struct Frame {
        enum class State { Wanted, Taking, Ready, Failed };
        State state = State::Wanted;
        ImagePtr decoded;           // the clip's frame in type 1, at the clip's size
        std::mutex mutex;           // guards scaled
        ImagePtr scaled[2];         // at the output's size: the frame, or each of its two fields
    };

    // The frame `index`, taken from the host if nobody has; null past the end or on failure.
    std::shared_ptr<Frame> acquire(uint64_t index)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::shared_ptr<Frame>& slot = frames_[index];
        if (!slot) {
            slot = std::make_shared<Frame>();
        }
        const std::shared_ptr<Frame> frame = slot;
        for (;;) {
            if (frame->state == Frame::State::Ready) {
                return frame;
            }
            if (frame->state == Frame::State::Failed) {
                // Asked for again later, it is tried again.
                auto it = frames_.find(index);
                if (it != frames_.end() && it->second == frame) {
                    frames_.erase(it);
                }
                return nullptr;
            }
            if (taking_) {
                changed_.wait(lock);
                continue;
            }
            taking_ = true;
            try {
                takeWantedLocked(lock, index);
            } catch (...) {
                // No memory for the cache's bookkeeping: the frame being taken fails, and the
                // next thread takes over.
                if (!lock.owns_lock()) {
                    lock.lock();
                }
                for (auto& entry : frames_) {
                    if (entry.second->state == Frame::State::Taking) {
                        entry.second->state = Frame::State::Failed;
                    }
                }
                taking_ = false;
                changed_.notify_all();
                throw;
            }
            taking_ = false;
            changed_.notify_all();
        }
    }

    // Takes the wanted frames lowest first until `own` is done (the next thread to need one
    // takes the rest). Called with `lock` held and taking_ set; returns with it held.
    void takeWantedLocked(std::unique_lock<std::mutex>& lock, uint64_t own)
    {
        for (;;) {
            auto next = std::find_if(frames_.begin(), frames_.end(), [](const auto& entry) {
                return entry.second->state == Frame::State::Wanted;
            });
            if (next == frames_.end()) {
                return;
            }
            uint64_t index = next->first;
            // A small gap after the last frame taken is filled first, in order: the instances
            // behind ask for those frames next, and taking them later would be a step back.
            // Frames the render has passed are not among them: taken out of order, the last
            // frame taken can lie behind frames already taken and forgotten.
            const uint64_t fill = lastTaken_ == kNone ? kNone
                                                      : std::max<uint64_t>(lastTaken_ + 1, static_cast<uint64_t>(retiredBelow_));
            if (fill != kNone && index > fill && index - lastTaken_ <= kGap) {
                index = fill;
                std::shared_ptr<Frame>& slot = frames_[index];
                if (!slot) {
                    slot = std::make_shared<Frame>();
                }
                if (slot->state != Frame::State::Wanted) {
                    index = next->first;
                }
            }
            const std::shared_ptr<Frame> frame = frames_[index];
            frame->state = Frame::State::Taking;
            lock.unlock();
            ImagePtr decoded;
            if (index < anim_->frameCount) {
                decoded.reset(toPixel32(txGetAnimImage(anim_, 1, static_cast<uint32_t>(index), 4)));
            }
            lock.lock();
            ++taken_;
            lastTaken_ = index;
            frame->decoded = std::move(decoded);
            frame->state = frame->decoded ? Frame::State::Ready : Frame::State::Failed;
            trimLocked();
            changed_.notify_all();
            if (index == own) {
                return;
            }
        }
    }

    // Forgets the frames the render has passed, then the lowest beyond the cache's size; a
    // frame in use stays alive with its users. Frames wanted or being taken stay.
    void trimLocked()
    {
        auto done = [](const std::shared_ptr<Frame>& frame) {
            return frame->state == Frame::State::Ready || frame->state == Frame::State::Failed;
        };
        for (auto it = frames_.begin(); it != frames_.end() && static_cast<int64_t>(it->first) < retiredBelow_;) {
            it = done(it->second) ? frames_.erase(it) : std::next(it);
        }
        for (auto it = frames_.begin(); it != frames_.end() && frames_.size() > capacity_;) {
            it = done(it->second) ? frames_.erase(it) : std::next(it);
        }
    }

    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    static constexpr uint64_t kGap = 4;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TxAnim* anim_;
    OpImage* still_;  // a still, at the frame size
    ClipTiming timing_;
    int width_, height_;
    std::map<uint64_t, std::shared_ptr<Frame>> frames_;
    size_t capacity_ = 4;
    int64_t retiredBelow_ = 0;
    bool taking_ = false;
    uint64_t lastTaken_ = kNone;
    uint64_t taken_ = 0;
    std::mutex planMutex_;  // planned_
    std::optional<std::vector<uint32_t>> planned_;  // the frames last planned
};

namespace {

class MediaFieldSource final : public host::FieldSource {
public:
    MediaFieldSource(std::shared_ptr<ClipReader> reader, const PictureMap& map, bool tff,
                     std::shared_ptr<const RenderProgress> progress)
        : reader_(std::move(reader)), map_(map), tff_(tff), progress_(std::move(progress))
    {
    }
    // Thread-safe: the map is read only, the reader serialises what must be.
    OpImage* field(uint32_t position) override
    {
        if (progress_) {
            // The pictures of the positions delivered are not asked for again.
            const uint32_t done = progress_->done.load(std::memory_order_relaxed);
            if (done > 0) {
                reader_->retirePicturesBelow(map_.picture(std::min(done, position)));
            }
        }
        const int second = static_cast<int>(position & 1u);
        return reader_->field(map_.picture(position), tff_ ? second : 1 - second);
    }

private:
    std::shared_ptr<ClipReader> reader_;
    PictureMap map_;
    bool tff_;
    std::shared_ptr<const RenderProgress> progress_;
};

// The last message the host logged while `work` ran, or "".
template <typename Work>
std::string lastHostMessage(Work&& work, bool& ok)
{
    host::clearLogs();
    ok = work();
    const auto records = host::logRecords();
    return records.empty() ? std::string() : records.back().message;
}

}  // namespace

bool isStillImageName(const std::string& file)
{
    std::string ext = utf8Of(pathOf(file).extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kStill[] = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp",
                                         ".tga", ".ppm", ".pgm", ".exr", ".dpx", ".gif"};
    return std::any_of(std::begin(kStill), std::end(kStill), [&](const char* s) { return ext == s; });
}

std::string poolPathFor(const std::string& fileOrPoolPath, const std::string& pool, const std::string& tag)
{
    std::string error;
    if (isPoolPath(fileOrPoolPath)) {
        const auto file = host::resolvePoolFile(fileOrPoolPath, &error);
        std::error_code ec;
        if (!file) {
            throw CliError(kExitInput, fileOrPoolPath + ": expected a medium inside the pool " +
                                           utf8Of(host::poolRoot()) + ": " + error);
        }
        if (!fs::is_regular_file(*file, ec)) {
            throw CliError(kExitInput, fileOrPoolPath + ": expected a medium inside the pool " +
                                           utf8Of(host::poolRoot()) + ", found no file " + utf8Of(*file));
        }
        return fileOrPoolPath;
    }
    std::error_code ec;
    const fs::path named = pathOf(fileOrPoolPath);
    if (!fs::is_regular_file(named, ec)) {
        throw CliError(kExitInput, fileOrPoolPath + ": expected a readable file or a pool path (/imagepool/..., /animpool/...), found " +
                                       (fs::exists(named, ec) ? "something that is not a file" : "no such file"));
    }
    if (!std::ifstream(named, std::ios::binary)) {
        throw CliError(kExitInput, fileOrPoolPath + ": cannot be read: " + std::strerror(errno));
    }
    const std::string poolPath = "/" + pool + "/orvane-cli/" + tag + utf8Of(named.extension());
    if (!host::mountFile(poolPath, fs::absolute(named), &error)) {
        throw CliError(kExitInput, fileOrPoolPath + ": cannot be mounted in the pool: " + error);
    }
    return poolPath;
}

std::string ClipTiming::describe() const
{
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f", static_cast<double>(rateNum) / static_cast<double>(rateDen));
    std::string text = rate;
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    switch (scan) {
    case Scan::Progressive: return text + "p";
    case Scan::TopFirst: return text + "i tff";
    case Scan::BottomFirst: return text + "i bff";
    }
    return text;
}

std::optional<ClipTiming> probeClip(const fs::path& file, std::string& error)
{
    AVFormatContext* raw = nullptr;
    const std::string name = utf8Of(file);
    int rc = avformat_open_input(&raw, name.c_str(), nullptr, nullptr);
    if (rc < 0) {
        error = ffutil::errorText(rc);
        return std::nullopt;
    }
    ffutil::InputPtr input(raw);
    // Containers that say the stream's size and rate in their header (Matroska, MP4, MOV) need
    // no reading ahead; the others (elementary streams, MPEG-TS) have FFmpeg decode some packets.
    auto described = [&] {
        const int best = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (best < 0) {
            return false;
        }
        const AVStream* stream = input->streams[best];
        const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        return stream->codecpar->codec_id != AV_CODEC_ID_NONE && stream->codecpar->width > 0 &&
               stream->codecpar->height > 0 && rate.num > 0 && rate.den > 0;
    };
    if (!described()) {
        rc = avformat_find_stream_info(input.get(), nullptr);
        if (rc < 0) {
            error = ffutil::errorText(rc);
            return std::nullopt;
        }
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        error = "no video stream";
        return std::nullopt;
    }
    AVStream* stream = input->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    ClipTiming timing;
    timing.width = par->width;
    timing.height = par->height;
    const AVRational sar = av_guess_sample_aspect_ratio(input.get(), stream, nullptr);
    if (sar.num > 0 && sar.den > 0) {
        av_reduce(&timing.sarNum, &timing.sarDen, sar.num, sar.den, 65535);
    }
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        rate = stream->r_frame_rate;
    }
    if (rate.num <= 0 || rate.den <= 0) {
        error = "its stream names no frame rate";
        return std::nullopt;
    }
    rate = standardRate(rate);
    timing.rateNum = rate.num;
    timing.rateDen = rate.den;
    // The field order in FFmpeg's terms says which field is coded and which displayed first;
    // the displayed one is what counts here.
    switch (par->field_order) {
    case AV_FIELD_PROGRESSIVE: timing.scan = Scan::Progressive; break;
    case AV_FIELD_TT:
    case AV_FIELD_BT: timing.scan = Scan::TopFirst; break;
    case AV_FIELD_BB:
    case AV_FIELD_TB: timing.scan = Scan::BottomFirst; break;
    default: timing.scan = firstFrameScan(input.get(), index).value_or(Scan::Progressive); break;
    }
    return timing;
}

int64_t PictureMap::picture(uint32_t position) const
{
    // The nearest whole picture to x = (start + p * step) / den, the earlier at a tie:
    // ceil(x - 1/2) = ceil((2 * (start + p * step) - den) / (2 * den)).
    const int64_t twice = 2 * (start + static_cast<int64_t>(position) * step) - den;
    const int64_t over = 2 * den;
    const int64_t picture = twice >= 0 ? (twice + over - 1) / over : -((-twice) / over);
    return picture < 0 ? -1 : picture;
}

MediaInput openMediaInput(const std::string& file, const std::string& tag, int frameWidth, int frameHeight)
{
    const bool still = isStillImageName(file);
    const std::string poolPath = poolPathFor(file, still ? "imagepool" : "animpool", tag);
    const auto prefs = host::makePrefs(poolPath);
    if (!prefs) {
        throw CliError(kExitInput, file + ": its pool path " + poolPath + " is too long");
    }
    MediaInput input;
    input.still = still;
    bool ok = false;
    if (still) {
        OpImage* frame = nullptr;
        const std::string why = lastHostMessage([&] {
            frame = toFrame(txGetOpImage(&*prefs, OP_TYPE_PIXEL32, 1), frameWidth, frameHeight);
            return frame != nullptr;
        }, ok);
        if (!ok) {
            throw CliError(kExitInput, file + ": expected a still image, cannot decode it" + (why.empty() ? "" : ": " + why));
        }
        input.frames = std::numeric_limits<uint32_t>::max();
        input.timing.width = frameWidth;
        input.timing.height = frameHeight;
        input.reader = std::make_shared<ClipReader>(nullptr, frame, input.timing, frameWidth, frameHeight);
        return input;
    }
    // The clip's timing from the file the pool path names (the host opens that same file),
    // read on a thread of its own while the host opens the clip.
    const auto named = isPoolPath(file) ? host::resolvePoolFile(file) : std::optional<fs::path>(pathOf(file));
    std::string probeError;
    std::future<std::optional<ClipTiming>> probe = std::async(std::launch::async, [&named, &probeError] {
        return named ? probeClip(*named, probeError) : std::optional<ClipTiming>();
    });
    TxAnim* anim = nullptr;
    const std::string why = lastHostMessage([&] {
        anim = txOpenAnim(&*prefs, 0);
        return anim != nullptr;
    }, ok);
    if (anim != nullptr) {
        // Nothing is read ahead until the render says which frames it shows (planClipFrames).
        host::planAnimFrames(anim, {});
    }
    const std::optional<ClipTiming> timing = probe.get();
    if (!ok) {
        throw CliError(kExitInput, file + ": expected a video clip, cannot open it" + (why.empty() ? "" : ": " + why));
    }
    if (!timing) {
        txCloseAnim(anim, 0);
        throw CliError(kExitInput, file + ": expected a video clip, cannot read its frame rate and scan" +
                                       (probeError.empty() ? "" : ": " + probeError));
    }
    input.frames = anim->frameCount;
    input.timing = *timing;
    input.reader = std::make_shared<ClipReader>(anim, nullptr, *timing, frameWidth, frameHeight);
    return input;
}

std::shared_ptr<host::FieldSource> makeMediaSource(const MediaInput& input, const PictureMap& map, bool topFieldFirst,
                                                   std::shared_ptr<const RenderProgress> progress)
{
    return std::make_shared<MediaFieldSource>(input.reader, map, topFieldFirst, std::move(progress));
}

void setClipCacheFrames(const MediaInput& input, size_t frames)
{
    if (input.reader) {
        input.reader->setCacheFrames(frames);
    }
}

void planClipFrames(const MediaInput& input, const std::vector<std::pair<PictureMap, uint32_t>>& spans)
{
    if (input.reader) {
        input.reader->plan(spans);
    }
}

uint64_t clipFramesTaken(const MediaInput& input)
{
    return input.reader ? input.reader->framesTaken() : 0;
}

}  // namespace orvane::cli
