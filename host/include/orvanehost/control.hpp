// The reference host's control API: what an embedder (the CLI, the tests, the benchmarks) uses
// to set the host up, feed it media and fields, and watch what the operator does with it.
// Everything here is C++ and never crosses the host ABI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvanehost/export.hpp"
#include "host/oplib.h"

namespace orvane::host {

// ---- Images (implemented in host/core) -----------------------------------------------------

// Bytes per pixel of a host image type: 4 for type 1, 2 for type 8, 1 for type 3; 0 otherwise.
ORVANE_HOST_EXPORT int pixelBytes(int32_t type);

// A new tracked image, as opAllocImage hands out: rows padded by the host's current row padding,
// guard bytes after the pixel memory, `aspect` set to the current field aspect. Null for a size
// outside 1..32767, an unknown type, a row of more than 32767 bytes (bytesPerRow is 16-bit), or
// when memory runs out. Fresh pixel memory holds the byte 0xCD (unless setFillNewImages turned
// that off) and row padding 0xEE, so reads of unwritten pixels or of padding show. Does not
// count as a service call (no fault injection, no call record): host code uses it to build the
// images it returns.
ORVANE_HOST_EXPORT OpImage* newImage(int width, int height, int32_t type);
// The same, naming the service that hands the image out ("txGetOpImage"); the name shows in
// describeLiveHandles and in misuse reports. newImage without it names "newImage".
ORVANE_HOST_EXPORT OpImage* newImage(int width, int height, int32_t type, std::string_view origin);
// Releases a tracked image; reports a misuse (and does nothing) for an image the host never
// handed out or one already released. Same checks as opFreeImage, except that a null image is
// ignored (like delete of a null pointer).
ORVANE_HOST_EXPORT void deleteImage(OpImage* image);
// Checks the guard bytes after the pixel memory of every live image; each image written past
// its end is reported once as a misuse "<when>: image 0x... (...) was written past its end".
ORVANE_HOST_EXPORT void checkImageGuards(std::string_view when);
// Releases every live image (leaked ones, at the end of a test) with deleteImage's checks.
ORVANE_HOST_EXPORT void deleteLiveImages();
// Whether image is a live image this host handed out whose record still holds what the host
// wrote (data, size, type, strides, the host's own bytes). Otherwise reports a misuse naming
// service ("txOpScale: image 0x... (...) had its width field overwritten") and returns false:
// the services check every image they are handed before they touch its pixels.
ORVANE_HOST_EXPORT bool checkHostImage(const OpImage* image, std::string_view service);
// First byte of row y of an image (honours bytesPerRow/modulo).
ORVANE_HOST_EXPORT uint8_t* rowPointer(const OpImage* image, int y);
// Bytes the host adds to every row of the images it allocates (0: packed rows). Rounded up to
// the pixel size of each image.
ORVANE_HOST_EXPORT void setRowPadding(int bytes);
// Whether new pixel memory is filled with 0xCD (on in a fresh host and after resetHost). Off, a
// new image's pixels hold whatever the memory held before (zeros or an earlier image's pixels),
// which spares one write of every new image; row padding and guard bytes are written either way.
ORVANE_HOST_EXPORT void setFillNewImages(bool on);
// Released pixel memory (pixels, padding and guard) is kept for reuse by the next image whose
// memory has the same size, up to this many bytes and at most 64 blocks in all, the oldest
// freed first (256 MiB in a fresh host and after resetHost). Lowering the limit frees what no
// longer fits at once; 0 turns reuse off and frees every cached block. A block larger than the
// limit is freed on release.
ORVANE_HOST_EXPORT void setImageCacheBytes(size_t bytes);
// Bytes of released pixel memory held for reuse.
ORVANE_HOST_EXPORT size_t cachedImageBytes();

// ---- Handles, misuse, faults, call record (implemented in host/core) -----------------------

// Every host object that the operator must release is tracked by kind ("image", "anim",
// "request", "catalog", "queue", "requester", "panel", ...).
ORVANE_HOST_EXPORT void trackHandle(std::string_view kind, const void* handle);
// The same with a detail shown by describeLiveHandles: "anim 0x... (clip.mov, 50 frames)".
ORVANE_HOST_EXPORT void trackHandle(std::string_view kind, const void* handle, std::string detail);
// Forgets a handle; false (and a misuse naming `service`) when it was not live.
ORVANE_HOST_EXPORT bool untrackHandle(std::string_view kind, const void* handle,
                                      std::string_view service);
ORVANE_HOST_EXPORT bool isLiveHandle(std::string_view kind, const void* handle);
// Live handles of one kind, or of every kind when kind is empty.
ORVANE_HOST_EXPORT size_t liveHandles(std::string_view kind = {});
// "image 0x... (320x240 type 1, from opAllocImage)" for every live handle.
ORVANE_HOST_EXPORT std::vector<std::string> describeLiveHandles();
// Forgets the live handles of one kind (every kind when empty) without releasing anything: for a
// test fixture that has already reported them as leaks.
ORVANE_HOST_EXPORT void forgetLiveHandles(std::string_view kind = {});

// A misuse of the host seen by the host: "opFreeImage: image 0x1234 was already released".
ORVANE_HOST_EXPORT void reportMisuse(std::string text);
ORVANE_HOST_EXPORT std::vector<std::string> misuses();
ORVANE_HOST_EXPORT void clearMisuses();

// Fault injection: the nth call (1-based, counted from now) of the named service fails exactly
// as that service fails (null, -1, ...). Several faults may be armed at once.
ORVANE_HOST_EXPORT void failCall(std::string service, int nth = 1);
ORVANE_HOST_EXPORT void clearFaults();
// Every host service calls this once on entry; true when this call is to fail. It also counts
// calls per service for the call record. A service without a result (opFreeImage, txCloseAnim)
// has no way to fail: its armed fault is used up and the call goes on as usual.
// opChkAbort is the exception: it is polled from worker threads and stays lock-free, so it
// takes no fault and leaves no call record (see abortAtPoll and abortPolls).
ORVANE_HOST_EXPORT bool injectFault(std::string_view service);

// Call record: service name, its arguments and its result, in order. Recording is on in a
// fresh host. Arguments are written as a call would list them ("0, 0, 1, 0"), images as
// "0x... (720x288 type 1)", a failed result as "null" or "-1".
struct CallRecord {
    std::string service;
    std::string arguments;
    std::string result;
};
ORVANE_HOST_EXPORT void setCallRecording(bool on);
ORVANE_HOST_EXPORT void recordCall(std::string_view service, std::string arguments,
                                   std::string result);
ORVANE_HOST_EXPORT std::vector<CallRecord> calls();
// Number of recorded calls of one service.
ORVANE_HOST_EXPORT size_t callCount(std::string_view service);
ORVANE_HOST_EXPORT void clearCalls();

// ---- Logging (implemented in host/core) ----------------------------------------------------

struct LogRecord {
    int32_t level;
    int32_t location;
    std::string source;
    uint32_t code;
    std::string message;
    bool operator==(const LogRecord&) const = default;
};
enum class LogSink { Capture, Stderr, Silent };
// Capture keeps every record for logRecords(); Stderr prints records of at least minLevel.
ORVANE_HOST_EXPORT void setLogSink(LogSink sink, int32_t minLevel = 0);
ORVANE_HOST_EXPORT std::vector<LogRecord> logRecords();
ORVANE_HOST_EXPORT void clearLogs();
// The host's own diagnostics (media errors and the like) go through the same sink as
// loggerMessage, with source "host" and code 0.
ORVANE_HOST_EXPORT void hostLog(int32_t level, std::string text);

// ---- Abort (implemented in host/core) ------------------------------------------------------

// The one atomic abort flag that opChkAbort reads; safe from any thread and signal handlers.
ORVANE_HOST_EXPORT void setAbort(bool on);
ORVANE_HOST_EXPORT bool abortRequested();
// Arms an abort that trips at the nth call of opChkAbort from now (for tests): that call and
// every later one report the abort. nth below 1 disarms.
ORVANE_HOST_EXPORT void abortAtPoll(long nth);
// Number of opChkAbort calls since the last resetHost.
ORVANE_HOST_EXPORT uint64_t abortPolls();

// ---- Fields (implemented in host/core) -----------------------------------------------------

// A video format: frame size, rate, field order and pixel aspect of its fields.
struct VideoFormat {
    std::string name;        // "pal", "pal169", "1080i50", "1080i5994"
    int width;
    int frameHeight;
    int rateNum, rateDen;    // frames per second
    bool topFieldFirst;
    int16_t aspect;          // pixel aspect in thousandths
};
ORVANE_HOST_EXPORT const std::vector<VideoFormat>& videoFormats();
ORVANE_HOST_EXPORT const VideoFormat* findVideoFormat(std::string_view name);

// A source of input fields. field() returns a new tracked type 1 image (newImage) of the
// current field size, or null on failure. When several instances render at once, each on its
// own thread, their opGetField calls reach the same source at once: a source registered for
// them must allow concurrent calls of field() (for any positions, in any order).
class ORVANE_HOST_EXPORT FieldSource {
public:
    virtual ~FieldSource() = default;
    virtual OpImage* field(uint32_t position) = 0;
};
// A field source backed by a callback (tests).
ORVANE_HOST_EXPORT std::shared_ptr<FieldSource> makeFieldSource(
    std::function<OpImage*(uint32_t position)> make);

// The size of the fields being rendered: what opAllocImage(0, 0, ...) gives, and the aspect
// given to images the host allocates.
ORVANE_HOST_EXPORT void setFieldGeometry(int width, int height, int16_t aspect);
// The fields of a video format: its width, half its frame height, its aspect and its field
// order.
ORVANE_HOST_EXPORT void useVideoFormat(const VideoFormat& format);
ORVANE_HOST_EXPORT int fieldWidth();
ORVANE_HOST_EXPORT int fieldHeight();
ORVANE_HOST_EXPORT int16_t fieldAspect();
// The field order of the frames being rendered (top field first after resetHost): which rows
// opMakeField takes for the first field (parity 0) of a frame, the even rows when top field
// first, the odd rows otherwise.
ORVANE_HOST_EXPORT void setTopFieldFirst(bool topFirst);
ORVANE_HOST_EXPORT bool topFieldFirst();
ORVANE_HOST_EXPORT void setFieldSource(int input, std::shared_ptr<FieldSource> source);

// Where opPutField delivers: the sink takes the field over (it must release it with
// deleteImage) and its result becomes opPutField's. Without a sink the field is released and
// opPutField returns 0.
using FieldSink = std::function<int32_t(OpImage* field)>;
ORVANE_HOST_EXPORT void setFieldSink(FieldSink sink);
// A sink for the opPutField calls made on the calling thread only, taken before the one of
// setFieldSink (null: that one again). opPutField does not say which instance delivers, so an
// embedder that runs several instances at once, each instance's commands on a thread of its
// own, gives each of those threads the sink of its instance. Only the calling thread's sink is
// changed; resetHost leaves it as it is, so the thread sets it back to null when its instance is
// done.
ORVANE_HOST_EXPORT void setThreadFieldSink(FieldSink sink);

// ---- Whole host --------------------------------------------------------------------------

// Back to a fresh host: no sources, sink, faults, records, logs, abort, padding; format PAL;
// new pixel memory filled; the default image cache limit (cached blocks are kept); and every
// subsystem fresh as well: the media pool as resetPool leaves it, the dialog toolkit as
// resetToolkit leaves it. Live handles, misuses and open requesters are kept (the test fixture
// checks them).
ORVANE_HOST_EXPORT void resetHost();

}  // namespace orvane::host
