// txlib's media services: stills (txGetOpImage), resampling (txOpScale) and clips
// (txOpenAnim, txGetAnimImage, txCloseAnim), resolved through the media pool.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/entry.hpp"
#include "orvanehost/control.hpp"
#include "media/anim_plan.hpp"
#include "media/describe.hpp"
#include "media/media_internal.hpp"
#include "orvanehost/pool.hpp"
#include "host/txlib.h"

namespace orvane::host::media {

// Moves pictures between the pool and operators: it copies image records to and from packed stored
// pixels, and serves stills, scaling and clips to C callers. Each exported function enters through
// guarded, which runs a service body that logs its arguments and result and may be told to fail by
// an armed fault. Media held in memory is looked up before pool files. Opened clips live in one
// mutex-protected registry shared by the services and the host-side helpers, which describe, plan,
// park and close them. A handle must come from an open before frames are asked of it, and closing
// it destroys its reader.
StoredImage storeImage(const OpImage* image)
{
    StoredImage stored;
    stored.width = image->width;
    stored.height = image->height;
    stored.type = image->type;
    stored.aspect = image->aspect;
    const int bytes = pixelBytes(image->type);
    // An unknown pixel type or an empty image is stored as 0 by 0 with no pixels, while its type
    // and aspect are kept. Returning here also keeps negative sizes out of the size_t casts below.
    if (bytes <= 0 || image->width <= 0 || image->height <= 0) {
        stored.width = stored.height = 0;
        return stored;
    }
    // Widened before multiplying, because the total can pass the range of int: 32768 pixels of 16
    // bytes make a row of 524288 bytes, and 8192 such rows need 4294967296 bytes.
    const size_t row = static_cast<size_t>(image->width) * static_cast<size_t>(bytes);
    stored.pixels.resize(row * static_cast<size_t>(image->height));
    // Rows are copied one by one because the image's rows need not be adjacent in memory, while
    // the stored ones are packed. With 40-byte rows, row 2 starts at byte 80 of the stored pixels.
    for (int y = 0; y < image->height; ++y) {
        std::memcpy(stored.pixels.data() + row * static_cast<size_t>(y), rowPointer(image, y), row);
    }
    return stored;
}

// The reverse of storeImage: allocates a new host image and fills it row by row from the packed
// pixels. The stored picture is only read, so one copy can serve many requests. Returns null when
// no image could be allocated.
OpImage* imageFromStored(const StoredImage& stored)
{
    OpImage* image = newImage(stored.width, stored.height, stored.type, "media pool");
    if (!image) {
        return nullptr;
    }
    // Must be the same row formula as in storeImage, since the stored pixels carry no stride of
    // their own.
    const size_t row = static_cast<size_t>(stored.width) * static_cast<size_t>(pixelBytes(stored.type));
    for (int y = 0; y < stored.height; ++y) {
        std::memcpy(rowPointer(image, y), stored.pixels.data() + row * static_cast<size_t>(y), row);
    }
    image->aspect = stored.aspect;
    return image;
}

namespace {

// Serves a clip whose frames are already in memory. Each request builds a separate image from the
// stored frame, so what an operator does to its image does not reach the clip.
class MemoryClipReader final : public ClipReader {
public:
    explicit MemoryClipReader(std::shared_ptr<const StoredClip> clip) : clip_(std::move(clip)) {}
    uint32_t frameCount() const override { return static_cast<uint32_t>(clip_->size()); }
    OpImage* frame(uint32_t index, std::string* error) override
    {
        // Valid indices run from 0 to size - 1: for a clip of 3 frames, index 2 is the last and
        // index 3 is refused with a message naming both numbers.
        if (index >= clip_->size()) {
            if (error) {
                *error = "frame " + std::to_string(index) + " is past the last frame (" +
                         std::to_string(clip_->size()) + " frames)";
            }
            return nullptr;
        }
        // The clip is a list of pointers to stored pictures, hence the two dereferences.
        OpImage* image = imageFromStored(*(*clip_)[index]);
        if (!image && error) {
            *error = "out of memory for frame " + std::to_string(index);
        }
        return image;
    }

private:
    // Shared ownership keeps the frames alive for as long as this reader exists, even if every
    // other holder lets go of the clip.
    std::shared_ptr<const StoredClip> clip_;
};

}  // namespace

std::unique_ptr<ClipReader> openMemoryClip(std::shared_ptr<const StoredClip> clip)
{
    return std::make_unique<MemoryClipReader>(std::move(clip));
}

}  // namespace orvane::host::media

namespace {
using namespace orvane::host;

// An opened clip: the handle the operator sees (its first word the frame count) and the reader
// behind it. The handle is the first member, so &state->handle identifies the state.
struct AnimState {
    TxAnim handle{};
    // Names the clip in error messages and is the key under which it may be parked.
    std::string poolPath;
    std::unique_ptr<media::ClipReader> reader;
};

// The mutex guards both maps. The open map owns the states; the parked map only refers to handles
// that are also in the open map, at most one for each pool path. Code that removes a clip from the
// open map must drop its parked entry under the same lock.
struct AnimRegistry {
    std::mutex mutex;
    std::map<const TxAnim*, std::unique_ptr<AnimState>> open;
    std::map<std::string, TxAnim*, std::less<>> parked;  // pool path -> open clip for the next open
};

// The registry is built on first use, and the language makes that initialization thread-safe, so
// no start-up call is needed.
AnimRegistry& anims()
{
    static AnimRegistry registry;
    return registry;
}

std::string pointerText(const void* pointer)
{
    // Handled apart because the text that %p gives for a null pointer differs between C libraries.
    if (!pointer) {
        return "null";
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", pointer);
    return buffer;
}

// Only for the logged argument list: an invalid reference becomes a fixed text here, and its cause
// is reported by referencedPath when the service runs.
std::string prefsText(const TxPrefs* prefs)
{
    if (!prefs) {
        return "null";
    }
    auto path = prefsPath(*prefs);
    return path ? "\"" + *path + "\"" : "(invalid reference)";
}

// Logs a media failure through the host's log (as an error).
void mediaError(std::string_view service, const std::string& what)
{
    hostLog(4, std::string(service) + ": " + what);
}

// The pool path a service's media reference names; nullopt (the cause logged for `service`) for
// no reference or one that names no valid pool path.
std::optional<std::string> referencedPath(std::string_view service, const TxPrefs* prefs)
{
    if (!prefs) {
        mediaError(service, "no media reference");
        return std::nullopt;
    }
    std::string error;
    std::optional<std::string> path = prefsPath(*prefs, &error);
    if (!path) {
        mediaError(service, error);
    }
    return path;
}

OpImage* getOpImage(const TxPrefs* prefs, int32_t type, uint32_t flags)
{
    return core::serviceCall(
        "txGetOpImage",
        [&] {
            return prefsText(prefs) + ", " + std::to_string(type) + ", " + std::to_string(flags);
        },
        [&](core::ServiceCall& call) {
            // Every return of the service goes through done, so that the result is recorded with
            // the call whichever way it ends. The other services with a result follow the same
            // pattern.
            auto done = [&](OpImage* image) {
                call.result([&] { return pointerText(image); });
                return image;
            };
            // Tested before any lookup, so an injected fault fails the call without touching the
            // pool and without a media error in the log.
            if (call.faulted()) {
                return done(nullptr);
            }
            const std::optional<std::string> path = referencedPath("txGetOpImage", prefs);
            if (!path) {
                return done(nullptr);
            }
            std::string error;
            // A still in memory takes precedence over a pool file of the same path. It comes back
            // in the type it was stored with; the requested type is passed only to the file
            // decoder.
            if (auto still = media::memoryStill(*path)) {
                OpImage* image = media::imageFromStored(*still);
                if (!image) {
                    mediaError("txGetOpImage", "\"" + *path + "\": out of memory");
                }
                return done(image);
            }
            auto file = media::openPoolMedium(*path, &error);
            if (!file) {
                mediaError("txGetOpImage", error);
                return done(nullptr);
            }
            OpImage* image = media::decodeStillFile(*file, &error, type);
            if (!image) {
                // The decoder's text is prefixed with the path here, whereas the error from
                // openPoolMedium above is logged as it is.
                mediaError("txGetOpImage", "\"" + *path + "\": " + error);
            }
            return done(image);
        });
}

int32_t opScale(OpImage* source, OpImage* destination, uint32_t flags)
{
    return core::serviceCall(
        "txOpScale",
        [&] {
            return pointerText(source) + ", " + pointerText(destination) + ", " +
                   std::to_string(flags);
        },
        [&](core::ServiceCall& call) {
            auto done = [&](int32_t result) {
                call.result([&] { return std::to_string(result); });
                return result;
            };
            if (call.faulted()) {
                return done(-1);
            }
            // Both must be the host's own live images with their records as the host wrote
            // them: the scaler trusts their sizes and strides.
            if (!checkHostImage(source, "txOpScale") || !checkHostImage(destination, "txOpScale")) {
                return done(-1);
            }
            // Nothing is allocated here: the scaler writes into the destination the caller
            // supplied, and the service answers only 0 or -1.
            std::string error;
            if (!media::scaleImage(source, destination, &error)) {
                mediaError("txOpScale", error);
                return done(-1);
            }
            return done(0);
        });
}

// Hands out a parked clip of the same path if there is one, and otherwise opens a new one from
// memory or from the pool file. Two opens of one path without parking give two separate handles,
// each to be closed by itself.
TxAnim* openAnim(const TxPrefs* prefs, uint32_t flags)
{
    return core::serviceCall(
        "txOpenAnim", [&] { return prefsText(prefs) + ", " + std::to_string(flags); },
        [&](core::ServiceCall& call) {
            auto done = [&](TxAnim* anim) {
                call.result([&] { return pointerText(anim); });
                return anim;
            };
            if (call.faulted()) {
                return done(nullptr);
            }
            const std::optional<std::string> path = referencedPath("txOpenAnim", prefs);
            if (!path) {
                return done(nullptr);
            }
            std::string error;
            {
                AnimRegistry& registry = anims();
                std::lock_guard lock(registry.mutex);
                if (auto it = registry.parked.find(*path); it != registry.parked.end()) {
                    TxAnim* handle = it->second;
                    // Taking the clip unparks it, so a second open of the path cannot receive the
                    // same handle. It stays in the open map and is already tracked, which is why
                    // this path skips trackHandle.
                    registry.parked.erase(it);
                    // The plan the reader holds was made for earlier use, so it is replaced by the
                    // frames the present command is expected to ask for.
                    if (const media::CommandTiming* timing = media::currentCommandTiming()) {
                        registry.open.at(handle)->reader->planRequests(
                            media::plannedFrames(*timing, handle->frameCount));
                    }
                    return done(handle);
                }
            }
            // The new state is built without holding the registry lock, so a slow file open does
            // not hold up services working on other clips.
            auto state = std::make_unique<AnimState>();
            state->poolPath = *path;
            if (auto clip = media::memoryClip(*path)) {
                state->reader = media::openMemoryClip(std::move(clip));
            } else {
                auto file = media::openPoolMedium(*path, &error);
                if (!file) {
                    mediaError("txOpenAnim", error);
                    return done(nullptr);
                }
                // Opened by an operator's command: what its renders will ask for is decoded
                // ahead from the start.
                media::ClipPlan plan;
                if (const media::CommandTiming* timing = media::currentCommandTiming()) {
                    // The plan is a callback because the frame count is known only once the file
                    // has been opened. It captures a copy of the timing, so it does not depend on
                    // how long the pointer stays valid.
                    plan = [timing = *timing](uint32_t frames) { return media::plannedFrames(timing, frames); };
                }
                state->reader = media::openSharedClip(*file, &error, plan);
                if (!state->reader) {
                    mediaError("txOpenAnim", "\"" + *path + "\": " + error);
                    return done(nullptr);
                }
            }
            state->handle.frameCount = state->reader->frameCount();
            // Taken before the state is moved into the registry. Moving the unique_ptr does not
            // move the object, so the address stays good as both the map key and the operator's
            // handle.
            TxAnim* handle = &state->handle;
            {
                AnimRegistry& registry = anims();
                std::lock_guard lock(registry.mutex);
                registry.open.emplace(handle, std::move(state));
            }
            trackHandle("anim", handle);
            return done(handle);
        });
}

OpImage* getAnimImage(TxAnim* anim, int32_t mode, uint32_t frame, int32_t format)
{
    return core::serviceCall(
        "txGetAnimImage",
        [&] {
            return pointerText(anim) + ", " + std::to_string(mode) + ", " +
                   std::to_string(frame) + ", " + std::to_string(format);
        },
        [&](core::ServiceCall& call) {
            auto done = [&](OpImage* image) {
                call.result([&] { return pointerText(image); });
                return image;
            };
            if (call.faulted()) {
                return done(nullptr);
            }
            AnimState* state = nullptr;
            {
                // The lock covers the lookup alone, so that decoding a frame does not block the
                // other clips. The handle is compared as a map key and not dereferenced, so an
                // unknown pointer is reported instead of read.
                AnimRegistry& registry = anims();
                std::lock_guard lock(registry.mutex);
                auto it = registry.open.find(anim);
                if (it != registry.open.end()) {
                    state = it->second.get();
                }
            }
            if (!state) {
                reportMisuse("txGetAnimImage: clip handle " + pointerText(anim) + " is not open");
                return done(nullptr);
            }
            std::string error;
            OpImage* image = state->reader->frame(frame, &error);
            if (!image) {
                mediaError("txGetAnimImage", "\"" + state->poolPath + "\": " + error);
            }
            return done(image);
        });
}

void closeAnim(TxAnim* anim, uint32_t flags)
{
    core::serviceCall(
        "txCloseAnim", [&] { return pointerText(anim) + ", " + std::to_string(flags); },
        [&](core::ServiceCall& call) {
            // A close has no failure result: an armed fault is used up and the clip closed
            // anyway. The call is recorded before the handle is checked.
            call.recordNow();
            // A handle that the tracker refuses goes no further, and the registry is left as it
            // was.
            if (!untrackHandle("anim", anim, "txCloseAnim")) {
                return;
            }
            // Declared outside the locked block so that the reader is destroyed after the mutex is
            // released.
            std::unique_ptr<AnimState> state;
            {
                AnimRegistry& registry = anims();
                std::lock_guard lock(registry.mutex);
                auto it = registry.open.find(anim);
                if (it != registry.open.end()) {
                    // Moved out before the erase, which would otherwise destroy the reader under
                    // the lock; the pool path is also still needed for the parked lookup.
                    state = std::move(it->second);
                    registry.open.erase(it);
                    // A parked clip closed by its opener is no longer there to be taken.
                    if (auto p = registry.parked.find(state->poolPath);
                        p != registry.parked.end() && p->second == anim) {
                        // The handle comparison matters when a path was opened twice: with clips A
                        // and B open and B parked, closing A must leave B's entry in place.
                        registry.parked.erase(p);
                    }
                }
            }
        });
}

}  // namespace

namespace orvane::host {

// The lock is held through the reader's answer, so closeAnim cannot remove the clip meanwhile. A
// handle that is not open gives nullopt.
std::optional<media::ReadAheadStats> media::readAheadStatsOf(const TxAnim* anim)
{
    AnimRegistry& registry = anims();
    std::lock_guard lock(registry.mutex);
    auto it = registry.open.find(anim);
    if (it == registry.open.end()) {
        return std::nullopt;
    }
    return it->second->reader->readAheadStats();
}

std::optional<MediumInfo> describeAnim(const TxAnim* anim)
{
    AnimRegistry& registry = anims();
    std::lock_guard lock(registry.mutex);
    auto it = registry.open.find(anim);
    if (it == registry.open.end()) {
        return std::nullopt;
    }
    const std::optional<media::StoredPictures> pictures = it->second->reader->storedPictures();
    // No description is given when the reader cannot tell how its pictures are stored, or when
    // FFmpeg's "no format" value stands for their pixel format.
    if (!pictures || pictures->format == AV_PIX_FMT_NONE) {
        return std::nullopt;
    }
    MediumInfo info;
    info.width = pictures->width;
    info.height = pictures->height;
    media::describePixels(info, pictures->format);
    return info;
}

// Replaces the reader's expected requests with the caller's list. False means only that the handle
// is not open.
bool planAnimFrames(TxAnim* anim, std::vector<uint32_t> frames)
{
    AnimRegistry& registry = anims();
    std::lock_guard lock(registry.mutex);
    auto it = registry.open.find(anim);
    if (it == registry.open.end()) {
        return false;
    }
    it->second->reader->planRequests(std::move(frames));
    return true;
}

// Leaves the clip open for the next openAnim of its path. One clip can wait per path: if A is
// parked, parking B of the same path, or A again, returns false and changes nothing, so closing B
// stays with the caller.
bool parkAnim(TxAnim* anim)
{
    AnimRegistry& registry = anims();
    std::lock_guard lock(registry.mutex);
    auto it = registry.open.find(anim);
    if (it == registry.open.end() || registry.parked.count(it->second->poolPath) != 0) {
        return false;
    }
    registry.parked.emplace(it->second->poolPath, anim);
    return true;
}

void closeParkedAnims()
{
    // The handles are copied out first because closeAnim locks the same mutex, which is not
    // recursive; calling it inside the block would deadlock.
    std::vector<TxAnim*> parked;
    {
        AnimRegistry& registry = anims();
        std::lock_guard lock(registry.mutex);
        for (const auto& entry : registry.parked) {
            parked.push_back(entry.second);
        }
        // Emptied under the same lock as the copy, so that no open can take a clip that is about
        // to be closed.
        registry.parked.clear();
    }
    for (TxAnim* anim : parked) {
        closeAnim(anim, 0);
    }
}

// Decodes one frame outside the service machinery: no call is logged, no fault applies and no
// handle is registered. The reader is local and goes away on return, and memory is searched before
// the pool as in openAnim.
OpImage* decodeClipFrame(std::string_view poolPath, uint32_t frame, std::string* error)
{
    auto fail = [&](const std::string& why) -> OpImage* {
        if (error) {
            *error = "\"" + std::string(poolPath) + "\": " + why;
        }
        return nullptr;
    };
    try {
        std::string why;
        std::unique_ptr<media::ClipReader> reader;
        if (auto clip = media::memoryClip(poolPath)) {
            reader = media::openMemoryClip(std::move(clip));
        } else {
            auto file = media::openPoolMedium(poolPath, &why);
            if (!file) {
                if (error) {
                    *error = why;  // it names the pool path already
                }
                return nullptr;
            }
            // One frame is wanted: no reading ahead (the frames are the same either way).
            reader = media::openFileClip(*file, &why, false);
            if (!reader) {
                return fail(why);
            }
        }
        OpImage* image = reader->frame(frame, &why);
        return image ? image : fail(why);
    } catch (const std::exception& e) {
        // Exceptions derived from std::exception become error text here, since this function is
        // not wrapped by guarded.
        return fail(std::string("internal error: ") + e.what());
    }
}

}  // namespace orvane::host

namespace {

// The media services' C boundary: each service runs as one core::serviceCall, and an exception
// is logged as the service's internal error before its failure result is returned.
template <typename Result, typename Body>
Result guarded(const char* service, Result failure, Body body) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        // Building the message can itself throw, for instance when memory is exhausted. As guarded
        // is noexcept, an exception leaving this handler would end the process, so a failed log is
        // dropped and the failure result still returned.
        try {
            mediaError(service, std::string("internal error: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            mediaError(service, "internal error");
        } catch (...) {
        }
    }
    return failure;
}

}  // namespace

extern "C" {

HOST_API OpImage* txGetOpImage(const TxPrefs* prefs, int32_t type, uint32_t flags)
{
    // The cast fixes the result type: a bare nullptr would be deduced as std::nullptr_t, which
    // cannot hold the image pointer that the body returns.
    return guarded("txGetOpImage", static_cast<OpImage*>(nullptr),
                   [&] { return getOpImage(prefs, type, flags); });
}

HOST_API int32_t txOpScale(OpImage* source, OpImage* destination, uint32_t flags)
{
    return guarded("txOpScale", int32_t{-1}, [&] { return opScale(source, destination, flags); });
}

HOST_API TxAnim* txOpenAnim(const TxPrefs* prefs, uint32_t flags)
{
    return guarded("txOpenAnim", static_cast<TxAnim*>(nullptr),
                   [&] { return openAnim(prefs, flags); });
}

HOST_API OpImage* txGetAnimImage(TxAnim* anim, int32_t mode, uint32_t frame, int32_t format)
{
    return guarded("txGetAnimImage", static_cast<OpImage*>(nullptr),
                   [&] { return getAnimImage(anim, mode, frame, format); });
}

HOST_API void txCloseAnim(TxAnim* anim, uint32_t flags)
{
    // The 0 is a placeholder, because guarded needs a value to return on failure and so cannot be
    // used with void.
    guarded("txCloseAnim", 0, [&] {
        closeAnim(anim, flags);
        return 0;
    });
}

}  // extern "C"
