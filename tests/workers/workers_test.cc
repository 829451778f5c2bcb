// A context of threads kept between calls gives the bytes of per-call threads,
// for both stages, every request and context thread count, both chroma orders
// and odd sizes and strides; refuses what it cannot take; serves calls from
// several threads at once; and runs its threads as batch work.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cac_lateral.h"
#include "cac_residual.h"
#include "cac_workers.h"
#include "lateral/aberrated.h"
#include "support/log_capture.h"
#include "workers/workers.h"

namespace workers_test {
namespace {

using lateral_test::Nv;

struct Destroy {
    void operator()(cac_workers_t *w) const { EXPECT_EQ(cac_workers_destroy(w), 0); }
};
using Workers = std::unique_ptr<cac_workers_t, Destroy>;

Workers make(uint32_t threads) {
    cac_workers_t *w = nullptr;
    EXPECT_EQ(cac_workers_create(threads, &w), 0) << threads;
    EXPECT_NE(w, nullptr);
    return Workers(w);
}

const cac_lateral_model_t kLinear = lateral_test::model(0.006, -0.005);
const cac_lateral_model_t kFull = lateral_test::model(0.003, -0.002, 0.004, -0.005, -0.05, 0.1);

// One stage's call on a frame, with or without a context.
struct Stage {
    const char *name;
    int (*apply)(Nv &f, uint32_t threads, cac_workers_t *w);
};

int lateral_linear(Nv &f, uint32_t threads, cac_workers_t *w) {
    cac_lateral_request_t r = lateral_test::request(f, &kLinear, threads);
    return w ? cac_lateral_apply_on(w, &r) : cac_lateral_apply(&r);
}
int lateral_detail(Nv &f, uint32_t threads, cac_workers_t *w) {
    cac_lateral_request_t r = lateral_test::request(f, &kFull, threads);
    r.lumaDetail = 1;
    r.colorMatrix = CAC_LATERAL_BT709_LIMITED;
    return w ? cac_lateral_apply_on(w, &r) : cac_lateral_apply(&r);
}
int residual(Nv &f, uint32_t threads, cac_workers_t *w) {
    cac_residual_request_t r{};
    r.size = sizeof r;
    r.frame = f.frame();
    r.numThreads = threads;
    r.colorMatrix = CAC_LATERAL_BT601_FULL;
    cac_residual_options_default(&r.options);
    return w ? cac_residual_apply_on(w, &r) : cac_residual_apply(&r);
}
const Stage kStages[] = {{"lateral", lateral_linear}, {"lateral detail", lateral_detail}, {"residual", residual}};

Nv chart(uint32_t w, uint32_t h, uint32_t order, uint32_t ys = 0, uint32_t cs = 0) {
    const cac_lateral_model_t lens = lateral_test::model(0.005, -0.004);
    return lateral_test::aberrated_chart(w, h, &lens, order, ys, cs);
}

TEST(Workers, SameBytesAsPerCallThreadsForEveryCount) {
    struct Size {
        uint32_t w, h, ys, cs;
    };
    const Size sizes[] = {{3, 3, 0, 0}, {5, 7, 9, 8}, {47, 33, 64, 50}, {201, 151, 208, 204}, {40, 420, 0, 0}};
    // One context per thread count, reused by every call below it.
    std::vector<Workers> pools;
    for (uint32_t p = 1; p <= 8; ++p) pools.push_back(make(p));
    for (const Stage &stage : kStages)
        for (const Size &s : sizes)
            for (uint32_t order : {0u, 1u}) {
                const Nv input = chart(s.w, s.h, order, s.ys, s.cs);
                Nv want = input;
                ASSERT_EQ(stage.apply(want, 1, nullptr), 0);
                ASSERT_FALSE(s.w > 200 && want.c == input.c) << stage.name << ": nothing changed";
                for (uint32_t t = 1; t <= 8; ++t) {
                    Nv plain = input;
                    ASSERT_EQ(stage.apply(plain, t, nullptr), 0);
                    ASSERT_TRUE(plain.y == want.y && plain.c == want.c) << stage.name << " threads " << t;
                    for (uint32_t p = 1; p <= 8; ++p) {
                        Nv f = input;
                        ASSERT_EQ(stage.apply(f, t, pools[p - 1].get()), 0);
                        ASSERT_TRUE(f.y == want.y && f.c == want.c)
                            << stage.name << " size " << s.w << "x" << s.h << " order " << order << " threads "
                            << t << " context of " << p;
                    }
                }
            }
}

// Each chunk of a call runs exactly once, on a thread index below the call's
// thread count, whatever the context's size, over calls that follow one
// another as a frame's stages do (the context's threads still about from the
// last call), and over calls of every size from none to more chunks than
// threads.
TEST(Workers, EveryChunkRunsOnceOnTheThreadsAsked) {
    struct Tally {
        std::atomic<int32_t> runs[300];
        std::atomic<int32_t> badThread{0};
        int32_t threads = 0;
    };
    for (uint32_t size : {1u, 3u, 8u}) {
        Workers pool = make(size);
        for (int32_t threads = 1; threads <= 8; ++threads)
            for (int32_t chunks : {0, 1, 2, 7, 300}) {
                Tally tally;
                for (std::atomic<int32_t> &r : tally.runs) r = 0;
                tally.threads = threads;
                for (int call = 0; call < 3; ++call)
                    cac::workers::run(
                        pool.get(), threads, chunks,
                        [](void *arg, int32_t thread, int32_t chunk) {
                            Tally &t = *static_cast<Tally *>(arg);
                            if (thread < 0 || thread >= t.threads) ++t.badThread;
                            ++t.runs[chunk];
                        },
                        &tally);
                for (int32_t c = 0; c < 300; ++c)
                    ASSERT_EQ(tally.runs[c].load(), c < chunks ? 3 : 0)
                        << "context of " << size << ", " << threads << " threads, " << chunks << " chunks, chunk " << c;
                EXPECT_EQ(tally.badThread.load(), 0) << size << " " << threads << " " << chunks;
            }
    }
}

TEST(Workers, RefusesWhatItCannotTake) {
    cac_test::LogCapture log;
    cac_workers_t *w = reinterpret_cast<cac_workers_t *>(1);
    for (uint32_t bad : {0u, 9u, 0xFFFFFFFFu}) {
        EXPECT_EQ(cac_workers_create(bad, &w), 1);
        EXPECT_EQ(w, nullptr);
        w = reinterpret_cast<cac_workers_t *>(1);
    }
    EXPECT_EQ(cac_workers_create(4, nullptr), 1);
    EXPECT_EQ(cac_workers_destroy(nullptr), 0);
    const std::vector<std::string> refused = {
        "cac_workers_create: numThreads is 0, but only 1 to 8 are supported.\n",
        "cac_workers_create: numThreads is 9, but only 1 to 8 are supported.\n",
        "cac_workers_create: numThreads is 4294967295, but only 1 to 8 are supported.\n",
        "cac_workers_create: workers pointer error.\n"};
    EXPECT_EQ(log.texts(), refused);

    // A refused request on a context is refused as without one, and the context
    // serves the next call.
    Workers pool = make(4);
    Nv f = chart(64, 48, 0);
    const Nv before = f;
    log.clear();
    cac_lateral_request_t lr = lateral_test::request(f, &kLinear, 9);
    EXPECT_EQ(cac_lateral_apply_on(pool.get(), &lr), 1);
    EXPECT_EQ(cac_lateral_apply_on(pool.get(), nullptr), 1);
    cac_residual_request_t rr{};
    rr.size = sizeof rr - 1;
    EXPECT_EQ(cac_residual_apply_on(pool.get(), &rr), 1);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "cac_lateral_apply: numThreads is 9, but only 1 to 8 are supported.\n",
                               "cac_lateral_apply: request pointer error.\n",
                               "cac_residual_apply: request size " + std::to_string(sizeof rr - 1) +
                                   " is not supported.\n"}));
    EXPECT_TRUE(f.y == before.y && f.c == before.c);
    Nv want = before;
    ASSERT_EQ(lateral_linear(want, 4, nullptr), 0);
    ASSERT_EQ(lateral_linear(f, 4, pool.get()), 0);
    EXPECT_TRUE(f.y == want.y && f.c == want.c);
}

// Calls from several threads on one context take turns and each gets its own
// frame's bytes (run under host-tsan for the races).
TEST(Workers, ServesCallsFromSeveralThreads) {
    Workers pool = make(4);
    const uint32_t kCallers = 4;
    std::vector<Nv> inputs, want;
    for (uint32_t c = 0; c < kCallers; ++c) {
        inputs.push_back(chart(96 + 2 * c, 64 + c, c & 1));
        want.push_back(inputs.back());
        ASSERT_EQ(lateral_linear(want.back(), 4, nullptr), 0);
        ASSERT_EQ(residual(want.back(), 4, nullptr), 0);
    }
    std::vector<int> wrong(kCallers, 0);
    std::vector<std::thread> callers;
    for (uint32_t c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                Nv f = inputs[c];
                if (lateral_linear(f, 1 + (i + c) % 8, pool.get()) != 0 || residual(f, 1 + i % 8, pool.get()) != 0 ||
                    f.y != want[c].y || f.c != want[c].c)
                    ++wrong[c];
            }
        });
    for (std::thread &t : callers) t.join();
    for (uint32_t c = 0; c < kCallers; ++c) EXPECT_EQ(wrong[c], 0) << "caller " << c;
}

#ifdef SCHED_BATCH
// The threads of this process at the batch policy.
int batch_threads() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' && sched_getscheduler(pid_t(std::atoi(e->d_name))) == SCHED_BATCH) ++n;
    closedir(d);
    return n;
}

// Waking a context's thread must not preempt the caller: its threads are
// batch work (they set it as they start, so the test gives them a moment, and
// gives the ended ones a moment to leave /proc).
TEST(Workers, ThreadsRunAsBatchWork) {
    if (sched_getscheduler(0) != SCHED_OTHER) GTEST_SKIP() << "the test runs at another policy";
    const int before = batch_threads();
    if (before < 0) GTEST_SKIP() << "no /proc/self/task";
    Workers pool = make(4);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (batch_threads() < before + 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(batch_threads(), before + 3);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "the calling thread keeps its policy";
    pool.reset();
    // A joined thread can stay listed in /proc for a moment after it ends.
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (batch_threads() > before && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(batch_threads(), before);
}
#endif

}  // namespace
}  // namespace workers_test
