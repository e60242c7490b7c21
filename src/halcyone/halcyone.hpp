// Private header of the operator: the stored settings record, the instance work area and the
// functions the command handlers share. Nothing here is seen by a host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/oplib.h"
#include "host/operator.h"
#include "host/txlib.h"

namespace halcyone {

inline constexpr uint32_t kLogCode = 0x08150000u;
inline constexpr const char* kSourceCore = "src\\halcyone";
inline constexpr const char* kSourceMask = "src\\mask";
inline constexpr const char* kSourceGui = "src\\gui";

// Paths of the two default media references.
inline constexpr const char* kDefaultMaskPath = "/imagepool/alpha/sys/linear_h.png";
inline constexpr const char* kDefaultAnimPath = "/animpool/anim/halcyone/halcyone_4k_01-v.mp4";

// The 236-byte settings record the host stores with each transition; its layout is part of the
// contract (host/operator.h).
using ::TransSettings;

// The per-instance work area the host allocates (zero-filled) at the size published under
// OPE_WORKSIZE: 32 bytes on 32-bit x86.
struct TransInstance {
    uint32_t openTick;    //  0
    float    edgeOffset;  //  4
    float    softWidth;   //  8
    OpImage* mask;        // 12
    float*   ramp;        // 16
    TxAnim*  anim;        // 20
    uint32_t animFrame;   // 24
    OpImage* animCanvas;  // 28
};
#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(TransInstance) == 32);
static_assert(offsetof(TransInstance, animCanvas) == 28);
#endif

// Logs one failure of the operator: level, location number, source tag, the fixed code and a
// one-blank text.
void logFailure(int32_t level, int32_t location, const char* source);

// Settings (record defaults).
void settingsDefaults(TransSettings* record);
// The two default media references, 112 bytes each.
void defaultMaskPrefs(TxPrefs& prefs);
void defaultAnimPrefs(TxPrefs& prefs);

// The animation timing option of the descriptor (0: spread the animation over the whole
// transition), read afresh at every call because the host may change it between renders.
uint32_t animTimingOption();

// Command handlers. `settings` is the record bound for this command (possibly null); it reaches
// every handler through its arguments, never through shared state.
int32_t transOpen(const OpCommand* command, TransSettings* settings);
void transClose(const OpCommand* command, TransSettings* settings);
int32_t transRender(const OpCommand* command, TransSettings* settings);

// Base layers.
OpImage* blendCrossfade(const OpCommand* command);
OpImage* blendWipe(const OpCommand* command, const TransSettings* settings,
                   const TransInstance* instance);
OpImage* wipeField(const OpCommand* command, const OpImage* mask, int32_t lo, int32_t hi,
                   const float* ramp);
float* buildRamp(float lo, float hi);

// Mask preparation: takes the image over on every path.
OpImage* maskPrepare(OpImage* image);
void maskScale16(const OpImage* source, OpImage* destination, int32_t outputWidth,
                 int32_t outputHeight);

// Animation layer: the animation field for the command's position (caller owns it) or null.
OpImage* animFetchField(const OpCommand* command, int16_t baseWidth, int16_t baseHeight,
                        int16_t baseAspect, bool stretch);
// Screen-blends the animation field over the base field in place; nothing for a null image.
void overlayCompose(const OpImage* animField, OpImage* baseField);

// Settings user interface (command 4).
void guiSettingsDialog(uint32_t* mode, TxPrefs* maskPrefs, uint32_t* softness);
void guiChooseMask(TxPrefs* prefs);
void guiChooseAnim(TxPrefs* prefs);

#if defined(_WIN32)
// Pins the DLL in the process once its OpenMP threads may exist (descriptor.cpp).
void keepLoadedWhileThreadsMayRun();
#endif

}  // namespace halcyone

// The entry behind OPE_ENTRY (not exported by name; the host finds it in the descriptor).
extern "C" int32_t operatorEntry(OpCommand* command);
