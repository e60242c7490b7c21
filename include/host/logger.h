/* logger: the host's log. */
#ifndef HOST_LOGGER_H
#define HOST_LOGGER_H

#include <stdint.h>

#include "hostapi.h"

HOST_EXTERN_C_BEGIN

/* Records one message (level, location number, source tag, code, text; the strings are copied).
 * Returns 0; the result carries no meaning. [any thread] */
HOST_API int32_t loggerMessage(int32_t level, int32_t location, const char* source,
                               uint32_t code, const char* message);

HOST_EXTERN_C_END

#endif
