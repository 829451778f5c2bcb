// Link-time seam for the module's fault and geometry tests. The test binary is
// linked with --wrap for the thread calls, malloc/free, the two kernels and the
// per-pixel correction (the workers' rows of it recorded as one call per
// position); every wrapper forwards to the real function unless a
// fault is armed, and records what the library's workers asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <vector>

namespace seam {

enum class Site { Create, Malloc, Lock, Unlock, Wait };
enum class Who { Main, Worker };

// Fails the nth matching call (1-based) and the `times` - 1 after it
// (times < 0: every one from the nth on).
struct Fault {
    Site site;
    Who who;
    pthread_mutex_t *mutex;  // Lock, Unlock, Wait: the mutex involved
    int nth;
    int times;
    size_t size;  // Malloc: only requests of this size count (0: any)
};

void arm(const Fault &f);  // adds a fault; several may be armed at once
void disarm();
bool fired();  // an armed fault has failed at least one call

// Sleeps before the given thread kind locks `m`, to force one side of a race.
void delay_lock(Who who, pthread_mutex_t *m, int ms);

// What the library's threads did since the last reset.
struct AverageCall {
    const uint8_t *src;
    int32_t w, h, stride, dstStride;
};
struct EdgeCall {
    int32_t w, h, stride, th;
};
struct FixCall {
    uint32_t block;
    int32_t code, x, y, avgOffset, avgStride;
};
struct WorkerLog {
    std::vector<size_t> mallocs;
    std::vector<AverageCall> averages;
    std::vector<EdgeCall> edges;
    std::vector<FixCall> fixes;
};

void reset();                         // clears the records and the fault
std::vector<WorkerLog> worker_logs();  // one per worker thread, in creation order
int live_threads();                    // created but not yet joined
size_t live_allocations();             // worker allocations not yet freed

}  // namespace seam
