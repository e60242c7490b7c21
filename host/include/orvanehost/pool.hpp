// The reference host's media pool: where the media references (TxPrefs) that the operator
// hands to txGetOpImage and txOpenAnim resolve. A pool path resolves, in this order, to an
// in-memory medium registered by the embedder, a file mounted explicitly by the embedder, or a
// file under the pool root folder; nothing resolves outside the root. Media are decoded with
// FFmpeg's libraries, from the one file the host opened (beneath the root, no link followed):
// playlists and reference files, whose entries would name other files, are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanehost/export.hpp"
#include "orvanehost/control.hpp"
#include "host/oplib.h"
#include "host/txlib.h"

namespace orvane::host {

// ---- In-memory media -----------------------------------------------------------------------

// Registers a still under poolPath ("/imagepool/..."). The pool takes the image over (it keeps
// a private copy and releases the image with deleteImage); every txGetOpImage of that path
// returns a new copy. Replaces an earlier medium of the same path.
ORVANE_HOST_EXPORT void addMemoryStill(std::string poolPath, OpImage* image);
// Registers a clip under poolPath; the pool takes the frames over as above, and
// txGetAnimImage(frame f) returns a copy of frames[f]. The frame count is frames.size().
ORVANE_HOST_EXPORT void addMemoryClip(std::string poolPath, std::vector<OpImage*> frames);
// Registers a clip of `count` frames that are all `frame` (kept once; taken over as above).
ORVANE_HOST_EXPORT void addMemoryClip(std::string poolPath, OpImage* frame, uint32_t count);
// Forgets every in-memory medium.
ORVANE_HOST_EXPORT void clearMemoryPool();

// ---- Clips opened ahead ------------------------------------------------------------------

// Parks a clip the embedder opened with txOpenAnim (to check it before a render, say): the next
// txOpenAnim of the same pool path returns this handle, as it was left, instead of opening the
// file again; the caller of that open owns it from then on. False (nothing parked) when the
// handle is not open or a clip of that path is parked already.
ORVANE_HOST_EXPORT bool parkAnim(TxAnim* anim);
// Closes the clips still parked (no open took them).
ORVANE_HOST_EXPORT void closeParkedAnims();

// Tells the host which frames of an open clip the embedder will ask for with txGetAnimImage, in
// the order it will ask for them (several threads may ask at once, each in that order): they
// are decoded ahead from now on, and only those. False when the handle is not open.
ORVANE_HOST_EXPORT bool planAnimFrames(TxAnim* anim, std::vector<uint32_t> frames);

// ---- One frame of a clip, for the embedder -------------------------------------------------

// Decodes frame `frame` of the clip at poolPath (an in-memory clip, a mounted file or a file
// under the root) as txGetAnimImage would deliver it, through a reader of its own that is
// closed before returning: no clip handle is opened, none parked is taken, nothing is recorded
// as a call. The caller owns the result (a tracked type 1 image; release it with deleteImage or
// opFreeImage). Null with a message in error (the path and the cause) when the clip cannot be
// opened or has no such frame. May be called from any thread, beside renders that use the
// txlib services on their command threads.
ORVANE_HOST_EXPORT OpImage* decodeClipFrame(std::string_view poolPath, uint32_t frame, std::string* error = nullptr);

// ---- Pool root and explicit mounts ---------------------------------------------------------

// The pool the build generates (with the default mask and animation), or empty when this host
// was built without one.
ORVANE_HOST_EXPORT std::filesystem::path defaultPoolRoot();
// Sets the folder under which pool paths resolve. False (with a message in error) when it is
// not an existing folder; the root is then unchanged.
ORVANE_HOST_EXPORT bool setPoolRoot(const std::filesystem::path& root,
                                    std::string* error = nullptr);
ORVANE_HOST_EXPORT std::filesystem::path poolRoot();
// Maps one pool path to one file chosen by the embedder (for example a user's own mask given
// on the command line), without widening the root. False (with a message) when the file does
// not exist or poolPath is not a valid pool path.
ORVANE_HOST_EXPORT bool mountFile(std::string poolPath, std::filesystem::path file,
                                  std::string* error = nullptr);
ORVANE_HOST_EXPORT void clearMounts();
// Back to a fresh pool: no in-memory media, no mounts, the default root. resetHost does this
// too; on its own it leaves the rest of the host as it is.
ORVANE_HOST_EXPORT void resetPool();

// ---- What the pool holds -------------------------------------------------------------------

// The media files under the root's imagepool (stills) or animpool (clips) folder, as sorted pool
// paths ("/imagepool/alpha/sys/clock.png"): what the media chooser lists. No link is followed or
// listed; in-memory media and mounts are not included.
ORVANE_HOST_EXPORT std::vector<std::string> listPoolMedia(bool clips);

// What one medium is, read from its file as the host reads every medium (beneath the root, no
// link followed, FFmpeg's log into the host's log).
struct MediumInfo {
    int width = 0;
    int height = 0;
    std::string pixelFormat;   // FFmpeg's name of the stored pixels ("gray16be", "yuva444p12le")
    std::string codec;         // FFmpeg's codec name ("png", "prores", "h264")
    bool grey = false;         // one or two components: luma (and alpha)
    bool rgb = false;          // stored as RGB (or a palette of RGB colours)
    bool alpha = false;        // has an alpha component
    int bitsPerComponent = 0;  // of the deepest component
    uint32_t frames = 0;       // frames of a clip (counted from its packets); 1 for a still
    int rateNum = 0;           // frames per second of a clip, as num / den; 0 when it does not say
    int rateDen = 1;
};
// The medium a pool path names (a mounted file or a file under the root). Empty with a message
// (the path and the cause) when it cannot be read or holds no picture. Without countFrames the
// file is not read through (frames stays 0 for a clip).
ORVANE_HOST_EXPORT std::optional<MediumInfo> probePoolMedium(std::string_view poolPath,
                                                             std::string* error = nullptr,
                                                             bool countFrames = true);
// What an open clip handle (txOpenAnim) decodes, from its open, without reading the file
// again: the size and the pixels as probePoolMedium gives them; frames and rate stay 0. Empty
// for a handle not open or a clip held in memory.
ORVANE_HOST_EXPORT std::optional<MediumInfo> describeAnim(const TxAnim* anim);

// ---- References ----------------------------------------------------------------------------

// A reference in the layout of the operator's default records: bytes 0..47 as they store them
// ("XTp\0" and the media library's bytes), then the path NUL-terminated at offset 48. Empty for
// a path of 64 bytes or more (it would not leave room for its NUL) or containing a NUL.
ORVANE_HOST_EXPORT std::optional<TxPrefs> makePrefs(std::string_view poolPath);
// The pool path a reference names. Empty (with a message) when the magic is not "XTp\0" or the
// path is not NUL-terminated within its 64 bytes.
ORVANE_HOST_EXPORT std::optional<std::string> prefsPath(const TxPrefs& prefs,
                                                        std::string* error = nullptr);

// Where a pool path resolves on disk: a mounted file, or a file under the root that stays under
// the root once "..", absolute paths and symbolic links are resolved. Empty (with a message)
// otherwise. In-memory media are not consulted.
ORVANE_HOST_EXPORT std::optional<std::filesystem::path> resolvePoolFile(
    std::string_view poolPath, std::string* error = nullptr);

}  // namespace orvane::host

namespace orvane::host {

// ---- Field sources from media files --------------------------------------------------------

// Input fields from a media file: a clip scaled to the format's frame and split into fields
// (field 2k is the first field of frame k, 2k + 1 its second; the first field holds the top
// rows when the order is top field first), or a still picture held for every position.
class ORVANE_HOST_EXPORT ClipFieldSource : public FieldSource {
public:
    // Frames of the clip (1 for a still).
    virtual uint32_t frameCount() const = 0;
    // A still picture, delivered for every position.
    virtual bool isStill() const = 0;
};

// Opens exactly file (a clip or picture in a self-contained format FFmpeg reads; a playlist or
// reference file such as ffconcat or HLS is refused, its entries never opened) as a field
// source of format in the given field order. Null with a message in error (which file, what went wrong) when it cannot be read.
// Fields past the end of a clip are null, with the cause logged through hostLog.
ORVANE_HOST_EXPORT std::shared_ptr<ClipFieldSource> makeClipFieldSource(
    const std::filesystem::path& file, const VideoFormat& format, bool topFieldFirst,
    std::string* error = nullptr);

}  // namespace orvane::host
