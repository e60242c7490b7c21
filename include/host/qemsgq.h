/* qemsgq: bounded message queues of fixed-size messages. */
#ifndef HOST_QEMSGQ_H
#define HOST_QEMSGQ_H

#include <stdint.h>

#include "hostapi.h"

HOST_EXTERN_C_BEGIN

typedef struct MsgQueue MsgQueue;   /* opaque; safe to post to from any thread */

/* A queue of capacity messages of messageSize bytes; the caller deletes it with msgQDelete.
 * Null on failure. [UI thread] */
HOST_API MsgQueue* msgQCreate(uint32_t capacity, uint32_t messageSize, uint32_t flags);
/* Deletes the queue with any messages still in it; the handle is invalid afterwards.
 * [UI thread] */
HOST_API void msgQDelete(MsgQueue* queue);

HOST_EXTERN_C_END

#endif
