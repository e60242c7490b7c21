/* oplibcommon: image allocation, release, conversion, scaling, fitting and field extraction.
 * Every image returned is owned by the caller until opFreeImage or opPutField. */
#ifndef HOST_OPLIBCOMMON_H
#define HOST_OPLIBCOMMON_H

#include <stdint.h>

#include "hostapi.h"
#include "oplib.h"

HOST_EXTERN_C_BEGIN

/* A new image of width x height pixels of type (1, 3 or 8), contents unspecified; width and
 * height 0 give the size of the fields that opGetField delivers. Null on failure. [any thread] */
HOST_API OpImage* opAllocImage(int32_t width, int32_t height, int32_t type, uint32_t flags);

/* Releases an image the host handed out (never null). [any thread] */
HOST_API void opFreeImage(OpImage* image);

/* A new image of the same size in type; the image passed stays valid and owned by the caller.
 * Null on failure. [any thread] */
HOST_API OpImage* opConvertImage(OpImage* image, int32_t type, uint32_t flags);

/* Resamples source into destination's size (both of the same type). 0 on success, -1 on
 * failure (destination then unspecified). [any thread] */
HOST_API int32_t opScaleImage(OpImage* source, OpImage* destination, uint32_t flags);

/* Mode 3: on entry *width x *height is the source size; on return the size at which the
 * source fits inside targetWidth x targetHeight with its displayed proportions kept (aspects in
 * thousandths). 0 on success, -1 on failure (cells untouched). [any thread] */
HOST_API int32_t opCalcDims(int32_t* width, int32_t* height, int32_t sourceAspect,
                            int32_t targetWidth, int32_t targetHeight, int32_t targetAspect,
                            int32_t mode);

/* A new image holding one field of frame: parity 0 the field that comes first in time, 1 the
 * second (rows 0, 2, 4... are the first field when the top field comes first, rows 1, 3, 5...
 * when the bottom field does); the caller owns it. Null on failure. [any thread] */
HOST_API OpImage* opMakeField(OpImage* frame, uint32_t flags, int32_t parity);

HOST_EXTERN_C_END

#endif
