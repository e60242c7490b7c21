/* qelmorres: string catalogues. */
#ifndef HOST_QELMORRES_H
#define HOST_QELMORRES_H

#include <stdint.h>

#include "hostapi.h"

HOST_EXTERN_C_BEGIN

typedef struct ResCatalog ResCatalog;   /* opaque */

/* Loads the named catalogue; the caller frees it with resFreeStrings. Null on failure.
 * [UI thread] */
HOST_API ResCatalog* resLoadStrings(const char* name);
/* The text of string id, owned by the catalogue and valid until resFreeStrings; "" for an
 * unknown id. Never null. [UI thread] */
HOST_API const char* resGetString(ResCatalog* catalog, uint32_t id);
/* Releases the catalogue and every text it handed out. [UI thread] */
HOST_API void resFreeStrings(ResCatalog* catalog);

HOST_EXTERN_C_END

#endif
