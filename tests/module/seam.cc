/*
 * Intercepts threading, heap and image kernel calls so that tests can make chosen calls fail,
 * delay a lock and see what each worker did. The wrappers match a call against the armed faults by
 * calling thread, site, and mutex or size, then return an error or forward to the real function. A
 * thread-local index, set as a worker starts, tells workers from other threads and picks the
 * worker's log. Faults, logs and the set of live allocations share one lock. Logs outlive their
 * threads and are read after a frame; reset clears them before the next.
 */
#include "seam.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "cac.h"
#include "kernels/correction_row.h"
#include "module/geometry.h"

extern "C" {
// With the linker's --wrap option, calls to a wrapped name land in its __wrap_ function, and the
// __real_ name reaches the original. The wrappers must forward through these names, or they would
// call themselves.
int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
int __real_pthread_join(pthread_t, void **);
int __real_pthread_mutex_lock(pthread_mutex_t *);
int __real_pthread_mutex_unlock(pthread_mutex_t *);
int __real_pthread_cond_wait(pthread_cond_t *, pthread_mutex_t *);
void *__real_malloc(size_t);
void __real_free(void *);
void __real_cac_421_average(const uint8_t *, int32_t, int32_t, int32_t, uint8_t *, int32_t);
void __real_cac_edge_filter2(const uint8_t *, int32_t, int32_t, int32_t, int32_t, int8_t *);
int32_t __real_cac_correction_cbcr(int32_t, cac_param_t *, cac_pixel_pos_t *, cac_threshold_t *);
int32_t __real_cac_correction_crcb(int32_t, cac_param_t *, cac_pixel_pos_t *, cac_threshold_t *);
void __real_cac_correction_row(const cac::CorrectionRow *);
}

namespace seam {
namespace {

// The seam's own state is guarded by a mutex that is not one of the library's,
// so the lock wrapper passes it straight through.
std::mutex g_lock;
struct Armed {
    Fault fault;
    // Matching calls so far, counted separately for each fault.
    int seen;
};
std::vector<Armed> g_faults;
std::atomic<int> g_fired{0};
Who g_delay_who = Who::Main;
pthread_mutex_t *g_delay_mutex = nullptr;
int g_delay_ms = 0;

std::vector<WorkerLog> g_logs;     // by worker index
std::set<void *> g_allocs;         // live worker allocations
// Threads created and not yet joined, so one that has returned but was not joined still counts.
std::atomic<int> g_live{0};

thread_local int tl_worker = -1;   // index of the worker this thread is, or -1

Who who_am_i() { return tl_worker >= 0 ? Who::Worker : Who::Main; }

// Counts this call against every fault that matches it and tells whether it must fail. The loop
// does not stop at the first hit, so the other faults keep their counts right. Counting under the
// lock gives simultaneous calls distinct numbers.
bool should_fail(Site site, pthread_mutex_t *m, size_t size) {
    const Who who = who_am_i();
    std::lock_guard<std::mutex> guard(g_lock);
    bool fail = false;
    for (Armed &a : g_faults) {
        const Fault &f = a.fault;
        if (f.site != site || f.who != who) continue;
        // Create and Malloc involve no mutex; for the other sites only calls on the fault's own
        // mutex count.
        if (site != Site::Create && site != Site::Malloc && f.mutex != m) continue;
        if (site == Site::Malloc && f.size != 0 && f.size != size) continue;
        const int n = ++a.seen;
        // Calls nth to nth + times - 1 fail: with nth 2 and times 3, calls 2, 3 and 4 do. A
        // negative times fails every call from nth on.
        if (n >= f.nth && (f.times < 0 || n < f.nth + f.times)) fail = true;
    }
    if (fail) ++g_fired;
    return fail;
}

// Compared by address, so the reference frame's own mutexes do not match.
bool is_library_mutex(pthread_mutex_t *m) { return m == &main_mutex || m == &sync_mutex; }

// Runs fn on the calling worker's log and ignores other threads. The lock is needed even for a
// worker's own entry, because creating another worker can reallocate the vector.
template <typename F>
void record(F &&fn) {
    if (tl_worker < 0) return;
    std::lock_guard<std::mutex> guard(g_lock);
    fn(g_logs[size_t(tl_worker)]);
}

struct Start {
    void *(*fn)(void *);
    void *arg;
    int index;
};

void *trampoline(void *p) {
    Start s = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    // Must precede the thread's function, or its first calls would count as the main thread's.
    tl_worker = s.index;
    return s.fn(s.arg);
}

}  // namespace

void arm(const Fault &f) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_faults.push_back(Armed{f, 0});
}

void disarm() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_faults.clear();
    g_fired = 0;
    g_delay_mutex = nullptr;
    g_delay_ms = 0;
}

bool fired() { return g_fired.load() > 0; }

void delay_lock(Who who, pthread_mutex_t *m, int ms) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_delay_who = who;
    g_delay_mutex = m;
    g_delay_ms = ms;
}

// No worker may be running: its index would point past the end of the cleared logs.
void reset() {
    disarm();
    std::lock_guard<std::mutex> guard(g_lock);
    g_logs.clear();
}

std::vector<WorkerLog> worker_logs() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_logs;
}

int live_threads() { return g_live.load(); }

size_t live_allocations() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_allocs.size();
}

}  // namespace seam

using namespace seam;

extern "C" {

int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
    if (should_fail(Site::Create, nullptr, 0)) return EAGAIN;
    int index;
    {
        // The entry exists before the thread does, so the worker's first record finds it.
        std::lock_guard<std::mutex> guard(g_lock);
        index = int(g_logs.size());
        g_logs.emplace_back();
    }
    // On the heap, since this call may return before the thread reads it. The trampoline frees it;
    // if creation fails, this function does.
    auto *start = new Start{fn, arg, index};
    const int rc = __real_pthread_create(t, attr, trampoline, start);
    if (rc != 0) {
        delete start;
        return rc;
    }
    ++g_live;
    return 0;
}

int __wrap_pthread_join(pthread_t t, void **result) {
    const int rc = __real_pthread_join(t, result);
    if (rc == 0) --g_live;
    return rc;
}

int __wrap_pthread_mutex_lock(pthread_mutex_t *m) {
    if (!is_library_mutex(m)) return __real_pthread_mutex_lock(m);
    int delay = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_delay_mutex == m && g_delay_who == who_am_i()) delay = g_delay_ms;
    }
    // Slept without the seam's lock, so other threads' wrapped calls go on meanwhile.
    if (delay > 0) usleep(useconds_t(delay) * 1000);
    if (should_fail(Site::Lock, m, 0)) return EINVAL;
    return __real_pthread_mutex_lock(m);
}

// A failed unlock still releases the mutex (as a real failure leaves it not
// held by the caller), so that only the error path is exercised.
int __wrap_pthread_mutex_unlock(pthread_mutex_t *m) {
    const int rc = __real_pthread_mutex_unlock(m);
    if (is_library_mutex(m) && should_fail(Site::Unlock, m, 0)) return EPERM;
    return rc;
}

// A failed wait returns at once with the mutex still held.
int __wrap_pthread_cond_wait(pthread_cond_t *c, pthread_mutex_t *m) {
    if (is_library_mutex(m) && should_fail(Site::Wait, m, 0)) return EINVAL;
    return __real_pthread_cond_wait(c, m);
}

void *__wrap_malloc(size_t n) {
    if (tl_worker < 0) return __real_malloc(n);
    if (should_fail(Site::Malloc, nullptr, n)) return nullptr;
    void *p = __real_malloc(n);
    std::lock_guard<std::mutex> guard(g_lock);
    g_logs[size_t(tl_worker)].mallocs.push_back(n);
    if (p != nullptr) g_allocs.insert(p);
    return p;
}

void __wrap_free(void *p) {
    if (p != nullptr) {
        std::lock_guard<std::mutex> guard(g_lock);
        // Erased before the real free: afterwards another worker could be given the same address,
        // and this would drop its new entry.
        g_allocs.erase(p);
    }
    __real_free(p);
}

void __wrap_cac_421_average(const uint8_t *src, int32_t w, int32_t h, int32_t stride, uint8_t *dst,
                            int32_t dstStride) {
    record([&](WorkerLog &l) { l.averages.push_back(AverageCall{src, w, h, stride, dstStride}); });
    __real_cac_421_average(src, w, h, stride, dst, dstStride);
}

void __wrap_cac_edge_filter2(const uint8_t *src, int32_t w, int32_t h, int32_t stride, int32_t th,
                             int8_t *dst) {
    record([&](WorkerLog &l) { l.edges.push_back(EdgeCall{w, h, stride, th}); });
    __real_cac_edge_filter2(src, w, h, stride, th, dst);
}

int32_t __wrap_cac_correction_cbcr(int32_t code, cac_param_t *p, cac_pixel_pos_t *pos,
                                   cac_threshold_t *t) {
    record([&](WorkerLog &l) {
        // Copied by value, because a caller may reuse one position object for successive pixels.
        l.fixes.push_back(FixCall{p->blockId, code, pos->x, pos->y, pos->avgOffset, pos->avgStride});
    });
    return __real_cac_correction_cbcr(code, p, pos, t);
}

int32_t __wrap_cac_correction_crcb(int32_t code, cac_param_t *p, cac_pixel_pos_t *pos,
                                   cac_threshold_t *t) {
    record([&](WorkerLog &l) {
        l.fixes.push_back(FixCall{p->blockId, code, pos->x, pos->y, pos->avgOffset, pos->avgStride});
    });
    return __real_cac_correction_crcb(code, p, pos, t);
}

// A row of positions, recorded as the per-pixel calls it stands for.
void __wrap_cac_correction_row(const cac::CorrectionRow *r) {
    const cac_param_t &p = *r->p;
    // Adding the strip's origin turns the row's base into the per-pixel form of the offset: base
    // -7 with origin 10 logs 3.
    const int32_t avgOffset = int32_t(r->base + ptrdiff_t(cac::strip_origin(p.imageWidth, p.numThreads, p.blockId)));
    record([&](WorkerLog &l) {
        for (int32_t i = 0; i < r->n; ++i)
            l.fixes.push_back(FixCall{p.blockId, r->codes[i], r->xs[i], r->y, avgOffset, r->avgStride});
    });
    __real_cac_correction_row(r);
}

}  // extern "C"
