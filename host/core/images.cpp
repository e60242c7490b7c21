// Host images: tracked records that begin with OpImage, pixel memory with optional row padding
// and guard bytes after the last row, and the oplibcommon allocation services.
//
// Released pixel blocks go to a cache (bounded in bytes and in blocks, oldest evicted first)
// and are handed out again for an image of the same block size, so steady-state rendering does
// not map and fault in fresh multi-megabyte blocks for every field. Only pixel memory is
// reused; every image gets a new record, so the misuse checks (double release, foreign
// pointers, overwritten records, broken guards) see exactly what they saw without the cache.
// Cached blocks are marked unaddressable for AddressSanitizer and valgrind, so a use of a
// released image's pixels is still caught.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORVANE_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ORVANE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ORVANE_POISON(p, n) ((void)(p), (void)(n))
#define ORVANE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define ORVANE_NOACCESS(p, n) VALGRIND_MAKE_MEM_NOACCESS((p), (n))
#define ORVANE_UNDEFINED(p, n) VALGRIND_MAKE_MEM_UNDEFINED((p), (n))
#else
#define ORVANE_NOACCESS(p, n) ((void)(p), (void)(n))
#define ORVANE_UNDEFINED(p, n) ((void)(p), (void)(n))
#endif

#include "core/core_internal.hpp"
#include "core/entry.hpp"
#include "orvanehost/control.hpp"
#include "host/oplibcommon.h"

namespace orvane::host {
namespace core {
namespace {

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xFD;    // after the last row
constexpr uint8_t kFreshByte = 0xCD;    // unwritten pixel memory
constexpr uint8_t kPaddingByte = 0xEE;  // row padding beyond the last pixel of a row
constexpr int kMaxSide = 32767;
constexpr size_t kDefaultCacheBytes = size_t{256} << 20;
constexpr size_t kMaxCachedBlocks = 64;

// The host's own record: OpImage first, so the operator's pointer is the record's address.
struct HostImage {
    OpImage op;
    // What the host allocated, to catch a record that was written over.
    void* data;
    int16_t width;
    int16_t height;
    int32_t type;
    int16_t stride;
    uint8_t* block;        // pixel memory, then kGuardBytes of guard
    size_t pixelBytes;     // stride x height
    std::string origin;    // the service that handed it out
    bool guardReported = false;
};

// A released pixel block waiting to be handed out again.
struct CachedBlock {
    uint8_t* block;
    size_t bytes;  // pixel memory and guard
};

struct ImageState {
    std::unordered_map<const OpImage*, HostImage*> live;
    // Pixel blocks that more than one live image uses (shareImage): the number of images beyond
    // the first. A block is freed or cached only with the last of them.
    std::unordered_map<const uint8_t*, size_t> sharers;
    std::vector<CachedBlock> cache;  // oldest first
    size_t cachedBytes = 0;
    size_t cacheLimit = kDefaultCacheBytes;
    int rowPadding = 0;
    bool fillNew = true;
    int fieldWidth = 720;
    int fieldHeight = 288;
    int16_t fieldAspect = 938;
    bool topFieldFirst = true;
};

ImageState& images()
{
    // Never destroyed: images may be released by other objects' destructors at exit, and the
    // cached blocks stay reachable (not leaks) until the process ends.
    static ImageState* s = new ImageState;
    return *s;
}

HostImage* findLocked(const OpImage* image)
{
    auto& live = images().live;
    auto it = live.find(image);
    return it == live.end() ? nullptr : it->second;
}

std::string detailOf(const HostImage& h)
{
    return std::to_string(h.width) + "x" + std::to_string(h.height) + " type " +
           std::to_string(h.type) + ", from " + h.origin;
}

bool guardIntact(const HostImage& h)
{
    const uint8_t* guard = h.block + h.pixelBytes;
    for (size_t i = 0; i < kGuardBytes; ++i)
        if (guard[i] != kGuardByte)
            return false;
    return true;
}

// The first field of the record that differs from what the host wrote, or empty.
std::string changedField(const HostImage& h)
{
    const OpImage& op = h.op;
    if (op.data != h.data) return "data";
    if (op.width != h.width) return "width";
    if (op.height != h.height) return "height";
    if (op.type != h.type) return "type";
    if (op.bytesPerRow != h.stride) return "bytesPerRow";
    if (op.modulo != h.stride) return "modulo";
    // The record's other bytes belong to the host, which leaves them zero.
    auto untouched = [](const auto& bytes) {
        return std::all_of(std::begin(bytes), std::end(bytes), [](uint8_t b) { return b == 0; });
    };
    if (!untouched(op.hostA)) return "hostA";
    if (!untouched(op.hostB)) return "hostB";
    if (!untouched(op.hostC)) return "hostC";
    return {};
}

// Reports a broken guard once per image.
void checkGuardLocked(HostImage& h, std::string_view when)
{
    if (h.guardReported || guardIntact(h))
        return;
    h.guardReported = true;
    reportMisuseLocked(std::string(when) + ": image " + addressText(&h.op) + " (" + detailOf(h) +
                       ") was written past its end");
}

void misuseUnknownLocked(const OpImage* image, std::string_view service)
{
    if (image == nullptr) {
        reportMisuseLocked(std::string(service) + ": null image");
        return;
    }
    // untrackHandleLocked names the case (never handed out / already released).
    untrackHandleLocked("image", image, service);
}

// Frees cached blocks, oldest first, until at most `keepBytes` and `keepBlocks` remain.
void trimCacheLocked(size_t keepBytes, size_t keepBlocks)
{
    ImageState& s = images();
    size_t drop = 0;
    while (drop < s.cache.size() &&
           (s.cachedBytes > keepBytes || s.cache.size() - drop > keepBlocks)) {
        CachedBlock& c = s.cache[drop++];
        ORVANE_UNPOISON(c.block, c.bytes);
        std::free(c.block);
        s.cachedBytes -= c.bytes;
    }
    s.cache.erase(s.cache.begin(), s.cache.begin() + static_cast<ptrdiff_t>(drop));
}

// Keeps a released block for reuse when the cache has room for it; frees it otherwise.
void cacheOrFreeLocked(uint8_t* block, size_t bytes)
{
    ImageState& s = images();
    if (bytes > s.cacheLimit) {
        std::free(block);
        return;
    }
    trimCacheLocked(s.cacheLimit - bytes, kMaxCachedBlocks - 1);
    try {
        s.cache.push_back({block, bytes});
    } catch (...) {  // no memory for the list: the block is simply freed
        std::free(block);
        return;
    }
    s.cachedBytes += bytes;
    ORVANE_POISON(block, bytes);
    ORVANE_NOACCESS(block, bytes);
}

// The most recently cached block of exactly `bytes`, taken out of the cache, or null.
uint8_t* takeCachedLocked(size_t bytes)
{
    ImageState& s = images();
    for (size_t i = s.cache.size(); i-- > 0;) {
        if (s.cache[i].bytes != bytes)
            continue;
        uint8_t* block = s.cache[i].block;
        s.cache.erase(s.cache.begin() + static_cast<ptrdiff_t>(i));
        s.cachedBytes -= bytes;
        ORVANE_UNPOISON(block, bytes);
        ORVANE_UNDEFINED(block, bytes);
        return block;
    }
    return nullptr;
}

void releaseLocked(HostImage* h, std::string_view service)
{
    checkGuardLocked(*h, service);
    const std::string changed = changedField(*h);
    if (!changed.empty())
        reportMisuseLocked(std::string(service) + ": image " + addressText(&h->op) + " (" +
                           detailOf(*h) + ") had its " + changed + " field overwritten");
    images().live.erase(&h->op);
    untrackHandleLocked("image", &h->op, service);
    auto& sharers = images().sharers;
    if (auto shared = sharers.find(h->block); shared != sharers.end()) {
        if (--shared->second == 0) {
            sharers.erase(shared);
        }
    } else {
        cacheOrFreeLocked(h->block, h->pixelBytes + kGuardBytes);
    }
    delete h;
}

// What a new image will look like, fixed under the lock before its memory is prepared.
struct Layout {
    int width = 0;
    int height = 0;
    int32_t type = 0;
    int bytes = 0;     // per pixel
    int padding = 0;   // per row
    int stride = 0;
    size_t pixelTotal = 0;
    bool fill = true;
    int16_t aspect = 0;
};

// The layout of a width x height image of `type` under the current settings, or false when no
// such image can be made.
bool layoutLocked(int width, int height, int32_t type, Layout& out)
{
    const int bytes = pixelBytes(type);
    if (bytes == 0 || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
        return false;
    const int padding = (images().rowPadding + bytes - 1) / bytes * bytes;
    const long stride = static_cast<long>(width) * bytes + padding;
    if (stride > kMaxSide)  // bytesPerRow is 16-bit: such a row cannot be described
        return false;
    out.width = width;
    out.height = height;
    out.type = type;
    out.bytes = bytes;
    out.padding = padding;
    out.stride = static_cast<int>(stride);
    out.pixelTotal = static_cast<size_t>(stride) * static_cast<size_t>(height);
    out.fill = images().fillNew;
    out.aspect = images().fieldAspect;
    return true;
}

// Writes the fresh bytes of a block that nobody else can see yet: the 0xCD fill (when on), row
// padding and guard. Runs without the lock.
void prepareBlock(uint8_t* block, const Layout& l)
{
    const size_t rowPixels = static_cast<size_t>(l.width) * static_cast<size_t>(l.bytes);
    if (l.fill && l.padding == 0) {
        std::memset(block, kFreshByte, l.pixelTotal);
    } else {
        for (int y = 0; y < l.height; ++y) {
            uint8_t* row = block + static_cast<size_t>(y) * static_cast<size_t>(l.stride);
            if (l.fill)
                std::memset(row, kFreshByte, rowPixels);
            std::memset(row + rowPixels, kPaddingByte, static_cast<size_t>(l.padding));
        }
    }
    std::memset(block + l.pixelTotal, kGuardByte, kGuardBytes);
}

// A new tracked image of layout l, or null. Takes and releases the lock itself (the caller must
// not hold it): the fill of a large block runs unlocked so other threads are not held up.
OpImage* allocate(const Layout& l, std::string_view origin)
{
    const size_t blockBytes = l.pixelTotal + kGuardBytes;
    uint8_t* block = nullptr;
    {
        std::lock_guard lock(hostMutex());
        block = takeCachedLocked(blockBytes);
    }
    if (block == nullptr)
        block = static_cast<uint8_t*>(std::malloc(blockBytes));
    if (block == nullptr)
        return nullptr;
    auto giveBack = [&] {
        std::lock_guard lock(hostMutex());
        cacheOrFreeLocked(block, blockBytes);
    };
    auto* h = new (std::nothrow) HostImage{};
    if (h == nullptr) {
        giveBack();
        return nullptr;
    }
    try {
        h->origin = std::string(origin);
    } catch (...) {
        delete h;
        giveBack();
        return nullptr;
    }
    prepareBlock(block, l);

    h->block = block;
    h->pixelBytes = l.pixelTotal;
    h->data = block;
    h->width = static_cast<int16_t>(l.width);
    h->height = static_cast<int16_t>(l.height);
    h->type = l.type;
    h->stride = static_cast<int16_t>(l.stride);
    h->op.data = block;
    h->op.width = h->width;
    h->op.height = h->height;
    h->op.type = l.type;
    h->op.bytesPerRow = h->stride;
    h->op.modulo = h->stride;
    h->op.aspect = l.aspect;
    std::lock_guard lock(hostMutex());
    try {
        images().live[&h->op] = h;
        trackHandleLocked("image", &h->op, detailOf(*h));
    } catch (...) {  // out of memory in the bookkeeping: the image is not handed out
        images().live.erase(&h->op);
        cacheOrFreeLocked(block, blockBytes);
        delete h;
        return nullptr;
    }
    return &h->op;
}

}  // namespace

std::string imageText(const OpImage* image)
{
    if (image == nullptr)
        return "null";
    std::lock_guard lock(hostMutex());
    const HostImage* h = findLocked(image);
    if (h == nullptr)
        return addressText(image);
    return addressText(image) + " (" + std::to_string(h->width) + "x" + std::to_string(h->height) +
           " type " + std::to_string(h->type) + ")";
}

bool checkImage(const OpImage* image, std::string_view service)
{
    std::lock_guard lock(hostMutex());
    HostImage* h = image == nullptr ? nullptr : findLocked(image);
    if (h == nullptr) {
        misuseUnknownLocked(image, service);
        return false;
    }
    const std::string changed = changedField(*h);
    if (!changed.empty()) {
        reportMisuseLocked(std::string(service) + ": image " + addressText(image) + " (" +
                           detailOf(*h) + ") had its " + changed + " field overwritten");
        return false;
    }
    return true;
}

OpImage* shareImage(const OpImage* image, std::string_view origin)
{
    auto* h = new (std::nothrow) HostImage{};
    if (h == nullptr)
        return nullptr;
    std::lock_guard lock(hostMutex());
    const HostImage* source = image == nullptr ? nullptr : findLocked(image);
    if (source == nullptr) {
        delete h;
        return nullptr;
    }
    // The record as the host writes a new one, over the source's block.
    h->block = source->block;
    h->pixelBytes = source->pixelBytes;
    h->data = source->data;
    h->width = source->width;
    h->height = source->height;
    h->type = source->type;
    h->stride = source->stride;
    h->op.data = source->data;
    h->op.width = source->width;
    h->op.height = source->height;
    h->op.type = source->type;
    h->op.bytesPerRow = source->stride;
    h->op.modulo = source->stride;
    h->op.aspect = source->op.aspect;
    ImageState& s = images();
    bool counted = false;
    try {
        h->origin = std::string(origin);
        ++s.sharers[h->block];
        counted = true;
        s.live[&h->op] = h;
        trackHandleLocked("image", &h->op, detailOf(*h));
    } catch (...) {  // out of memory in the bookkeeping: no image
        s.live.erase(&h->op);
        if (counted) {
            auto shared = s.sharers.find(h->block);
            if (--shared->second == 0)
                s.sharers.erase(shared);
        }
        delete h;
        return nullptr;
    }
    return &h->op;
}

void resetImages()
{
    std::lock_guard lock(hostMutex());
    ImageState& s = images();
    s.rowPadding = 0;
    s.fillNew = true;
    s.cacheLimit = kDefaultCacheBytes;
    trimCacheLocked(s.cacheLimit, kMaxCachedBlocks);
    s.fieldWidth = 720;
    s.fieldHeight = 288;
    s.fieldAspect = 938;
    s.topFieldFirst = true;
}

}  // namespace core

using core::hostMutex;

int pixelBytes(int32_t type)
{
    switch (type) {
    case OP_TYPE_PIXEL32: return 4;
    case OP_TYPE_GREY16: return 2;
    case OP_TYPE_GREY8: return 1;
    default: return 0;
    }
}

OpImage* newImage(int width, int height, int32_t type, std::string_view origin)
{
    core::Layout layout;
    {
        std::lock_guard lock(hostMutex());
        if (!core::layoutLocked(width, height, type, layout))
            return nullptr;
    }
    return core::allocate(layout, origin);  // never throws
}

OpImage* newImage(int width, int height, int32_t type)
{
    return newImage(width, height, type, "newImage");
}

void deleteImage(OpImage* image)
{
    if (image == nullptr)
        return;
    std::lock_guard lock(hostMutex());
    core::HostImage* h = core::findLocked(image);
    if (h == nullptr) {
        core::misuseUnknownLocked(image, "deleteImage");
        return;
    }
    core::releaseLocked(h, "deleteImage");
}

void checkImageGuards(std::string_view when)
{
    std::lock_guard lock(hostMutex());
    for (auto& [op, h] : core::images().live)
        core::checkGuardLocked(*h, when);
}

void deleteLiveImages()
{
    std::lock_guard lock(hostMutex());
    std::vector<core::HostImage*> all;
    for (auto& [op, h] : core::images().live)
        all.push_back(h);
    for (core::HostImage* h : all)
        core::releaseLocked(h, "deleteImage");
}

bool checkHostImage(const OpImage* image, std::string_view service)
{
    return core::checkImage(image, service);
}

uint8_t* rowPointer(const OpImage* image, int y)
{
    if (image == nullptr)
        return nullptr;
    return static_cast<uint8_t*>(image->data) +
           static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(image->modulo);
}

void setRowPadding(int bytes)
{
    std::lock_guard lock(hostMutex());
    core::images().rowPadding = bytes < 0 ? 0 : bytes;
}

void setFillNewImages(bool on)
{
    std::lock_guard lock(hostMutex());
    core::images().fillNew = on;
}

void setImageCacheBytes(size_t bytes)
{
    std::lock_guard lock(hostMutex());
    core::images().cacheLimit = bytes;
    core::trimCacheLocked(bytes, core::kMaxCachedBlocks);
}

size_t cachedImageBytes()
{
    std::lock_guard lock(hostMutex());
    return core::images().cachedBytes;
}

void setFieldGeometry(int width, int height, int16_t aspect)
{
    std::lock_guard lock(hostMutex());
    core::images().fieldWidth = width;
    core::images().fieldHeight = height;
    core::images().fieldAspect = aspect;
}

int fieldWidth()
{
    std::lock_guard lock(hostMutex());
    return core::images().fieldWidth;
}

int fieldHeight()
{
    std::lock_guard lock(hostMutex());
    return core::images().fieldHeight;
}

int16_t fieldAspect()
{
    std::lock_guard lock(hostMutex());
    return core::images().fieldAspect;
}

void setTopFieldFirst(bool topFirst)
{
    std::lock_guard lock(hostMutex());
    core::images().topFieldFirst = topFirst;
}

bool topFieldFirst()
{
    std::lock_guard lock(hostMutex());
    return core::images().topFieldFirst;
}

}  // namespace orvane::host

using orvane::host::core::hostMutex;
using orvane::host::core::imageText;

extern "C" OpImage* opAllocImage(int32_t width, int32_t height, int32_t type, uint32_t flags)
{
    using namespace orvane::host;
    return core::hostEntry(
        "opAllocImage", static_cast<OpImage*>(nullptr),
        [&] {
            return std::to_string(width) + ", " + std::to_string(height) + ", " +
                   std::to_string(type) + ", " + std::to_string(flags);
        },
        [&](core::ServiceCall& call) -> OpImage* {
            if (call.faulted()) {
                call.result("null");
                return nullptr;
            }
            OpImage* image = nullptr;
            core::Layout layout;
            bool possible = false;
            {
                std::lock_guard lock(hostMutex());
                if (width == 0 && height == 0) {
                    width = core::images().fieldWidth;
                    height = core::images().fieldHeight;
                }
                possible = core::layoutLocked(width, height, type, layout);
            }
            if (possible)
                image = core::allocate(layout, "opAllocImage");
            call.result([&] { return imageText(image); });
            return image;
        });
}

extern "C" void opFreeImage(OpImage* image)
{
    using namespace orvane::host;
    core::hostEntry(
        "opFreeImage", [&] { return imageText(image); },
        [&](core::ServiceCall&) {
            // Nothing to fail: an armed fault is used up and the image released regardless.
            std::lock_guard lock(hostMutex());
            core::HostImage* h = image == nullptr ? nullptr : core::findLocked(image);
            if (h == nullptr)
                core::misuseUnknownLocked(image, "opFreeImage");
            else
                core::releaseLocked(h, "opFreeImage");
        });
}
