// The descriptor a host reads through GetOperatorInfo, the settings block it publishes, and
// the load hook.
#include <cstring>

#include "halcyone/halcyone.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace halcyone {
namespace {

// Two small records read only by the host (u16, u16, u32).
struct HostRecord8 {
    uint16_t a;
    uint16_t b;
    uint32_t c;
};
static_assert(sizeof(HostRecord8) == 8);

// The record of tag 0x4F504506: u16 5, u16 103, u32 0, u32 animation timing option. It lives
// in writable storage because a host may change the option between renders; the operator only
// reads it.
struct TimingRecord {
    uint16_t a;
    uint16_t b;
    uint32_t c;
    uint32_t timing;
};
static_assert(sizeof(TimingRecord) == 12);

const HostRecord8 kRecord04{4, 101, 2};
const HostRecord8 kRecord05{4, 102, 2};
TimingRecord timingRecord{5, 103, 0, 1};

// The static settings area published in the settings block: zero-filled at load. The operator
// never touches it; it reaches settings only through the record bound for each command.
alignas(8) uint8_t settingsArea[sizeof(TransSettings)];
SettingsBlock settingsBlock{settingsArea, sizeof(TransSettings), 0};

const char kVersion[] = "$Id: halcyone,v 1.0 2018/09/25 13:02:16 ekarsten Exp ekarsten $";

// The list is laid out by the compiler and linker, with the addresses as relocations: nothing
// runs at load to build it, and it sits in memory that stays read-only once the module is
// relocated. Every value is therefore written as a plain cast of an address (a helper function
// would turn the list into code run at load, in writable memory).
const OpTag kOperatorInfo[] = {
    {0x4F504500u, 0},
    {0x4F504501u, 1},
    {kTagEntry, reinterpret_cast<uintptr_t>(&operatorEntry)},
    {kTagSettings, reinterpret_cast<uintptr_t>(&settingsBlock)},
    {0x4F504504u, reinterpret_cast<uintptr_t>(&kRecord04)},
    {0x4F504505u, reinterpret_cast<uintptr_t>(&kRecord05)},
    {0x4F504506u, reinterpret_cast<uintptr_t>(&timingRecord)},
    {kTagVersion, reinterpret_cast<uintptr_t>(kVersion)},
    {0x4F50450Du, 2},
    {kTagWorkSize, sizeof(TransInstance)},
    {0, 0},
};

}  // namespace

uint32_t animTimingOption()
{
    // Volatile: the host may rewrite the word between renders behind the compiler's back.
    const volatile uint32_t* word = &timingRecord.timing;
    return *word;
}

}  // namespace halcyone

// The one symbol the library exports by name.
#if defined(_WIN32)
#define HALCYONE_EXPORT __declspec(dllexport)
#else
#define HALCYONE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" HALCYONE_EXPORT const OpTag* GetOperatorInfo(void)
{
    return halcyone::kOperatorInfo;
}

#if defined(_WIN32)
// The load hook accepts every notification and does nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
