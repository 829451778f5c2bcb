// Threads kept between calls (cac_workers.h), as the stages use them.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstdint>

#include "cac_workers.h"

namespace cac::workers {

// Runs body(arg, thread, chunk) once for every chunk in [0, chunks), each
// taken by whichever thread asks first: the calling thread (thread 0) and up
// to n - 1 of the context's threads (threads 1 to n - 1, so that a thread
// index can own scratch). Returns once every chunk has returned. A thread that
// the processor runs late takes no chunk once all are taken, and is not
// waited for: only a chunk that has been taken holds up the call. Calls on
// one context take turns. chunks is at most kMaxChunks; body must not throw.
constexpr int32_t kMaxChunks = 0xFFFF;
void run(cac_workers_t *workers, int32_t n, int32_t chunks, void (*body)(void *, int32_t, int32_t), void *arg);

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

// How long a context's thread that has finished its chunks keeps looking for
// the next call before it sleeps: the stages of one frame come one after the
// other, and a thread that sleeps is woken only when the processor gets to it
// (on a busy one, a time slice later). Bounded so that a context between frames
// costs little: at 30 frames a second a thread lingers at most a few
// percent of its processor.
constexpr std::chrono::microseconds kLinger{100};

// Spins until done() holds, for up to `limit`; false if it still does not.
template <typename Done>
bool spin_until(Done done, std::chrono::microseconds limit = kSpin) {
    if (done()) return true;
    const auto until = std::chrono::steady_clock::now() + limit;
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
