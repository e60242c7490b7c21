// Host images: tracked records that begin with OpImage, pixel memory with optional row padding
// and guard bytes after the last row, and the oplibcommon allocation services.
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/core_internal.hpp"
#include "host/control.hpp"
#include "host/oplibcommon.h"

namespace orvane::host {
namespace core {
namespace {

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xFD;    // after the last row
constexpr uint8_t kFreshByte = 0xCD;    // unwritten pixel memory
constexpr uint8_t kPaddingByte = 0xEE;  // row padding beyond the last pixel of a row
constexpr int kMaxSide = 32767;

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

struct ImageState {
    std::unordered_map<const OpImage*, HostImage*> live;
    int rowPadding = 0;
    int fieldWidth = 720;
    int fieldHeight = 288;
    int16_t fieldAspect = 938;
};

ImageState& images()
{
    static ImageState s;
    return s;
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

void releaseLocked(HostImage* h, std::string_view service)
{
    checkGuardLocked(*h, service);
    const std::string changed = changedField(*h);
    if (!changed.empty())
        reportMisuseLocked(std::string(service) + ": image " + addressText(&h->op) + " (" +
                           detailOf(*h) + ") had its " + changed + " field overwritten");
    images().live.erase(&h->op);
    untrackHandleLocked("image", &h->op, service);
    std::free(h->block);
    delete h;
}

// The pixel memory of a new image, or null.
OpImage* allocateLocked(int width, int height, int32_t type, std::string_view origin)
{
    const int bytes = pixelBytes(type);
    if (bytes == 0 || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
        return nullptr;
    const int padding = (images().rowPadding + bytes - 1) / bytes * bytes;
    const long stride = static_cast<long>(width) * bytes + padding;
    if (stride > kMaxSide)  // bytesPerRow is 16-bit: such a row cannot be described
        return nullptr;
    const size_t pixelTotal = static_cast<size_t>(stride) * static_cast<size_t>(height);
    auto* block = static_cast<uint8_t*>(std::malloc(pixelTotal + kGuardBytes));
    if (block == nullptr)
        return nullptr;
    auto* h = new (std::nothrow) HostImage{};
    if (h == nullptr) {
        std::free(block);
        return nullptr;
    }
    const size_t rowPixels = static_cast<size_t>(width) * static_cast<size_t>(bytes);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = block + static_cast<size_t>(y) * static_cast<size_t>(stride);
        std::memset(row, kFreshByte, rowPixels);
        std::memset(row + rowPixels, kPaddingByte, static_cast<size_t>(padding));
    }
    std::memset(block + pixelTotal, kGuardByte, kGuardBytes);

    h->block = block;
    h->pixelBytes = pixelTotal;
    h->data = block;
    h->width = static_cast<int16_t>(width);
    h->height = static_cast<int16_t>(height);
    h->type = type;
    h->stride = static_cast<int16_t>(stride);
    try {
        h->origin = std::string(origin);
    } catch (...) {
        std::free(block);
        delete h;
        return nullptr;
    }
    h->op.data = block;
    h->op.width = h->width;
    h->op.height = h->height;
    h->op.type = type;
    h->op.bytesPerRow = h->stride;
    h->op.modulo = h->stride;
    h->op.aspect = images().fieldAspect;
    try {
        images().live[&h->op] = h;
        trackHandleLocked("image", &h->op, detailOf(*h));
    } catch (...) {  // out of memory in the bookkeeping: the image is not handed out
        images().live.erase(&h->op);
        std::free(block);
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

void resetImages()
{
    std::lock_guard lock(hostMutex());
    ImageState& s = images();
    s.rowPadding = 0;
    s.fieldWidth = 720;
    s.fieldHeight = 288;
    s.fieldAspect = 938;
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
    std::lock_guard lock(hostMutex());
    return core::allocateLocked(width, height, type, origin);  // never throws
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

}  // namespace orvane::host

using orvane::host::core::hostMutex;
using orvane::host::core::imageText;

extern "C" OpImage* opAllocImage(int32_t width, int32_t height, int32_t type, uint32_t flags)
{
    using namespace orvane::host;
    try {
        const std::string args = std::to_string(width) + ", " + std::to_string(height) + ", " +
                                 std::to_string(type) + ", " + std::to_string(flags);
        if (injectFault("opAllocImage")) {
            recordCall("opAllocImage", args, "null");
            return nullptr;
        }
        OpImage* image = nullptr;
        {
            std::lock_guard lock(hostMutex());
            if (width == 0 && height == 0) {
                width = core::images().fieldWidth;
                height = core::images().fieldHeight;
            }
            image = core::allocateLocked(width, height, type, "opAllocImage");
        }
        recordCall("opAllocImage", args, imageText(image));
        return image;
    } catch (...) {
        return nullptr;
    }
}

extern "C" void opFreeImage(OpImage* image)
{
    using namespace orvane::host;
    try {
        injectFault("opFreeImage");  // nothing to fail: the image is released regardless
        const std::string args = imageText(image);
        {
            std::lock_guard lock(hostMutex());
            core::HostImage* h = image == nullptr ? nullptr : core::findLocked(image);
            if (h == nullptr)
                core::misuseUnknownLocked(image, "opFreeImage");
            else
                core::releaseLocked(h, "opFreeImage");
        }
        recordCall("opFreeImage", args, "");
    } catch (...) {
    }
}
