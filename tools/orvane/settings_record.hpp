// The CLI's own view of the operator's 236-byte settings record (little-endian, packed, laid
// out as TransSettings in host/operator.h): magic, mode, softness and the two media references,
// kept as bytes so that a file is read and written exactly as stored. Reading validates size and
// magic; writing goes to a temporary file in the same folder that is renamed over the target
// only when complete.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/operator.h"
#include "host/txlib.h"

namespace orvane::cli {

inline constexpr size_t kSettingsRecordSize = OPE_SETTINGS_SIZE;
inline constexpr uint32_t kSettingsRecordMagic = OPE_SETTINGS_MAGIC;
inline constexpr size_t kOffsetMagic = offsetof(TransSettings, magic);
inline constexpr size_t kOffsetMode = offsetof(TransSettings, mode);
inline constexpr size_t kOffsetSoftness = offsetof(TransSettings, softness);
inline constexpr size_t kOffsetMaskPrefs = offsetof(TransSettings, maskPrefs);
inline constexpr size_t kOffsetAnimPrefs = offsetof(TransSettings, animPrefs);
// The pool path under which the CLI registers a fully transparent clip: "--anim none".
inline constexpr const char* kNoAnimationPath = "/animpool/orvane-cli/none.mov";

struct SettingsRecord {
    alignas(8) std::array<uint8_t, kSettingsRecordSize> bytes{};

    uint32_t word(size_t offset) const;
    void setWord(size_t offset, uint32_t value);
    TxPrefs prefs(size_t offset) const;
    void setPrefs(size_t offset, const TxPrefs& prefs);

    uint32_t magic() const { return word(kOffsetMagic); }
    uint32_t mode() const { return word(kOffsetMode); }
    int32_t softness() const { return static_cast<int32_t>(word(kOffsetSoftness)); }
    TxPrefs maskPrefs() const { return prefs(kOffsetMaskPrefs); }
    TxPrefs animPrefs() const { return prefs(kOffsetAnimPrefs); }
    bool initialised() const { return magic() == kSettingsRecordMagic; }
    void* data() { return bytes.data(); }
};

// Reads a settings file: exactly 236 bytes starting with the magic. nullopt with a one-line
// message naming the file, what was expected and what was found.
std::optional<SettingsRecord> readSettingsFile(const std::filesystem::path& file,
                                               std::string& error);
// Writes the record to a temporary file beside `file` (created exclusively) and renames it over
// `file`; on failure nothing is left under either name and `error` says why. A `file` that is a
// device, FIFO, socket or folder is refused with nothing written.
bool writeSettingsFile(const std::filesystem::path& file, const SettingsRecord& record,
                       std::string& error);
// What keeps the operator from rendering the record ("expected mode 0 (crossfade) or 1
// (wipe), found 7", or the softness outside 0..100); nullopt for a record it can render.
std::optional<std::string> recordProblem(const SettingsRecord& record);

// "crossfade" (0) or "wipe" (1); nullopt for anything else.
std::optional<uint32_t> parseMode(std::string_view text);
// The editing steps of `orvane settings --save`; false with a message for a value out of
// range or a pool path that cannot be stored (not starting with '/', 64 bytes or longer).
bool setMode(SettingsRecord& record, std::string_view mode, std::string& error);
bool setSoftness(SettingsRecord& record, int64_t softness, std::string& error);
bool setMaskPath(SettingsRecord& record, std::string_view poolPath, std::string& error);
// "none" stores kNoAnimationPath.
bool setAnimPath(SettingsRecord& record, std::string_view poolPath, std::string& error);

// The pool path a reference names, or a description of what it holds instead.
std::string describePrefs(const TxPrefs& prefs);
// Several readable lines: magic, mode, softness, mask and animation.
std::string describeRecord(const SettingsRecord& record);

}  // namespace orvane::cli
