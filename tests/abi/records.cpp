// Field types and signedness of the records that cross the host ABI, the layout of the
// operator's private work area, the values of the descriptor tags and constants, and the
// signature of every entry point, written from the contract rather than from the headers (whose
// own static_asserts hold the records' offsets, the operator's settings record included).
// Compiled in the normal build and again for 32-bit x86 by check_m32.cmake, where every offset
// is fixed.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "halcyone/halcyone.hpp"
#include "host/ktsupportlib.h"
#include "host/logger.h"
#include "host/oplib.h"
#include "host/oplibcommon.h"
#include "host/operator.h"
#include "host/qefxlib.h"
#include "host/qelmorgui.h"
#include "host/qelmorreq.h"
#include "host/qelmorres.h"
#include "host/qelstlib.h"
#include "host/qemsgq.h"
#include "host/txlib.h"

// The operator's one export by name (descriptor.cpp).
extern "C" const OpTag* GetOperatorInfo(void);

namespace {

// Exact match with no conversions: int32_t against uint32_t fails, and so does a lost const. Two
// names for one type still pass.
template <typename Field, typename Want>
constexpr bool is = std::is_same_v<Field, Want>;

// decltype takes an unparenthesized member name, so it yields the declared type and needs no
// object. Only the type is compared: a field that moves but keeps its type passes here.
#define FIELD_IS(record, field, type) \
    static_assert(is<decltype(record::field), type>, #record "." #field " is " #type)

// ---- Field types and signedness (every target) -----------------------------------------

FIELD_IS(OpTag, tag, uintptr_t);
// As wide as an address, because a tag's value can be one: the entry point travels under
// OPE_ENTRY.
FIELD_IS(OpTag, value, uintptr_t);

FIELD_IS(OpImage, data, void*);
FIELD_IS(OpImage, width, int16_t);
FIELD_IS(OpImage, height, int16_t);
FIELD_IS(OpImage, type, int32_t);
// Signed 16-bit, so the largest row is 32767 bytes; 40000 stored here would read back as -25536.
FIELD_IS(OpImage, bytesPerRow, int16_t);
FIELD_IS(OpImage, aspect, int16_t);
FIELD_IS(OpImage, modulo, int32_t);

FIELD_IS(OpCommand, command, uint16_t);
FIELD_IS(OpCommand, subCommand, uint16_t);
FIELD_IS(OpCommand, flags, uint32_t);
// Unsigned like position, so arithmetic between the two wraps below zero: 0 - 1 gives 4294967295,
// not -1.
FIELD_IS(OpCommand, duration, uint32_t);
FIELD_IS(OpCommand, position, uint32_t);
FIELD_IS(OpCommand, startupTags, const OpTag*);
FIELD_IS(OpCommand, instance, void*);

FIELD_IS(SettingsBlock, size, uint32_t);
FIELD_IS(SettingsBlock, reserved, uint32_t);
// Only the width is held, 4 bytes on 32-bit x86 and 8 on a 64-bit target; a pointer and a
// uintptr_t would both pass.
static_assert(sizeof(SettingsBlock::data) == sizeof(void*), "SettingsBlock.data is an address");

FIELD_IS(TxAnim, frameCount, uint32_t);

FIELD_IS(CgMessage, msgClass, uint16_t);
// The type that cgAddPopup, cgAddTextButton and cgAddSlider return, so an id compares with a
// message's without narrowing or a change of sign.
FIELD_IS(CgMessage, elementId, uint32_t);
FIELD_IS(CgMessage, value, uint32_t);

// Unsigned, while the panel calls take int16_t: a width above 32767 turns negative when passed on
// to them.
FIELD_IS(CgRect, width, uint16_t);

FIELD_IS(CreqRequest, window, void*);
FIELD_IS(CreqRequest, width, uint16_t);
FIELD_IS(CreqRequest, height, uint16_t);
FIELD_IS(CreqRequest, msgQueue, MsgQueue*);
FIELD_IS(CreqRequest, flags, uint32_t);
FIELD_IS(CreqRequest, title, const char*);
FIELD_IS(CreqRequest, okId, uint32_t);
FIELD_IS(CreqRequest, cancelId, uint32_t);

// The node is embedded by value, so its address is what lstAppendNode takes and an entry needs no
// separately allocated node.
FIELD_IS(PopupEntry, node, ListNode);
FIELD_IS(PopupEntry, flags, uint32_t);
FIELD_IS(PopupEntry, text, const char*);
FIELD_IS(PopupEntry, value, uint32_t);

FIELD_IS(OpeHostRecord, hostA, uint16_t);
FIELD_IS(OpeHostRecord, hostB, uint16_t);
FIELD_IS(OpeHostRecord, hostC, uint32_t);
FIELD_IS(OpeTimingRecord, hostA, uint16_t);
FIELD_IS(OpeTimingRecord, hostB, uint16_t);
FIELD_IS(OpeTimingRecord, hostC, uint32_t);
FIELD_IS(OpeTimingRecord, timing, uint32_t);

using halcyone::TransInstance;
// Both names must denote one type. A separate struct with identical members would fail, so the
// field checks below hold for the operator's name as well.
static_assert(is<halcyone::TransSettings, TransSettings>, "the operator keeps the contract's record");
FIELD_IS(TransSettings, magic, uint32_t);
FIELD_IS(TransSettings, mode, uint32_t);
FIELD_IS(TransSettings, softness, int32_t);  // open reads it as a signed value
// Both TxPrefs are held by value, so their bytes count towards the size of the settings record and
// a change to TxPrefs changes its layout.
FIELD_IS(TransSettings, maskPrefs, TxPrefs);
FIELD_IS(TransSettings, animPrefs, TxPrefs);

// Same type as tickGet's result, so a difference survives the counter's wrap: opened at 4294967290
// and read at 5, the unsigned subtraction gives 11.
FIELD_IS(TransInstance, openTick, uint32_t);
FIELD_IS(TransInstance, edgeOffset, float);
FIELD_IS(TransInstance, softWidth, float);
FIELD_IS(TransInstance, mask, OpImage*);
FIELD_IS(TransInstance, ramp, float*);
FIELD_IS(TransInstance, anim, TxAnim*);
FIELD_IS(TransInstance, animFrame, uint32_t);
FIELD_IS(TransInstance, animCanvas, OpImage*);
static_assert(sizeof(float) == 4, "single precision is 4 bytes");

// ---- The operator's work area: layout (the contract's records are asserted in their headers) --

#if defined(__i386__) || defined(_M_IX86)
static_assert(HOST_LAYOUT_X86_32 == 1, "the headers' 32-bit layout checks are active");

// Eight fields of 4 bytes each. With 8-byte pointers the four addresses grow and mask moves from
// 12 to 16, which is why these numbers hold for 32-bit x86 alone.
static_assert(sizeof(TransInstance) == 32, "TransInstance size (OPE_WORKSIZE)");
// The offsets catch what the size cannot: swapping mask and ramp would still give 32 bytes.
static_assert(offsetof(TransInstance, openTick) == 0, "TransInstance.openTick");
static_assert(offsetof(TransInstance, edgeOffset) == 4, "TransInstance.edgeOffset");
static_assert(offsetof(TransInstance, softWidth) == 8, "TransInstance.softWidth");
static_assert(offsetof(TransInstance, mask) == 12, "TransInstance.mask");
static_assert(offsetof(TransInstance, ramp) == 16, "TransInstance.ramp");
static_assert(offsetof(TransInstance, anim) == 20, "TransInstance.anim");
static_assert(offsetof(TransInstance, animFrame) == 24, "TransInstance.animFrame");
static_assert(offsetof(TransInstance, animCanvas) == 28, "TransInstance.animCanvas");
#endif

// ---- Entry points: argument types and order, results -------------------------------------

#define SIGNATURE_IS(function, type) \
    static_assert(is<decltype(&function), type>, #function " has the signature " #type)

// oplib
SIGNATURE_IS(opGetField, OpImage* (*)(int32_t, uint32_t));
// The function is named only inside decltype, so nothing is called or linked. Commas inside the
// parameter list's parentheses do not split the macro argument. An overload would make the address
// ambiguous, and noexcept would change the type; either stops the build.
SIGNATURE_IS(opPutField, int32_t (*)(OpImage*));
SIGNATURE_IS(opChkAbort, int32_t (*)());
// The result pointer matches OpTag.value. A uint32_t behind it would be half the size of what is
// written on a 64-bit target.
SIGNATURE_IS(opGetStartupTagValue, int32_t (*)(const OpTag*, uint32_t, uintptr_t*));
// oplibcommon
SIGNATURE_IS(opAllocImage, OpImage* (*)(int32_t, int32_t, int32_t, uint32_t));
SIGNATURE_IS(opFreeImage, void (*)(OpImage*));
SIGNATURE_IS(opConvertImage, OpImage* (*)(OpImage*, int32_t, uint32_t));
SIGNATURE_IS(opScaleImage, int32_t (*)(OpImage*, OpImage*, uint32_t));
// Five int32_t in a row: exchanging two of them leaves the type the same, so their order is not
// protected by this check.
SIGNATURE_IS(opCalcDims,
             int32_t (*)(int32_t*, int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t));
// The last two integers are in the opposite order to opConvertImage's. A call with them swapped
// would still compile, through implicit conversion.
SIGNATURE_IS(opMakeField, OpImage* (*)(OpImage*, uint32_t, int32_t));
// txlib: media
SIGNATURE_IS(txGetOpImage, OpImage* (*)(const TxPrefs*, int32_t, uint32_t));
SIGNATURE_IS(txOpScale, int32_t (*)(OpImage*, OpImage*, uint32_t));
SIGNATURE_IS(txOpenAnim, TxAnim* (*)(const TxPrefs*, uint32_t));
SIGNATURE_IS(txGetAnimImage, OpImage* (*)(TxAnim*, int32_t, uint32_t, int32_t));
SIGNATURE_IS(txCloseAnim, void (*)(TxAnim*, uint32_t));
// txlib: media chooser
SIGNATURE_IS(txAllocRequest, TxRequest* (*)(int32_t));
SIGNATURE_IS(txSetTypes, void (*)(TxRequest*, uint32_t));
// Takes the preferences as const, whereas txGetPrefs below takes a writable record to fill.
SIGNATURE_IS(txSetPrefs, void (*)(TxRequest*, const TxPrefs*));
SIGNATURE_IS(txSetTitleType, void (*)(TxRequest*, const char*, uint32_t));
SIGNATURE_IS(txAddOptions, void (*)(TxRequest*, uint32_t));
SIGNATURE_IS(txSetAppProdNum, void (*)(TxRequest*, uint32_t, uint32_t));
SIGNATURE_IS(txRequest, int32_t (*)(TxRequest*, uint32_t));
SIGNATURE_IS(txGetStatus, int32_t (*)(TxRequest*));
SIGNATURE_IS(txGetPrefs, int32_t (*)(TxRequest*, TxPrefs*, uint32_t));
SIGNATURE_IS(txFreeRequest, void (*)(TxRequest*));
// qefxlib
SIGNATURE_IS(fxSetImage, int32_t (*)(OpImage*, uint32_t));
// Three doubles take 24 bytes of stack on 32-bit x86. Declared as float they would take 12, and
// the last argument would be read from the wrong place.
SIGNATURE_IS(fxComposeSP, int32_t (*)(OpImage*, OpImage*, double, double, double, uint32_t));
// logger, ktsupportlib
SIGNATURE_IS(loggerMessage, int32_t (*)(int32_t, int32_t, const char*, uint32_t, const char*));
SIGNATURE_IS(tickGet, uint32_t (*)());
// qelmorres
SIGNATURE_IS(resLoadStrings, ResCatalog* (*)(const char*));
SIGNATURE_IS(resGetString, const char* (*)(ResCatalog*, uint32_t));
SIGNATURE_IS(resFreeStrings, void (*)(ResCatalog*));
// qemsgq
SIGNATURE_IS(msgQCreate, MsgQueue* (*)(uint32_t, uint32_t, uint32_t));
SIGNATURE_IS(msgQDelete, void (*)(MsgQueue*));
// qelmorreq
SIGNATURE_IS(creqCreateRequest, int32_t (*)(CreqRequest*));
SIGNATURE_IS(creqDeleteRequest, void (*)(CreqRequest*));
// qelmorgui
SIGNATURE_IS(cgGetDefaultMonitor, CgMonitor* (*)());
SIGNATURE_IS(cgGetFontHeightMonitor, int16_t (*)(CgMonitor*));
SIGNATURE_IS(cgGetAddHeight, int16_t (*)());
SIGNATURE_IS(cgConvertWidth, int16_t (*)(int16_t));
SIGNATURE_IS(cgConvertHeight, int16_t (*)(int16_t));
SIGNATURE_IS(cgConvertGadgetWidth, int16_t (*)(int16_t));
SIGNATURE_IS(cgTextLength, int16_t (*)(const char*));
SIGNATURE_IS(cgCreatePanel, CgPanel* (*)(void*, int16_t, int16_t, int16_t, int16_t, uint32_t,
                                         uint32_t, uint32_t));
SIGNATURE_IS(cgGetPanelRect, void (*)(CgPanel*, CgRect*));
SIGNATURE_IS(cgRemovePanel, void (*)(CgPanel*));
SIGNATURE_IS(cgFillBackground,
             void (*)(CgPanel*, int16_t, int16_t, int16_t, int16_t, uint32_t, uint32_t));
SIGNATURE_IS(cgAddPopup, uint32_t (*)(CgPanel*, int16_t, int16_t, int16_t, int16_t, ListHeader*,
                                      uint32_t, const char*, uint32_t, uint32_t));
SIGNATURE_IS(cgAddTextButton, uint32_t (*)(CgPanel*, int16_t, int16_t, int16_t, int16_t,
                                           const char*, uint32_t, uint32_t));
SIGNATURE_IS(cgAddSlider, uint32_t (*)(CgPanel*, int16_t, int16_t, int16_t, int16_t, int32_t,
                                       int32_t, int32_t, const char*, const uint16_t*, uint32_t,
                                       uint32_t));
SIGNATURE_IS(cgGetElementInfo, int32_t (*)(CgPanel*, uint32_t, uint32_t, uint32_t*));
SIGNATURE_IS(cgMsgQReceive2, int32_t (*)(CgMessage*, int32_t, MsgQueue*));
// qelstlib
SIGNATURE_IS(lstInitList, void (*)(ListHeader*));
SIGNATURE_IS(lstAppendNode, void (*)(ListHeader*, ListNode*));
// The operator's exports: GetOperatorInfo by name, the entry through OPE_ENTRY
static_assert(is<GetOperatorInfoFunc, const OpTag* (*)()>, "GetOperatorInfoFunc");
// The aliases are first compared with types spelled out in full. Without that, an alias and its
// function could change together and the two checks below would still pass.
static_assert(is<OperatorEntryFunc, int32_t (*)(OpCommand*)>, "OperatorEntryFunc");
SIGNATURE_IS(GetOperatorInfo, GetOperatorInfoFunc);
SIGNATURE_IS(operatorEntry, OperatorEntryFunc);

}  // namespace

// Descriptor tags: "OPE" and a tag number.
static_assert(OPE_TAG_00 == 0x4F504500u && OPE_TAG_01 == 0x4F504501u && OPE_TAG_0D == 0x4F50450Du,
              "plain-value tags");
// The tag number is the low byte in hexadecimal: OPE_VERSION ends in 0x10, which is 16, and
// OPE_WORKSIZE in 0x13, which is 19.
static_assert(OPE_ENTRY == 0x4F504503u && OPE_SETTINGS == 0x4F504509u &&
                  OPE_VERSION == 0x4F504510u && OPE_WORKSIZE == 0x4F504513u,
              "named tags");
static_assert(OPE_RECORD_04 == 0x4F504504u && OPE_RECORD_05 == 0x4F504505u &&
                  OPE_TIMING == 0x4F504506u,
              "record tags");
static_assert(OPE_TIMING_SPREAD == 0u && OPE_TIMING_PER_FRAME == 1u, "timing options");
// The size is compared with a written number, not with sizeof, so this line alone does not notice
// a field added to the record.
static_assert(OPE_SETTINGS_MAGIC == 0x0133EEEFu && OPE_SETTINGS_SIZE == 236u, "settings record");

// Constants the operator and the host both rely on.
static_assert(OP_TYPE_PIXEL32 == 1 && OP_TYPE_GREY16 == 8 && OP_TYPE_GREY8 == 3, "image types");
// A single bit, so it can be combined with other flags by OR.
static_assert(OP_FLAG_SECOND_FIELD == 2u, "second-field flag");
// Values to compare for equality, not bits: 6 and 7 both contain the bit of 4, so a mask test for
// CG_MSG_ELEMENT would match all three.
static_assert(CG_MSG_ELEMENT == 4 && CG_MSG_CLOSE == 6 && CG_MSG_QUIT == 7, "message classes");
