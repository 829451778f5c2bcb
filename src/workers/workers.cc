// Threads kept between calls: each sleeps on the context's condition variable
// until a call opens a round, takes part if its index is wanted and the round
// is still open when it wakes, and goes back to sleep.
//
// A round is open from its start until the calling thread's own share
// returns. Only threads that joined while it was open are waited for, so a
// thread that the processor runs late costs the call nothing: the calling
// thread and the others have taken its share of the work by then.
#include "workers/workers.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "common/guard.h"
#include "common/log.h"

struct cac_workers_t {
    pthread_mutex_t call;  // held for a whole call: calls take turns
    pthread_mutex_t mu;    // guards everything below
    pthread_cond_t wake;   // a round opened, or quit
    pthread_cond_t idle;   // the last thread of a closed round returned
    int32_t count = 0;     // threads started
    pthread_t threads[7];
    struct Slot {
        cac_workers_t *pool;
        int32_t index;
    } slots[7];
    uint64_t round = 0;
    bool open = false;
    int32_t wanted = 0;   // indices 1..wanted take part in this round
    std::atomic<int32_t> running{0};  // threads inside body (changed under mu)
    void (*body)(void *, int32_t) = nullptr;
    void *arg = nullptr;
    bool quit = false;
};

namespace cac::workers {
namespace {

constexpr const char *kCreate = "cac_workers_create";

void *thread_main(void *p) {
    const cac_workers_t::Slot &slot = *static_cast<const cac_workers_t::Slot *>(p);
    cac_workers_t &w = *slot.pool;
    // As batch work, the thread does not preempt the running thread where it
    // wakes: on a busy processor that is mostly the calling thread that woke
    // it, which would then wait for a processor itself, with the round's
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
    pthread_mutex_lock(&w.mu);
    uint64_t seen = w.round;
    for (;;) {
        while (!w.quit && w.round == seen) pthread_cond_wait(&w.wake, &w.mu);
        if (w.quit) break;
        seen = w.round;
        if (!w.open || slot.index > w.wanted) continue;
        void (*body)(void *, int32_t) = w.body;
        void *arg = w.arg;
        w.running.fetch_add(1, std::memory_order_relaxed);
        pthread_mutex_unlock(&w.mu);
        body(arg, slot.index);
        pthread_mutex_lock(&w.mu);
        if (w.running.fetch_sub(1, std::memory_order_release) == 1 && !w.open) pthread_cond_signal(&w.idle);
    }
    pthread_mutex_unlock(&w.mu);
    return nullptr;
}

// Stops and joins the started threads, then frees the context.
void dispose(cac_workers_t *w) {
    pthread_mutex_lock(&w->mu);
    w->quit = true;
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

void run(cac_workers_t *w, int32_t n, void (*body)(void *, int32_t), void *arg) {
    pthread_mutex_lock(&w->call);
    pthread_mutex_lock(&w->mu);
    w->body = body;
    w->arg = arg;
    w->wanted = n - 1 < w->count ? n - 1 : w->count;
    w->open = w->wanted > 0;
    if (w->open) ++w->round;
    pthread_mutex_unlock(&w->mu);
    // Woken after mu is released, so that no woken thread waits for it.
    if (w->open) pthread_cond_broadcast(&w->wake);
    // Closes the round and waits for the threads inside it, however body(arg, 0) leaves.
    struct Close {
        cac_workers_t *w;
        ~Close() {
            pthread_mutex_lock(&w->mu);
            w->open = false;
            pthread_mutex_unlock(&w->mu);
            // The threads still inside are usually a few rows from the end:
            // spin for them first, then sleep until the last one signals.
            if (!spin_until([&] { return w->running.load(std::memory_order_acquire) == 0; })) {
                pthread_mutex_lock(&w->mu);
                while (w->running.load(std::memory_order_relaxed) > 0) pthread_cond_wait(&w->idle, &w->mu);
                pthread_mutex_unlock(&w->mu);
            }
            pthread_mutex_unlock(&w->call);
        }
    } close{w};
    body(arg, 0);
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
