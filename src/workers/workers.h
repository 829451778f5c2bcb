// Threads kept between calls (cac_workers.h), as the stages use them.
#pragma once

#include <cstdint>

#include "cac_workers.h"

namespace cac::workers {

// Runs body(arg, i) on the calling thread with i = 0 and, at the same time, on
// up to n - 1 of the context's threads with distinct i in [1, n). An index
// whose thread is missing or wakes only after the calling thread's share has
// returned is not run at all, so body must let any of its callers take any
// share of the work. Returns once every body that started has returned. Calls
// on one context take turns.
void run(cac_workers_t *workers, int32_t n, void (*body)(void *, int32_t), void *arg);

}  // namespace cac::workers
