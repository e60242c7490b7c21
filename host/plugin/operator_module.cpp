#include "orvanehost/operator_module.hpp"

#include "media/anim_plan.hpp"

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#ifdef _WIN32
#include <filesystem>
#include <system_error>

#include "platform/win_text.hpp"  // windows.h
#else
#include <dlfcn.h>
#include <sys/stat.h>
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

// ---- The system's loader: dlopen on POSIX, LoadLibraryExW on Windows -------------------------

enum class FileKind { Regular, Missing, NotRegular };

#ifdef _WIN32

using platform::fromUtf8;
using platform::hostModuleFile;
using platform::systemErrorText;
using platform::toUtf8;

// The host libraries the operator imports by name. On Windows each is a small forwarder DLL
// beside the host DLL (orvanehost.dll) that passes its functions on to it; they are loaded by
// full path from there before the operator, so that the operator's imports bind to them
// wherever the operator itself lives.
constexpr const wchar_t* kHostLibraries[] = {
    L"oplib.dll",     L"oplibcommon.dll", L"txlib.dll",  L"qefxlib.dll",  L"logger.dll",  L"ktsupportlib.dll",
    L"qelmorgui.dll", L"qelmorreq.dll",   L"qemsgq.dll", L"qelmorres.dll", L"qelstlib.dll",
};

// No "cannot find the module" dialog while a library loads: the error goes to the caller.
class QuietLoads {
public:
    QuietLoads() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_); }
    ~QuietLoads() { SetThreadErrorMode(previous_, nullptr); }
    QuietLoads(const QuietLoads&) = delete;
    QuietLoads& operator=(const QuietLoads&) = delete;

private:
    DWORD previous_ = 0;
};

// The folder of the DLL this code is in (the host's), or "" with the reason in `error`.
std::wstring hostFolder(std::string& error)
{
    const std::wstring file = hostModuleFile();
    const size_t slash = file.find_last_of(L"\\/");
    if (file.empty() || slash == std::wstring::npos) {
        error = "cannot find the host library's own file: " + systemErrorText(GetLastError());
        return {};
    }
    return file.substr(0, slash);
}

FileKind fileKind(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(fromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return FileKind::Missing;
    }
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ? FileKind::NotRegular
                                                                                   : FileKind::Regular;
}

void* openLibrary(const std::wstring& absolute, std::string& why)
{
    QuietLoads quiet;
    // The altered search path looks for the library's own imports in its folder first; it
    // needs the absolute path.
    HMODULE module = LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        why = systemErrorText(GetLastError());
    }
    return reinterpret_cast<void*>(module);
}

void* openModule(const std::string& path, std::string& why)
{
    std::error_code ec;
    const std::filesystem::path wide(fromUtf8(path));
    const std::filesystem::path absolute = std::filesystem::absolute(wide, ec);
    return openLibrary((ec ? wide : absolute).native(), why);
}

void* findSymbol(void* library, const char* name)
{
    // Through void (*)(void), the one function pointer type a cast from FARPROC does not warn
    // about.
    return reinterpret_cast<void*>(
        reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(library), name)));
}

void closeLibrary(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

// Loads every host library the operator imports from the host DLL's folder: true with them
// appended to `loaded`, or false with the one that failed in `error` (those loaded are freed).
bool loadHostLibraries(const std::string& path, std::vector<void*>& loaded, std::string& error)
{
    std::string why;
    const std::wstring folder = hostFolder(why);
    if (folder.empty()) {
        error = path + ": " + why;
        return false;
    }
    for (const wchar_t* name : kHostLibraries) {
        const std::wstring file = folder + L"\\" + name;
        void* library = openLibrary(file, why);
        if (library == nullptr) {
            error = path + ": cannot load the host library " + toUtf8(file) + " that the operator imports: " + why;
            for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
                closeLibrary(*it);
            }
            loaded.clear();
            return false;
        }
        loaded.push_back(library);
    }
    return true;
}

#else

FileKind fileKind(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return FileKind::Missing;
    }
    return S_ISREG(info.st_mode) ? FileKind::Regular : FileKind::NotRegular;
}

void* openModule(const std::string& path, std::string& why)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        why = text != nullptr ? text : "unknown error";
    }
    return handle;
}

void* findSymbol(void* library, const char* name)
{
    ::dlerror();
    return ::dlsym(library, name);
}

void closeLibrary(void* library)
{
    ::dlclose(library);
}

// On POSIX the operator's imports bind to the host library already in the process.
bool loadHostLibraries(const std::string&, std::vector<void*>&, std::string&)
{
    return true;
}

#endif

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
    switch (fileKind(path)) {
    case FileKind::Missing: error = path + ": no such file"; return nullptr;
    case FileKind::NotRegular: error = path + ": not a regular file"; return nullptr;
    case FileKind::Regular: break;
    }
    std::vector<void*> hostLibraries;
    if (!loadHostLibraries(path, hostLibraries, error)) {
        return nullptr;
    }
    std::string why;
    void* handle = openModule(path, why);
    if (handle == nullptr) {
        error = path + ": not a loadable module: " + why;
        for (auto it = hostLibraries.rbegin(); it != hostLibraries.rend(); ++it) {
            closeLibrary(*it);
        }
        return nullptr;
    }
    std::unique_ptr<OperatorModule> module(new OperatorModule(path, handle));
    module->hostLibraries_ = std::move(hostLibraries);

    auto info_function = reinterpret_cast<GetOperatorInfoFunc>(findSymbol(handle, OPE_INFO_SYMBOL));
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
        closeLibrary(handle_);
    }
    // The host libraries the operator imported from go after it.
    for (auto it = hostLibraries_.rbegin(); it != hostLibraries_.rend(); ++it) {
        closeLibrary(*it);
    }
}

void* OperatorModule::symbol(const char* name) const
{
    return handle_ != nullptr ? findSymbol(handle_, name) : nullptr;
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
    // The clips the open takes read ahead what this session's renders will ask for.
    std::optional<media::ScopedCommandTiming> scope;
    media::CommandTiming timing;
    if (const std::optional<uint32_t> option = module_.animationTiming()) {
        timing.spread = *option == OPE_TIMING_SPREAD;
        timing.duration = duration_;
        timing.position = position;
        scope.emplace(timing);
    }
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
