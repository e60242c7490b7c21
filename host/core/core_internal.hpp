// Private to host/core: the state the core's files share and the image checks the services
// run on every image they are handed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "host/oplib.h"

namespace orvane::host::core {

// The one lock that guards the host's bookkeeping (images, handles, faults, records, logs,
// fields). Never held while calling out to an embedder's callback.
std::mutex& hostMutex();

// "0x7f12..." for any address.
std::string addressText(const void* p);
// "0x7f12... (720x288 type 1)" for a live image, the bare address otherwise.
std::string imageText(const OpImage* image);

// Whether image is a live image this host handed out whose record was left as the host wrote
// it. Otherwise reports a misuse naming service and returns false.
bool checkImage(const OpImage* image, std::string_view service);

// A new tracked image over the pixels of the live image `image` (its size, type and aspect),
// nothing copied: the pixel memory goes back to the host when the last image over it is
// released, whichever is released first. For pixels that no holder writes (the frames of a
// clip that several handles read). Null when `image` is not a live host image or no memory is
// left for the record.
OpImage* shareImage(const OpImage* image, std::string_view origin);

// Handle bookkeeping for callers that already hold hostMutex().
void trackHandleLocked(std::string_view kind, const void* handle, std::string detail);
bool untrackHandleLocked(std::string_view kind, const void* handle, std::string_view service);
bool isLiveHandleLocked(std::string_view kind, const void* handle);
void reportMisuseLocked(std::string text);

// Resets the images' part of the host (row padding) and the fields' part (sources, sink,
// geometry, abort) for resetHost.
void resetImages();
void resetFields();
// Clears the abort flag, the abortAtPoll countdown and the poll count.
void resetAbort();
void resetLogging();

// opScaleImage's resampling of src into dst (same type, checked by the caller): the source
// taken band by band (scaleImageBanded, what the service runs), or split whole into planes
// first (scaleImageWhole, the plain form); both give the same bytes. False when libswscale
// cannot scale so.
bool scaleImageBanded(const OpImage* src, OpImage* dst);
bool scaleImageWhole(const OpImage* src, OpImage* dst);

}  // namespace orvane::host::core
