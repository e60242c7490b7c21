// The descriptor a host reads through GetOperatorInfo, the settings block it publishes, and
// the load hook.
#include <atomic>
#include <cstring>

#include "halcyone/halcyone.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace halcyone {
namespace {

// Two small records read only by the host, and the animation timing record. The timing record
// lives in writable storage because a host may change the option between renders; the operator
// only reads it.
const OpeHostRecord kRecord04{4, 101, 2};
const OpeHostRecord kRecord05{4, 102, 2};
OpeTimingRecord timingRecord{5, 103, 0, OPE_TIMING_PER_FRAME};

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
    {OPE_TAG_00, 0},
    {OPE_TAG_01, 1},
    {OPE_ENTRY, reinterpret_cast<uintptr_t>(&operatorEntry)},
    {OPE_SETTINGS, reinterpret_cast<uintptr_t>(&settingsBlock)},
    {OPE_RECORD_04, reinterpret_cast<uintptr_t>(&kRecord04)},
    {OPE_RECORD_05, reinterpret_cast<uintptr_t>(&kRecord05)},
    {OPE_TIMING, reinterpret_cast<uintptr_t>(&timingRecord)},
    {OPE_VERSION, reinterpret_cast<uintptr_t>(kVersion)},
    {OPE_TAG_0D, 2},
    {OPE_WORKSIZE, sizeof(TransInstance)},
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

namespace halcyone {

// The DLL carries its own OpenMP runtime. Once a parallel loop has run, that runtime's worker
// threads wait inside the DLL's code until the process ends, and nothing can stop them from the
// load hook (they would need the loader's lock to exit). Unloading the DLL under them would
// crash the process at their next step, so the first command pins the DLL: later FreeLibrary
// calls leave it mapped, and a host that loads it again gets the same, working, library.
void keepLoadedWhileThreadsMayRun()
{
    static std::atomic<bool> pinned{false};
    if (pinned.load(std::memory_order_acquire)) {
        return;
    }
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&keepLoadedWhileThreadsMayRun), &self)) {
        pinned.store(true, std::memory_order_release);
    }
}

}  // namespace halcyone
#endif
