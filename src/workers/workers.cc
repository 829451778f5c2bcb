// Threads kept between calls. A call publishes its chunks in one word, the
// ticket: the call's number, its thread count, its chunk count and the next
// chunk to take. Every thread, the calling one included, takes chunks by
// advancing the ticket while it still names the same call, so a chunk is run
// by exactly one thread, and a thread that wakes after the last chunk was
// taken finds nothing to do and never touches the call's data. The call
// returns when the count of chunks done reaches its chunk count: it waits for
// chunks in progress only, never for a thread that has not started.
//
// A thread that has run chunks keeps looking at the ticket for a while
// (kLinger) before it sleeps on the condition variable, so that the next call
// (the next stage of the frame) finds it awake.
#include "workers/workers.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "common/guard.h"
#include "common/log.h"

namespace {

// The ticket's fields: bits 0-15 the next chunk, 16-31 the chunk count, 32-35
// the thread count less one, 36-63 the call's number.
constexpr uint64_t kChunkMask = 0xFFFF;
constexpr int kCountShift = 16, kThreadsShift = 32, kCallShift = 36;

inline int32_t next_of(uint64_t t) { return int32_t(t & kChunkMask); }
inline int32_t chunks_of(uint64_t t) { return int32_t((t >> kCountShift) & kChunkMask); }
inline int32_t threads_of(uint64_t t) { return int32_t((t >> kThreadsShift) & 0xF) + 1; }
inline uint64_t call_of(uint64_t t) { return t >> kCallShift; }

}  // namespace

struct cac_workers_t {
    pthread_mutex_t call;  // held for a whole call: calls take turns
    pthread_mutex_t mu;    // guards the fields marked so, and the ticket's changes of call
    pthread_cond_t wake;   // a call was published, or quit (mu)
    pthread_cond_t idle;   // the last chunk of a call returned (mu)
    int32_t count = 0;     // threads started
    pthread_t threads[7];
    struct Slot {
        cac_workers_t *pool;
        int32_t index;
    } slots[7];
    std::atomic<uint64_t> ticket{0};
    std::atomic<int32_t> done{0};  // chunks of the current call that have returned
    // Of the current call, written before its ticket is published.
    void (*body)(void *, int32_t, int32_t) = nullptr;
    void *arg = nullptr;
    int32_t sleeping = 0;  // threads waiting on wake (mu)
    bool waiting = false;  // the calling thread waits on idle (mu)
    std::atomic<bool> quit{false};
};

namespace cac::workers {
namespace {

constexpr const char *kCreate = "cac_workers_create";

// Takes chunks of the call that ticket t names while any is left, as thread
// `index`; false if t's call does not want this thread.
bool take(cac_workers_t &w, uint64_t t, int32_t index) {
    if (index >= threads_of(t)) return false;
    const uint64_t call = call_of(t);
    for (;;) {
        if (call_of(t) != call || next_of(t) >= chunks_of(t)) return true;
        if (!w.ticket.compare_exchange_weak(t, t + 1, std::memory_order_acquire, std::memory_order_acquire))
            continue;
        // Taken: the call cannot return before this chunk does, so its body and
        // arg stay as they were published.
        w.body(w.arg, index, next_of(t));
        const int32_t chunks = chunks_of(t);
        if (w.done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
            pthread_mutex_lock(&w.mu);
            if (w.waiting) pthread_cond_signal(&w.idle);
            pthread_mutex_unlock(&w.mu);
        }
        t = w.ticket.load(std::memory_order_acquire);
    }
}

void *thread_main(void *p) {
    const cac_workers_t::Slot &slot = *static_cast<const cac_workers_t::Slot *>(p);
    cac_workers_t &w = *slot.pool;
    // As batch work, the thread does not preempt the running thread where it
    // wakes: on a busy processor that is mostly the calling thread that woke
    // it, which would then wait for a processor itself, with the call's
    // work left to the thread that took its place. On an idle processor it
    // runs at once as before. A thread at a real-time policy keeps it.
#ifdef SCHED_BATCH
    {
        int policy = 0;
        sched_param param{};
        if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_OTHER)
            pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    }
#endif
    uint64_t seen = call_of(w.ticket.load(std::memory_order_acquire));
    bool linger = false;
    for (;;) {
        const uint64_t t = w.ticket.load(std::memory_order_acquire);
        if (call_of(t) != seen) {
            seen = call_of(t);
            linger = take(w, t, slot.index) || linger;
            continue;
        }
        if (w.quit.load(std::memory_order_acquire)) break;
        if (linger) {
            linger = false;
            spin_until(
                [&] {
                    return call_of(w.ticket.load(std::memory_order_relaxed)) != seen ||
                           w.quit.load(std::memory_order_relaxed);
                },
                kLinger);
            continue;
        }
        pthread_mutex_lock(&w.mu);
        ++w.sleeping;
        while (!w.quit.load(std::memory_order_relaxed) &&
               call_of(w.ticket.load(std::memory_order_relaxed)) == seen)
            pthread_cond_wait(&w.wake, &w.mu);
        --w.sleeping;
        pthread_mutex_unlock(&w.mu);
    }
    return nullptr;
}

// Stops and joins the started threads, then frees the context.
void dispose(cac_workers_t *w) {
    pthread_mutex_lock(&w->mu);
    w->quit.store(true, std::memory_order_release);
    pthread_cond_broadcast(&w->wake);
    pthread_mutex_unlock(&w->mu);
    for (int32_t t = 0; t < w->count; ++t) pthread_join(w->threads[t], nullptr);
    pthread_cond_destroy(&w->idle);
    pthread_cond_destroy(&w->wake);
    pthread_mutex_destroy(&w->mu);
    pthread_mutex_destroy(&w->call);
    w->~cac_workers_t();
    std::free(w);
}

int create(uint32_t numThreads, cac_workers_t **out) {
    if (out == nullptr) {
        LOGE("%s: workers pointer error.\n", kCreate);
        return 1;
    }
    *out = nullptr;
    if (numThreads - 1u > 7u) {
        LOGE("%s: numThreads is %u, but only 1 to 8 are supported.\n", kCreate, unsigned(numThreads));
        return 1;
    }
    void *mem = std::malloc(sizeof(cac_workers_t));
    if (mem == nullptr) {
        LOGE("%s: allocation of %zu bytes failed.\n", kCreate, sizeof(cac_workers_t));
        return 1;
    }
    cac_workers_t *w = new (mem) cac_workers_t;
    if (pthread_mutex_init(&w->call, nullptr) != 0 || pthread_mutex_init(&w->mu, nullptr) != 0 ||
        pthread_cond_init(&w->wake, nullptr) != 0 || pthread_cond_init(&w->idle, nullptr) != 0) {
        // Static initialisers cannot fail; a failed init here leaves nothing to destroy.
        LOGE("%s: synchronisation objects could not be created.\n", kCreate);
        w->~cac_workers_t();
        std::free(mem);
        return 1;
    }
    for (int32_t t = 1; t < int32_t(numThreads); ++t) {
        cac_workers_t::Slot &slot = w->slots[w->count];
        slot = {w, w->count + 1};
        if (pthread_create(&w->threads[w->count], nullptr, thread_main, &slot) == 0)
            ++w->count;
        else
            LOGW("%s: thread %d could not be started, the other threads take its rows.\n", kCreate,
                 int(t));
    }
    *out = w;
    return 0;
}

}  // namespace

void run(cac_workers_t *w, int32_t n, int32_t chunks, void (*body)(void *, int32_t, int32_t), void *arg) {
    if (chunks <= 0) return;
    pthread_mutex_lock(&w->call);
    struct Unlock {
        cac_workers_t *w;
        ~Unlock() { pthread_mutex_unlock(&w->call); }
    } unlock{w};
    const int32_t threads = n - 1 < w->count ? n : w->count + 1;
    if (threads <= 1) {
        for (int32_t c = 0; c < chunks; ++c) body(arg, 0, c);
        return;
    }
    w->body = body;
    w->arg = arg;
    w->done.store(0, std::memory_order_relaxed);
    const uint64_t call = call_of(w->ticket.load(std::memory_order_relaxed)) + 1;
    const uint64_t t = (call << kCallShift) | (uint64_t(threads - 1) << kThreadsShift) |
                       (uint64_t(chunks) << kCountShift);
    pthread_mutex_lock(&w->mu);
    w->ticket.store(t, std::memory_order_release);
    const bool sleepers = w->sleeping > 0;
    pthread_mutex_unlock(&w->mu);
    // Woken after mu is released, so that no woken thread waits for it; the
    // threads still lingering from the last call see the ticket by themselves.
    if (sleepers) pthread_cond_broadcast(&w->wake);
    take(*w, t, 0);
    // A chunk still running on another thread is usually nearly done: spin
    // for it first, then sleep until the last one signals.
    if (spin_until([&] { return w->done.load(std::memory_order_acquire) >= chunks; })) return;
    pthread_mutex_lock(&w->mu);
    w->waiting = true;
    while (w->done.load(std::memory_order_acquire) < chunks) pthread_cond_wait(&w->idle, &w->mu);
    w->waiting = false;
    pthread_mutex_unlock(&w->mu);
}

}  // namespace cac::workers

extern "C" {

CAC_API int cac_workers_create(uint32_t numThreads, cac_workers_t **workers) {
    return cac::guarded(cac::workers::kCreate, [&] { return cac::workers::create(numThreads, workers); });
}

CAC_API int cac_workers_destroy(cac_workers_t *workers) {
    if (workers != nullptr) cac::workers::dispose(workers);
    return 0;
}

}  // extern "C"
