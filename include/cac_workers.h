/*
 * Worker threads kept between calls, for the realignment (cac_lateral.h) and
 * the residual stage (cac_residual.h).
 *
 * cac_lateral_apply and cac_residual_apply start their threads on every call
 * and join them before they return; on a busy processor that start can cost
 * more than a small frame's work. A workers context starts its threads once,
 * in cac_workers_create, and keeps them between the calls that are
 * given it (cac_lateral_apply_on, cac_residual_apply_on) until
 * cac_workers_destroy joins them. The edge correction of cac.h keeps its own
 * threads per call.
 *
 * A call takes min(request numThreads, context numThreads) threads, the
 * calling thread one of them; the work is split by the request's numThreads,
 * and the bytes written are the same for every thread count, with a context
 * or without. A context's threads that could not be started, or that the
 * processor does not run soon enough, leave their share to the threads that
 * run: no row is lost, only time. The work is handed out in small pieces, to
 * whichever thread asks first, and a call waits only for pieces that a thread
 * has taken, never for a thread that has not started. After a call the
 * context's threads that it asked for look for the next one for 0.1 ms
 * before they sleep, so
 * that the stages of one frame find them awake (at 30 frames a second of
 * 1920x1080 on 4 threads, about 0.5 ms of processor time per frame). Created
 * from a thread at the normal policy, the context's threads run at the batch
 * policy (Linux SCHED_BATCH): waking
 * one does not preempt the thread running where it wakes, which on a busy
 * processor is mostly the calling thread itself.
 *
 * One context may be given to calls on several threads at once: they take
 * turns, each waiting for the calls before it to return. Destroy it only when
 * no call is using it.
 *
 * Every function returns 0 on success and 1 on a refused request or a
 * failure, logged under the tag "cac_oem" at error priority.
 */
#ifndef CAC_WORKERS_H
#define CAC_WORKERS_H

#include <stdint.h>

#include "cac.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cac_workers_t cac_workers_t;

/* Creates a context of numThreads threads (1 to 8), the calling thread of each
 * call counted: numThreads - 1 are started. A thread that cannot be started is
 * logged as a warning and the context works with the others. On failure
 * (numThreads out of range, workers null, no memory) *workers, when workers is
 * not null, is set to null. */
CAC_API int cac_workers_create(uint32_t numThreads, cac_workers_t **workers);
/* Wakes and joins the context's threads and frees it. workers may be null. */
CAC_API int cac_workers_destroy(cac_workers_t *workers);

#ifdef __cplusplus
}
#endif

#endif /* CAC_WORKERS_H */
