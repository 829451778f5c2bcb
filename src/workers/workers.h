// Threads kept between calls (cac_workers.h), as the stages use them.
#pragma once

#include <sched.h>

#include <chrono>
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

// Tells the core that this thread is spinning (on a shared core: lets its
// sibling run).
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && (__ARM_ARCH >= 7))
    __asm__ __volatile__("yield");
#endif
}

// How long a thread spins for another that is running before it gives up its
// processor: a step of the work takes tens of microseconds, and a thread that
// yields on a busy processor may not run again for a whole time slice
// (milliseconds).
constexpr std::chrono::microseconds kSpin{200};

// Spins until done() holds, for up to kSpin; false if it still does not.
template <typename Done>
bool spin_until(Done done) {
    if (done()) return true;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (uint32_t i = 1;; ++i) {
        relax();
        if (done()) return true;
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
    }
}

// Waits until done() holds: spins for up to kSpin, since the thread it waits
// for is usually running and nearly there, then yields between looks, since
// that thread is then most likely waiting for a processor.
template <typename Done>
void wait_until(Done done) {
    if (spin_until(done)) return;
    while (!done()) sched_yield();
}

}  // namespace cac::workers
