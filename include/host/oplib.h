/* oplib: the records every operator call passes (tags, images, commands), input fields,
 * delivery of finished fields, the abort poll and startup tags. */
#ifndef HOST_OPLIB_H
#define HOST_OPLIB_H

#include <stddef.h>
#include <stdint.h>

#include "hostapi.h"

HOST_EXTERN_C_BEGIN

/* One entry of a tag list; a list ends at the entry whose tag is 0 (its value is not read).
 * Values that carry addresses are pointer-sized. */
typedef struct OpTag {
    uintptr_t tag;
    uintptr_t value;
} OpTag;

/* The host's image record. The host may allocate a larger record that begins with this one;
 * the bytes named host* belong to the host. Pixel memory of type 1 holds 4-byte pixels whose
 * components are defined by their position in memory: byte 0 alpha (key), byte 1 Cr, byte 2 Cb,
 * byte 3 Y, video range. Type 8 holds one unsigned 16-bit grey sample per pixel (native byte
 * order), type 3 one 8-bit grey sample. bytesPerRow and modulo both hold the row stride. */
typedef struct OpImage {
    void*   data;          /*  0 */
    int16_t width;         /*  4 */
    int16_t height;        /*  6 */
    uint8_t hostA[8];
    int32_t type;          /* 16 */
    uint8_t hostB[14];
    int16_t bytesPerRow;   /* 34 */
    int16_t aspect;        /* 36: pixel aspect in thousandths, 1000 = square */
    uint8_t hostC[22];
    int32_t modulo;        /* 60 */
} OpImage;

/* Pixel types. */
#define OP_TYPE_PIXEL32 1
#define OP_TYPE_GREY8   3
#define OP_TYPE_GREY16  8

/* The command block the host passes to the operator's entry, one per call. Owned by the host,
 * valid for the duration of the call; the operator writes none of it. */
typedef struct OpCommand {
    uint16_t     command;      /*  0: 1 open, 2 close, 3 render a field, 4 settings UI */
    uint16_t     subCommand;   /*  2: command 4: 0 settings dialog, 1 animation chooser */
    uint32_t     flags;        /*  4: bit value 2 = the second field of its frame */
    uint32_t     duration;     /*  8: transition length in fields */
    uint32_t     position;     /* 12: field index within the transition, from 0 */
    const OpTag* startupTags;  /* 16 */
    uint8_t      host[80 - 16 - sizeof(void*)];
    void*        instance;     /* 80 on every target: the per-instance work area */
} OpCommand;

#define OP_FLAG_SECOND_FIELD 2u

/* Three words published under OPE_SETTINGS; the host passes a record of this shape under the
 * same tag with every command, whose data word addresses the transition's settings record. */
typedef struct SettingsBlock {
    void*    data;
    uint32_t size;
    uint32_t reserved;
} SettingsBlock;

/* "[command thread]" below: the thread on which the host runs the calling instance's command.
 * A host may run the commands of several instances at once, each on its own thread; such a
 * service may then be called from all of those threads at once, and opPutField delivers the
 * field to the instance whose command called it. */

/* A new field of input (0 outgoing, 1 incoming) at position; the caller owns it. Null on
 * failure. [command thread] */
HOST_API OpImage* opGetField(int32_t input, uint32_t position);

/* Hands a finished field to the host, which takes it over whatever the result. The result
 * becomes the render command's result. [command thread] */
HOST_API int32_t opPutField(OpImage* field);

/* Non-zero when the host asks the current render to stop. [any thread, many at once] */
HOST_API int32_t opChkAbort(void);

/* Stores the value of tag in *value and returns 0; non-zero when the list has no such tag or
 * an argument is null (then *value is untouched). [any thread] */
HOST_API int32_t opGetStartupTagValue(const OpTag* tags, uint32_t tag, uintptr_t* value);

HOST_EXTERN_C_END

#if HOST_LAYOUT_X86_32
HOST_STATIC_ASSERT(offsetof(OpTag, tag) == 0, "OpTag.tag");
HOST_STATIC_ASSERT(offsetof(OpTag, value) == 4, "OpTag.value");
HOST_STATIC_ASSERT(sizeof(OpTag) == 8, "OpTag size");
HOST_STATIC_ASSERT(offsetof(OpImage, data) == 0, "OpImage.data");
HOST_STATIC_ASSERT(offsetof(OpImage, width) == 4, "OpImage.width");
HOST_STATIC_ASSERT(offsetof(OpImage, height) == 6, "OpImage.height");
HOST_STATIC_ASSERT(offsetof(OpImage, type) == 16, "OpImage.type");
HOST_STATIC_ASSERT(offsetof(OpImage, bytesPerRow) == 34, "OpImage.bytesPerRow");
HOST_STATIC_ASSERT(offsetof(OpImage, aspect) == 36, "OpImage.aspect");
HOST_STATIC_ASSERT(offsetof(OpImage, modulo) == 60, "OpImage.modulo");
HOST_STATIC_ASSERT(sizeof(OpImage) == 64, "OpImage size");
HOST_STATIC_ASSERT(offsetof(OpCommand, command) == 0, "OpCommand.command");
HOST_STATIC_ASSERT(offsetof(OpCommand, subCommand) == 2, "OpCommand.subCommand");
HOST_STATIC_ASSERT(offsetof(OpCommand, flags) == 4, "OpCommand.flags");
HOST_STATIC_ASSERT(offsetof(OpCommand, duration) == 8, "OpCommand.duration");
HOST_STATIC_ASSERT(offsetof(OpCommand, position) == 12, "OpCommand.position");
HOST_STATIC_ASSERT(offsetof(OpCommand, startupTags) == 16, "OpCommand.startupTags");
HOST_STATIC_ASSERT(offsetof(OpCommand, instance) == 80, "OpCommand.instance");
HOST_STATIC_ASSERT(sizeof(OpCommand) == 84, "OpCommand size");
HOST_STATIC_ASSERT(offsetof(SettingsBlock, data) == 0, "SettingsBlock.data");
HOST_STATIC_ASSERT(offsetof(SettingsBlock, size) == 4, "SettingsBlock.size");
HOST_STATIC_ASSERT(offsetof(SettingsBlock, reserved) == 8, "SettingsBlock.reserved");
HOST_STATIC_ASSERT(sizeof(SettingsBlock) == 12, "SettingsBlock size");
#endif
HOST_STATIC_ASSERT(offsetof(OpCommand, instance) == 80, "OpCommand.instance is at 80 on every target");

#endif
