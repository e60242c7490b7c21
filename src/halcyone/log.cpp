/*
 * Passes the operator's failures to the host logger under one shared code.
 */
#include "halcyone/halcyone.hpp"

#include "host/logger.h"

namespace halcyone {

void logFailure(int32_t level, int32_t location, const char* source)
{
    loggerMessage(level, location, source, kLogCode, " ");
}

}  // namespace halcyone
