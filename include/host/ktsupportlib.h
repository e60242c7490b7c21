/* ktsupportlib: the tick counter. */
#ifndef HOST_KTSUPPORTLIB_H
#define HOST_KTSUPPORTLIB_H

#include <stdint.h>

#include "hostapi.h"

HOST_EXTERN_C_BEGIN

/* The host's monotonic tick count in milliseconds, wrapping at 2^32. [any thread] */
HOST_API uint32_t tickGet(void);

HOST_EXTERN_C_END

#endif
