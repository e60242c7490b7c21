// The CLI's view of the settings record: validation, atomic writing, editing, description.
#include "orvane/paths.hpp"
#include "orvane/settings_record.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "ffutil/atomic_file.hpp"
#include "orvanehost/pool.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/output.hpp"
#include "orvane/write_targets.hpp"

namespace orvane::cli {
namespace fs = std::filesystem;

namespace {

// The result has ten characters, so 42 becomes 0x0000002A, and the 16-byte buffer also has room
// for the closing NUL.
std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Shared by the mask and animation setters. The record is touched only after both checks pass, so
// a refused path leaves the earlier reference in place.
bool storePath(SettingsRecord& record, size_t offset, std::string_view poolPath,
               const char* what, std::string& error)
{
    // Emptiness is tested first because front() on an empty view is undefined.
    if (poolPath.empty() || poolPath.front() != '/') {
        error = std::string(what) + " " + std::string(poolPath) +
                ": expected a pool path starting with '/'";
        return false;
    }
    const auto prefs = host::makePrefs(poolPath);
    if (!prefs) {
        error = std::string(what) + " " + std::string(poolPath) +
                ": expected a pool path of at most 63 bytes without NUL, found " +
                std::to_string(poolPath.size()) + " bytes";
        return false;
    }
    record.setPrefs(offset, *prefs);
    return true;
}

}  // namespace

// Puts the value together byte by byte, so the file's little-endian order holds on any host: bytes
// 07 01 00 00 give 0x00000107, or 263. Each byte is widened to unsigned before its shift, since a
// byte of 0x80 or more shifted by 24 would not fit a signed int. The offset is not checked, so
// offset + 3 must lie inside the record.
uint32_t SettingsRecord::word(size_t offset) const
{
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// The inverse of word(): the lowest byte goes first, so 263 is stored as 07 01 00 00.
void SettingsRecord::setWord(size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

TxPrefs SettingsRecord::prefs(size_t offset) const
{
    TxPrefs p;
    // Copied rather than reached through a cast pointer, so the offset needs no particular
    // alignment.
    std::memcpy(p.bytes, bytes.data() + offset, sizeof p.bytes);
    return p;
}

void SettingsRecord::setPrefs(size_t offset, const TxPrefs& prefs)
{
    std::memcpy(bytes.data() + offset, prefs.bytes, sizeof prefs.bytes);
}

std::optional<SettingsRecord> readSettingsFile(const fs::path& file, std::string& error)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        error = utf8Of(file) + ": expected a " + std::to_string(kSettingsRecordSize) +
                "-byte settings file, found " +
                (fs::exists(file, ec) ? "something that is not a regular file" : "no such file");
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = utf8Of(file) + ": cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    // Read at most one byte more than a record, enough to tell a longer file apart.
    std::vector<char> data(kSettingsRecordSize + 1);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // Success is judged by the byte count, not the stream state: a file of the right size is one
    // byte short of the 237 requested, so a good read also sets the fail bit.
    const auto got = static_cast<size_t>(in.gcount());
    if (got != kSettingsRecordSize) {
        // The size is looked up just for the message, as the read stops at 237 bytes however long
        // the file is. If the lookup fails, the count read stands in.
        const auto size = fs::file_size(file, ec);
        error = utf8Of(file) + ": expected a " + std::to_string(kSettingsRecordSize) +
                "-byte settings record, found " +
                std::to_string(ec ? got : size) + " bytes";
        return std::nullopt;
    }
    SettingsRecord record;
    std::memcpy(record.bytes.data(), data.data(), kSettingsRecordSize);
    // Mode and softness are not examined here; a file with the right size and magic loads even if
    // recordProblem() would object to it.
    if (record.magic() != kSettingsRecordMagic) {
        error = utf8Of(file) + ": expected the settings magic " + hex32(kSettingsRecordMagic) +
                ", found " + hex32(record.magic());
        return std::nullopt;
    }
    return record;
}

bool writeSettingsFile(const fs::path& file, const SettingsRecord& record, std::string& error)
{
    try {
        // Never over a device, FIFO, socket or folder: the rename would replace it.
        checkFileTarget("settings file", utf8Of(file), {}, kExitOutput);
    } catch (const CliError& e) {
        error = e.what();
        return false;
    }
    std::error_code ec;
    std::optional<ffutil::PendingFile> pending = createTemporaryFile(file, ec);
    // From here on the temporary file is removed on every failure.
    if (!pending || (ec = pending->write(record.bytes)) || (ec = pending->commit())) {
        error = utf8Of(file) + ": cannot be written: " + ec.message();
        return false;
    }
    return true;
}

std::optional<std::string> recordProblem(const SettingsRecord& record)
{
    // The mode is unsigned, so one comparison covers all bad values.
    if (record.mode() > 1) {
        return "expected mode 0 (crossfade) or 1 (wipe), found " + std::to_string(record.mode());
    }
    // Softness is read as signed, so stored bytes FF FF FF FF are reported as -1 and refused.
    if (record.softness() < 0 || record.softness() > 100) {
        return "expected softness 0..100, found " + std::to_string(record.softness());
    }
    return std::nullopt;
}

std::optional<uint32_t> parseMode(std::string_view given)
{
    // Matched whatever its case (Wipe, CROSSFADE).
    const std::string text = lowerAscii(given);
    // These numbers are what the record stores, and must agree with recordProblem() and
    // describeRecord().
    if (text == "crossfade") {
        return 0;
    }
    if (text == "wipe") {
        return 1;
    }
    return std::nullopt;
}

bool setMode(SettingsRecord& record, std::string_view mode, std::string& error)
{
    const auto value = parseMode(mode);
    if (!value) {
        error = "--mode " + std::string(mode) + ": expected crossfade or wipe";
        return false;
    }
    record.setWord(kOffsetMode, *value);
    return true;
}

bool setSoftness(SettingsRecord& record, int64_t softness, std::string& error)
{
    // Checked at 64 bits, before the narrowing below: 4294967346 would otherwise be cut down to 50
    // and pass.
    if (softness < 0 || softness > 100) {
        error = "--softness " + std::to_string(softness) + ": expected 0 to 100";
        return false;
    }
    record.setWord(kOffsetSoftness, static_cast<uint32_t>(softness));
    return true;
}

bool setMaskPath(SettingsRecord& record, std::string_view poolPath, std::string& error)
{
    return storePath(record, kOffsetMaskPrefs, poolPath, "--mask", error);
}

bool setAnimPath(SettingsRecord& record, std::string_view poolPath, std::string& error)
{
    // Unlike the mode names, this word is matched exactly; "None" goes on to storePath() and is
    // refused for lacking the leading slash.
    if (poolPath == "none") {
        poolPath = kNoAnimationPath;
    }
    return storePath(record, kOffsetAnimPrefs, poolPath, "--anim", error);
}

std::string describePrefs(const TxPrefs& prefs)
{
    std::string error;
    const auto path = host::prefsPath(prefs, &error);
    if (!path) {
        return "(not a pool reference: " + error + ")";
    }
    if (*path == kNoAnimationPath) {
        return *path + " (none)";
    }
    return *path;
}

// Describes bad records too instead of failing: a mode of 7 is printed as "7 (unknown)", and an
// unreadable reference becomes a note from describePrefs().
std::string describeRecord(const SettingsRecord& record)
{
    std::string out;
    out += "magic      " + hex32(record.magic()) +
           (record.initialised() ? "" : " (not initialised)") + "\n";
    const uint32_t mode = record.mode();
    out += "mode       " + std::to_string(mode) +
           (mode == 0 ? " (crossfade)" : mode == 1 ? " (mask wipe)" : " (unknown)") + "\n";
    out += "softness   " + std::to_string(record.softness()) + "%\n";
    out += "mask       " + describePrefs(record.maskPrefs()) + "\n";
    out += "animation  " + describePrefs(record.animPrefs()) + "\n";
    return out;
}

}  // namespace orvane::cli
