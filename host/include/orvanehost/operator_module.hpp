// Loading an operator module the way a host does: dlopen by path (LoadLibraryExW on Windows,
// after the host libraries the operator imports, from the host DLL's folder), find
// GetOperatorInfo, read the descriptor tag list (tags and records in host/operator.h); and a
// small session that drives the module's entry with commands whose startup tags bind a caller's
// settings record. Used by the CLI and the tests; it knows nothing of any particular operator
// beyond the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvanehost/export.hpp"
#include "host/oplib.h"
#include "host/operator.h"

namespace orvane::host {

// What a module's descriptor says, read once at load.
struct ORVANE_HOST_EXPORT OperatorDescriptor {
    const OpTag* list = nullptr;             // the module's own list, valid while it is loaded
    std::vector<OpTag> tags;                 // every pair before the end tag, in order
    OperatorEntryFunc entry = nullptr;       // OPE_ENTRY
    const SettingsBlock* settings = nullptr; // OPE_SETTINGS (null when not published)
    uint32_t settingsSize = 0;               // settings->size, 0 when not published
    size_t workSize = 0;                     // OPE_WORKSIZE, 0 when not published
    std::string version;                     // OPE_VERSION, empty when not published

    // The value of the first pair with this tag, if any.
    std::optional<uintptr_t> value(uintptr_t tag) const;
};

// A loaded operator module; dlclose (FreeLibrary, then the host libraries it imports) in the
// destructor. Not copyable or movable: the descriptor points into the module.
class ORVANE_HOST_EXPORT OperatorModule {
public:
    // Loads the module at path (RTLD_NOW | RTLD_LOCAL; on Windows a UTF-8 path, made absolute,
    // LOAD_WITH_ALTERED_SEARCH_PATH) and reads its descriptor. Null with a message in `error`
    // for a missing file, a host library the module imports that cannot be loaded (Windows:
    // oplib.dll and the others beside the host DLL), a file that is not a loadable module, a
    // module without GetOperatorInfo ("<path>: not an operator module: no GetOperatorInfo"), or
    // a descriptor without an entry, unterminated, or with an unreasonable size.
    static std::unique_ptr<OperatorModule> load(const std::string& path, std::string& error);

    ~OperatorModule();
    OperatorModule(const OperatorModule&) = delete;
    OperatorModule& operator=(const OperatorModule&) = delete;

    const std::string& path() const { return path_; }
    const OperatorDescriptor& descriptor() const { return descriptor_; }
    // Address of a symbol the module exports (dlsym), or null.
    void* symbol(const char* name) const;

    // The animation timing option in the module's OPE_TIMING record (OPE_TIMING_SPREAD, or
    // OPE_TIMING_PER_FRAME as published), which the operator reads at every render. Set it
    // between commands, never during one. false, with a message naming the module in `error`,
    // when the module publishes no timing record; the getter gives nullopt then.
    bool setAnimationTiming(uint32_t option, std::string& error) const;
    std::optional<uint32_t> animationTiming() const;

private:
    OperatorModule(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}
    std::string path_;
    void* handle_ = nullptr;
    std::vector<void*> hostLibraries_;  // Windows: the forwarders loaded for it, freed after it
    OperatorDescriptor descriptor_;
};

// One transition driven through a module's entry: the startup tag list holds OPE_SETTINGS ->
// a SettingsBlock whose data is the caller's settings record, and the session owns a
// zero-filled work area of the published size, passed as `instance` with every command.
// The record and the module must outlive the session. One command at a time per session;
// distinct sessions of one module may run their commands on distinct threads at once, even
// over one record (which only command 4 writes), and every host service they call allows it.
class ORVANE_HOST_EXPORT OperatorSession {
public:
    // record: the caller's settings record (the module's published size, 236 bytes for ours);
    // it may be null to bind a null record. duration: the transition length in fields.
    OperatorSession(const OperatorModule& module, void* record, uint32_t duration);

    OperatorSession(const OperatorSession&) = delete;
    OperatorSession& operator=(const OperatorSession&) = delete;

    // A command block for this session: startup tags and work area filled in.
    OpCommand command(uint16_t code, uint16_t subCommand = 0, uint32_t position = 0,
                      uint32_t flags = 0) const;
    // Calls the entry with a command block (one from command(), possibly edited).
    int32_t call(OpCommand& command) const;

    int32_t open(uint32_t position = 0);
    int32_t render(uint32_t position, uint32_t flags = 0);
    int32_t close();
    int32_t settingsUi(uint16_t subCommand);

    void setDuration(uint32_t duration) { duration_ = duration; }
    uint32_t duration() const { return duration_; }
    void setRecord(void* record) { block_.data = record; }
    void* record() const { return block_.data; }
    // The work area passed as `instance` (workSize() bytes, zero-filled at construction).
    void* workArea() { return work_.empty() ? nullptr : work_.data(); }
    size_t workSize() const { return workSize_; }
    const OpTag* startupTags() const { return tags_; }

private:
    const OperatorModule& module_;
    SettingsBlock block_{};
    OpTag tags_[2]{};
    uint32_t duration_;
    size_t workSize_;
    mutable std::vector<std::max_align_t> work_;
};

}  // namespace orvane::host
