/* qelmorres: string catalogues. */
#ifndef HOST_QELMORRES_H
#define HOST_QELMORRES_H

#include <stdint.h>

#include "hostapi.h"

HOST_EXTERN_C_BEGIN

typedef struct ResCatalog ResCatalog;   /* opaque */

/* Loads the named catalogue; the caller frees it with resFreeStrings. Null on failure. */
HOST_API ResCatalog* resLoadStrings(const char* name);
/* The text of string id, valid until resFreeStrings; "" for an unknown id. */
HOST_API const char* resGetString(ResCatalog* catalog, uint32_t id);
HOST_API void resFreeStrings(ResCatalog* catalog);

HOST_EXTERN_C_END

#endif
