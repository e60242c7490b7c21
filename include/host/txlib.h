/* txlib: the host's media library: stills, animation clips, and the media chooser. */
#ifndef HOST_TXLIB_H
#define HOST_TXLIB_H

#include <stddef.h>
#include <stdint.h>

#include "hostapi.h"
#include "oplib.h"

HOST_EXTERN_C_BEGIN

/* A 112-byte reference to one medium in the host's pools; opaque to the operator. The host's
 * layout: bytes 0..3 the magic "XTp\0", 48..111 the NUL-terminated pool path. */
typedef struct TxPrefs {
    uint8_t bytes[112];
} TxPrefs;

/* An opened clip. The first word is the clip's frame count; the host's state follows. */
typedef struct TxAnim {
    uint32_t frameCount;
} TxAnim;

typedef struct TxRequest TxRequest;   /* a media chooser request, opaque */

/* "[command thread]" below: as in oplib.h, the thread running the calling instance's command,
 * several instances' threads at once; a clip handle is used by one instance (one thread) at a
 * time. */

/* A new image of the referenced still, asked for in type (it may come in another); the caller
 * owns it. Grey pictures come in their own grey type; a colour picture asked for in a grey type
 * (8 or 3) comes as its luma in that type, weighed as the current video format's matrix weighs
 * it, otherwise as type 1. Null on failure (the cause is logged). [command thread] */
HOST_API OpImage* txGetOpImage(const TxPrefs* prefs, int32_t type, uint32_t flags);

/* Resamples source into destination's size and type; both stay the caller's. 0 on success, -1
 * on failure (destination then unspecified). [command thread] */
HOST_API int32_t txOpScale(OpImage* source, OpImage* destination, uint32_t flags);

/* Opens the referenced clip; the caller owns the handle until txCloseAnim. Null on failure (the
 * cause is logged). [command thread] */
HOST_API TxAnim* txOpenAnim(const TxPrefs* prefs, uint32_t flags);

/* A new full-frame image of frame (from 0) of the clip with width, height, type and aspect set;
 * the caller owns it (and releases it with opFreeImage). Its pixels may be those of the same
 * frame handed to other handles of the clip: they are read, never written. Null on failure or
 * past the last frame. [command thread] */
HOST_API OpImage* txGetAnimImage(TxAnim* anim, int32_t mode, uint32_t frame, int32_t format);

/* Closes the clip and releases the handle, which is invalid afterwards. [command thread] */
HOST_API void txCloseAnim(TxAnim* anim, uint32_t flags);

/* A new chooser request of kind (0 image, 2 clip); the caller frees it with txFreeRequest.
 * Null on failure. [UI thread] */
HOST_API TxRequest* txAllocRequest(int32_t kind);
/* The setters below have no result; the request keeps what they pass. [UI thread] */
HOST_API void txSetTypes(TxRequest* request, uint32_t types);
/* The request keeps its own copy of prefs. */
HOST_API void txSetPrefs(TxRequest* request, const TxPrefs* prefs);
/* The request keeps its own copy of title. */
HOST_API void txSetTitleType(TxRequest* request, const char* title, uint32_t flags);
/* Adds options to those already set. */
HOST_API void txAddOptions(TxRequest* request, uint32_t options);
HOST_API void txSetAppProdNum(TxRequest* request, uint32_t product, uint32_t flags);
/* Runs the chooser and returns when the user has closed it: 0 when it ran, -1 otherwise.
 * [UI thread, blocks] */
HOST_API int32_t txRequest(TxRequest* request, uint32_t flags);
/* 1 when the user confirmed a choice in the last run, 0 otherwise. [UI thread] */
HOST_API int32_t txGetStatus(TxRequest* request);
/* Writes the first size bytes (1 to 112) of the chosen reference into prefs: 0, or -1 when there
 * is no confirmed choice or size is out of range (prefs then untouched). [UI thread] */
HOST_API int32_t txGetPrefs(TxRequest* request, TxPrefs* prefs, uint32_t size);
/* Releases the request; the handle is invalid afterwards. [UI thread] */
HOST_API void txFreeRequest(TxRequest* request);

HOST_EXTERN_C_END

HOST_STATIC_ASSERT(sizeof(TxPrefs) == 112, "TxPrefs size");
HOST_STATIC_ASSERT(offsetof(TxAnim, frameCount) == 0, "TxAnim.frameCount");
#if HOST_LAYOUT_X86_32
HOST_STATIC_ASSERT(sizeof(TxAnim) == 4, "TxAnim size");
#endif

#endif
