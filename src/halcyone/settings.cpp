// Defaults of the stored settings record.
#include <cstring>

#include "halcyone/halcyone.hpp"

namespace halcyone {
namespace {

// The part the two default media references share (bytes 0..47); the path follows at 48.
constexpr uint8_t kPrefsHead[48] = {
    0x58, 0x54, 0x70, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0xdc, 0x58, 0x77,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x32, 0x32, 0x9d,
    0xff, 0x79, 0xb4, 0x8a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

void fillPrefs(TxPrefs& prefs, const char* path)
{
    std::memset(prefs.bytes, 0, sizeof prefs.bytes);
    std::memcpy(prefs.bytes, kPrefsHead, sizeof kPrefsHead);
    const size_t length = std::strlen(path);
    std::memcpy(prefs.bytes + sizeof kPrefsHead, path, length);  // NUL-padded by the memset
}

}  // namespace

void defaultMaskPrefs(TxPrefs& prefs) { fillPrefs(prefs, kDefaultMaskPath); }
void defaultAnimPrefs(TxPrefs& prefs) { fillPrefs(prefs, kDefaultAnimPath); }

void settingsDefaults(TransSettings* record)
{
    if (record == nullptr || record->magic == OPE_SETTINGS_MAGIC) {
        return;
    }
    std::memset(record, 0, sizeof *record);
    record->magic = OPE_SETTINGS_MAGIC;
    record->mode = 1;
    record->softness = 10;
    defaultMaskPrefs(record->maskPrefs);
    defaultAnimPrefs(record->animPrefs);
}

}  // namespace halcyone
