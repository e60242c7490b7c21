#include "orvane/media_source.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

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

// A decoded image brought to the frame size in type 1; consumes `image`. Null on failure.
OpImage* toFrame(OpImage* image, int frameWidth, int frameHeight)
{
    if (image == nullptr) {
        return nullptr;
    }
    if (image->type != OP_TYPE_PIXEL32) {
        OpImage* converted = opConvertImage(image, OP_TYPE_PIXEL32, 0);
        opFreeImage(image);
        image = converted;
        if (image == nullptr) {
            return nullptr;
        }
    }
    if (image->width == frameWidth && image->height == frameHeight) {
        return image;
    }
    OpImage* frame = host::newImage(frameWidth, frameHeight, OP_TYPE_PIXEL32);
    if (frame != nullptr && txOpScale(image, frame, 0) != 0) {
        host::deleteImage(frame);
        frame = nullptr;
    }
    opFreeImage(image);
    return frame;
}

class FileSource final : public host::FieldSource {
public:
    FileSource(TxAnim* anim, OpImage* still, int w, int h, bool tff, uint32_t offset)
        : anim_(anim), cached_(still), cachedFrame_(still ? 0 : kNone), still_(still != nullptr),
          width_(w), height_(h), tff_(tff), offset_(offset)
    {
    }
    ~FileSource() override
    {
        if (cached_ != nullptr) {
            host::deleteImage(cached_);
        }
        if (anim_ != nullptr) {
            txCloseAnim(anim_, 0);
        }
    }

    OpImage* field(uint32_t position) override
    {
        // Instances rendering at once ask from their own threads; the cached frame is shared.
        std::lock_guard lock(mutex_);
        const uint64_t index = static_cast<uint64_t>(position) + offset_;
        const int parity = static_cast<int>(tff_ ? (index & 1u) : 1u - (index & 1u));
        if (!still_) {
            const uint64_t frame = index / 2;
            if (frame >= anim_->frameCount) {
                return nullptr;
            }
            if (frame != cachedFrame_) {
                if (cached_ != nullptr) {
                    host::deleteImage(cached_);
                    cached_ = nullptr;
                }
                cachedFrame_ = kNone;
                cached_ = toFrame(txGetAnimImage(anim_, 1, static_cast<uint32_t>(frame), 4), width_, height_);
                if (cached_ == nullptr) {
                    return nullptr;
                }
                cachedFrame_ = frame;
            }
        }
        return fieldOf(cached_, parity);
    }

private:
    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    TxAnim* anim_;
    OpImage* cached_;
    uint64_t cachedFrame_;
    bool still_;
    int width_, height_;
    bool tff_;
    uint32_t offset_;
    std::mutex mutex_;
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

MediaInput openMediaInput(const std::string& file, const std::string& tag, int frameWidth,
                          int frameHeight, bool topFieldFirst, uint32_t offsetFields)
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
        input.source = std::make_shared<FileSource>(nullptr, frame, frameWidth, frameHeight, topFieldFirst, offsetFields);
        return input;
    }
    TxAnim* anim = nullptr;
    const std::string why = lastHostMessage([&] {
        anim = txOpenAnim(&*prefs, 0);
        return anim != nullptr;
    }, ok);
    if (!ok) {
        throw CliError(kExitInput, file + ": expected a video clip, cannot open it" + (why.empty() ? "" : ": " + why));
    }
    input.frames = anim->frameCount;
    input.source = std::make_shared<FileSource>(anim, nullptr, frameWidth, frameHeight, topFieldFirst, offsetFields);
    return input;
}

}  // namespace orvane::cli
