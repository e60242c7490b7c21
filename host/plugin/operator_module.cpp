#include "orvanehost/operator_module.hpp"

#ifndef _WIN32
#  include <dlfcn.h>
#endif
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#ifdef _WIN32
// Interim compile fix until the Windows loader lands: the POSIX calls over LoadLibraryA (the
// module's imports are found in the program's folder first).
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  include <string>
constexpr int RTLD_NOW = 0;
constexpr int RTLD_LOCAL = 0;
static void* dlopen(const char* path, int)
{
    std::string name(path);
    for (char& c : name) {
        c = c == '/' ? '\\' : c;
    }
    return reinterpret_cast<void*>(LoadLibraryA(name.c_str()));
}
static const char* dlerror()
{
    static thread_local std::string text;
    text = "LoadLibrary error " + std::to_string(GetLastError());
    return text.c_str();
}
static void* dlsym(void* handle, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
// The module stays mapped: an operator DLL with OpenMP's runtime linked in keeps that runtime's
// worker threads inside it after its first parallel loop, and unloading it would leave them to
// run unmapped code (seen under wine: a page fault at an address inside the DLL at exit).
static int dlclose(void*)
{
    return 0;
}
#endif

namespace orvane::host {

namespace {

// Bounds on what a descriptor may claim, so a broken module cannot make a host read or
// allocate without limit.
constexpr size_t kMaxTags = 256;
constexpr size_t kMaxWorkSize = size_t{1} << 20;
constexpr size_t kMaxVersion = 4096;

std::string hex(uintptr_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::optional<uintptr_t> OperatorDescriptor::value(uintptr_t tag) const
{
    for (const OpTag& pair : tags) {
        if (pair.tag == tag) {
            return pair.value;
        }
    }
    return std::nullopt;
}

std::unique_ptr<OperatorModule> OperatorModule::load(const std::string& path, std::string& error)
{
    error.clear();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = path + ": no such file";
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return nullptr;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = path + ": not a loadable module: " + (why != nullptr ? why : "unknown error");
        return nullptr;
    }
    std::unique_ptr<OperatorModule> module(new OperatorModule(path, handle));

    ::dlerror();
    auto info_function = reinterpret_cast<GetOperatorInfoFunc>(::dlsym(handle, OPE_INFO_SYMBOL));
    if (info_function == nullptr) {
        error = path + ": not an operator module: no GetOperatorInfo";
        return nullptr;
    }
    const OpTag* list = info_function();
    if (list == nullptr) {
        error = path + ": GetOperatorInfo returned no descriptor";
        return nullptr;
    }

    OperatorDescriptor& d = module->descriptor_;
    d.list = list;
    size_t n = 0;
    for (; n < kMaxTags && list[n].tag != 0; ++n) {
        d.tags.push_back(list[n]);
    }
    if (n == kMaxTags) {
        error = path + ": descriptor has no end tag within " + std::to_string(kMaxTags) + " tags";
        return nullptr;
    }

    const auto entry = d.value(OPE_ENTRY);
    if (!entry || *entry == 0) {
        error = path + ": descriptor has no entry function (tag " + hex(OPE_ENTRY) + ")";
        return nullptr;
    }
    d.entry = reinterpret_cast<OperatorEntryFunc>(*entry);

    if (const auto settings = d.value(OPE_SETTINGS); settings && *settings != 0) {
        d.settings = reinterpret_cast<const SettingsBlock*>(*settings);
        d.settingsSize = d.settings->size;
    }
    if (const auto work = d.value(OPE_WORKSIZE); work) {
        if (*work > kMaxWorkSize) {
            error = path + ": descriptor work size " + std::to_string(*work) + " exceeds " +
                    std::to_string(kMaxWorkSize) + " bytes";
            return nullptr;
        }
        d.workSize = static_cast<size_t>(*work);
    }
    if (const auto version = d.value(OPE_VERSION); version && *version != 0) {
        const char* text = reinterpret_cast<const char*>(*version);
        d.version.assign(text, ::strnlen(text, kMaxVersion));
    }
    return module;
}

OperatorModule::~OperatorModule()
{
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

void* OperatorModule::symbol(const char* name) const
{
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

namespace {

// The module's timing record, or null when its descriptor publishes none.
unsigned char* timingRecord(const OperatorDescriptor& descriptor)
{
    const auto record = descriptor.value(OPE_TIMING);
    return record ? reinterpret_cast<unsigned char*>(*record) : nullptr;
}

}  // namespace

bool OperatorModule::setAnimationTiming(uint32_t option, std::string& error) const
{
    unsigned char* record = timingRecord(descriptor_);
    if (record == nullptr) {
        error = path_ + ": the module publishes no animation timing record (tag " +
                hex(OPE_TIMING) + ")";
        return false;
    }
    // The record is the module's and need not be aligned for a direct store.
    std::memcpy(record + offsetof(OpeTimingRecord, timing), &option, sizeof option);
    return true;
}

std::optional<uint32_t> OperatorModule::animationTiming() const
{
    const unsigned char* record = timingRecord(descriptor_);
    if (record == nullptr) {
        return std::nullopt;
    }
    uint32_t option = 0;
    std::memcpy(&option, record + offsetof(OpeTimingRecord, timing), sizeof option);
    return option;
}

OperatorSession::OperatorSession(const OperatorModule& module, void* record, uint32_t duration)
    : module_(module), duration_(duration), workSize_(module.descriptor().workSize)
{
    block_.data = record;
    block_.size = module.descriptor().settingsSize;
    block_.reserved = 0;
    tags_[0] = OpTag{OPE_SETTINGS, reinterpret_cast<uintptr_t>(&block_)};
    tags_[1] = OpTag{0, 0};
    const size_t words = (workSize_ + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    work_.assign(words, std::max_align_t{});
    if (!work_.empty()) {
        std::memset(work_.data(), 0, words * sizeof(std::max_align_t));
    }
}

OpCommand OperatorSession::command(uint16_t code, uint16_t subCommand, uint32_t position,
                                   uint32_t flags) const
{
    OpCommand c;
    std::memset(&c, 0, sizeof c);
    c.command = code;
    c.subCommand = subCommand;
    c.flags = flags;
    c.duration = duration_;
    c.position = position;
    c.startupTags = tags_;
    c.instance = work_.empty() ? nullptr : static_cast<void*>(work_.data());
    return c;
}

int32_t OperatorSession::call(OpCommand& command) const
{
    return module_.descriptor().entry(&command);
}

int32_t OperatorSession::open(uint32_t position)
{
    OpCommand c = command(1, 0, position);
    return call(c);
}

int32_t OperatorSession::render(uint32_t position, uint32_t flags)
{
    OpCommand c = command(3, 0, position, flags);
    return call(c);
}

int32_t OperatorSession::close()
{
    OpCommand c = command(2);
    return call(c);
}

int32_t OperatorSession::settingsUi(uint16_t subCommand)
{
    OpCommand c = command(4, subCommand);
    return call(c);
}

}  // namespace orvane::host
