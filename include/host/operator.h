/* operator: the operator's side of the host ABI. The descriptor a module publishes through its
 * one named export, GetOperatorInfo; the descriptor's tags, their values and the records they
 * address; the entry function's type; and the settings record the host stores with every
 * transition and binds to every command under OPE_SETTINGS. */
#ifndef HOST_OPERATOR_H
#define HOST_OPERATOR_H

#include <stddef.h>
#include <stdint.h>

#include "hostapi.h"
#include "oplib.h"
#include "txlib.h"

HOST_EXTERN_C_BEGIN

/* ---- The descriptor ------------------------------------------------------------------------
 * A static tag list (OpTag pairs, ending at tag 0). Every tag is 0x4F5045nn: the character codes
 * of 'O', 'P', 'E' in the upper three bytes and a tag number in the low byte. A host looks a tag
 * up by value, not by position. The values the operator publishes, in the list's order: */
#define OPE_TAG_00     0x4F504500u   /* value: the word 0, read by the host */
#define OPE_TAG_01     0x4F504501u   /* value: the word 1, read by the host */
#define OPE_ENTRY      0x4F504503u   /* value: the entry function, an OperatorEntryFunc */
#define OPE_SETTINGS   0x4F504509u   /* value: const SettingsBlock*, sized for TransSettings */
#define OPE_RECORD_04  0x4F504504u   /* value: const OpeHostRecord*, read by the host */
#define OPE_RECORD_05  0x4F504505u   /* value: const OpeHostRecord*, read by the host */
#define OPE_TIMING     0x4F504506u   /* value: OpeTimingRecord*, the animation timing record */
#define OPE_VERSION    0x4F504510u   /* value: const char*, a NUL-terminated ASCII string */
#define OPE_TAG_0D     0x4F50450Du   /* value: the word 2, read by the host */
#define OPE_WORKSIZE   0x4F504513u   /* value: the byte size of the per-instance work area */

/* The name under which a module exports its GetOperatorInfoFunc. */
#define OPE_INFO_SYMBOL "GetOperatorInfo"

/* Returns the module's descriptor: the same constant list at every call, valid while the module
 * is loaded. Cannot fail. [any thread] */
typedef const OpTag* (*GetOperatorInfoFunc)(void);

/* Runs one command (OpCommand.command: 1 open, 2 close, 3 render one field, 4 settings user
 * interface) with the settings record bound under OPE_SETTINGS in its startup tags. 0 on
 * success, -1 on failure; a render that delivers its field returns opPutField's result. The
 * command block stays the host's. [commands 1 to 3: the host's command thread, one command at a
 * time per instance; the commands of distinct instances may run at once on distinct threads,
 * sharing one settings record that no command then writes; command 4: the UI thread, blocks
 * until the dialog closes] */
typedef int32_t (*OperatorEntryFunc)(OpCommand* command);

/* The records of OPE_RECORD_04 and OPE_RECORD_05: three words whose meaning is the host's. */
typedef struct OpeHostRecord {
    uint16_t hostA;    /*  0 */
    uint16_t hostB;    /*  2 */
    uint32_t hostC;    /*  4 */
} OpeHostRecord;

/* The record of OPE_TIMING. It lives in the module's writable storage: the host may rewrite
 * `timing` between renders, and the operator reads it afresh at every render but never writes
 * it. The other three words are the host's. */
typedef struct OpeTimingRecord {
    uint16_t hostA;    /*  0 */
    uint16_t hostB;    /*  2 */
    uint32_t hostC;    /*  4 */
    uint32_t timing;   /*  8: OPE_TIMING_SPREAD, or any other value: one frame per video frame */
} OpeTimingRecord;

#define OPE_TIMING_SPREAD    0u   /* the animation is spread over the whole transition */
#define OPE_TIMING_PER_FRAME 1u   /* one animation frame per video frame (the published value) */

/* ---- The settings record -------------------------------------------------------------------
 * The host stores it with the transition and hands it back at every command: a stored format,
 * little-endian and packed, of OPE_SETTINGS_SIZE bytes, the size OPE_SETTINGS publishes. It is
 * initialised when `magic` holds OPE_SETTINGS_MAGIC; any other value means it has not been. */
typedef struct TransSettings {
    uint32_t magic;      /*   0 */
    uint32_t mode;       /*   4: 0 crossfade, 1 soft-edged mask wipe */
    int32_t  softness;   /*   8: percent of the mask range, 0 to 100 */
    TxPrefs  maskPrefs;  /*  12: the grey image that draws the wipe */
    TxPrefs  animPrefs;  /* 124: the clip blended over the transition */
} TransSettings;

#define OPE_SETTINGS_MAGIC 0x0133EEEFu
#define OPE_SETTINGS_SIZE  236u

HOST_EXTERN_C_END

/* These records hold no pointers: their offsets and sizes are the same on every target, 32-bit
 * x86 included, and are checked everywhere. */
HOST_STATIC_ASSERT(offsetof(OpeHostRecord, hostB) == 2, "OpeHostRecord.hostB");
HOST_STATIC_ASSERT(offsetof(OpeHostRecord, hostC) == 4, "OpeHostRecord.hostC");
HOST_STATIC_ASSERT(sizeof(OpeHostRecord) == 8, "OpeHostRecord size");
HOST_STATIC_ASSERT(offsetof(OpeTimingRecord, hostC) == 4, "OpeTimingRecord.hostC");
HOST_STATIC_ASSERT(offsetof(OpeTimingRecord, timing) == 8, "OpeTimingRecord.timing");
HOST_STATIC_ASSERT(sizeof(OpeTimingRecord) == 12, "OpeTimingRecord size");
HOST_STATIC_ASSERT(offsetof(TransSettings, magic) == 0, "TransSettings.magic");
HOST_STATIC_ASSERT(offsetof(TransSettings, mode) == 4, "TransSettings.mode");
HOST_STATIC_ASSERT(offsetof(TransSettings, softness) == 8, "TransSettings.softness");
HOST_STATIC_ASSERT(offsetof(TransSettings, maskPrefs) == 12, "TransSettings.maskPrefs");
HOST_STATIC_ASSERT(offsetof(TransSettings, animPrefs) == 124, "TransSettings.animPrefs");
HOST_STATIC_ASSERT(sizeof(TransSettings) == OPE_SETTINGS_SIZE, "TransSettings size");

#endif
