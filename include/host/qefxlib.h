/* qefxlib: filling and composing images. */
#ifndef HOST_QEFXLIB_H
#define HOST_QEFXLIB_H

#include <stdint.h>

#include "hostapi.h"
#include "oplib.h"

HOST_EXTERN_C_BEGIN

/* Sets every pixel of a type 1 image to pixel (read as a little-endian word: Y << 24 |
 * Cb << 16 | Cr << 8 | alpha). 0, or -1 for a null or non-type-1 image. [any thread] */
HOST_API int32_t fxSetImage(OpImage* image, uint32_t pixel);

/* Mode 17: copies source, alpha included, into destination with its top-left corner at
 * (trunc(x), trunc(y)), clipped on every side; opacity 1.0 only. 0, or -1 for bad arguments
 * (destination untouched). [any thread] */
HOST_API int32_t fxComposeSP(OpImage* source, OpImage* destination, double x, double y,
                             double opacity, uint32_t mode);

HOST_EXTERN_C_END

#endif
