// A context when memory or threads run out: creating it fails cleanly without
// memory, and threads that cannot be started leave their rows to the others.
// This binary wraps malloc and pthread_create to make them fail on demand.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "cac_lateral.h"
#include "cac_residual.h"
#include "cac_workers.h"
#include "lateral/aberrated.h"
#include "support/log_capture.h"

extern "C" {
void *__real_malloc(size_t);
int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

namespace {
std::atomic<bool> g_fail_malloc{false};  // the next malloc fails, once
std::atomic<int> g_fail_create{0};       // the n-th pthread_create from now fails
std::atomic<bool> g_fail_every_create{false};
}  // namespace

void *__wrap_malloc(size_t n) {
    if (g_fail_malloc.exchange(false)) return nullptr;
    return __real_malloc(n);
}

int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
    if (g_fail_every_create.load()) return EAGAIN;
    if (g_fail_create.load() > 0 && g_fail_create.fetch_sub(1) == 1) return EAGAIN;
    return __real_pthread_create(t, a, fn, arg);
}
}

namespace workers_test {
namespace {

using lateral_test::Nv;

const cac_lateral_model_t kModel = lateral_test::model(0.006, -0.005, 0.002, 0);

// Both stages on a frame: realigned, then the residual stage.
int both(Nv &f, uint32_t threads, cac_workers_t *w) {
    cac_lateral_request_t lr = lateral_test::request(f, &kModel, threads);
    cac_residual_request_t rr{};
    rr.size = sizeof rr;
    rr.frame = f.frame();
    rr.numThreads = threads;
    cac_residual_options_default(&rr.options);
    if ((w ? cac_lateral_apply_on(w, &lr) : cac_lateral_apply(&lr)) != 0) return 1;
    return w ? cac_residual_apply_on(w, &rr) : cac_residual_apply(&rr);
}

TEST(WorkersFailure, CreateWithoutMemory) {
    cac_test::LogCapture log;
    cac_workers_t *w = reinterpret_cast<cac_workers_t *>(1);
    g_fail_malloc = true;
    EXPECT_EQ(cac_workers_create(4, &w), 1);
    g_fail_malloc = false;
    EXPECT_EQ(w, nullptr);
    const std::vector<std::string> lines = log.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("cac_workers_create: allocation of ", 0), 0u) << lines[0];
}

TEST(WorkersFailure, ThreadsThatCannotStartLeaveTheirRowsToTheOthers) {
    const Nv input = lateral_test::aberrated_chart(96, 256, &kModel);
    Nv want = input;
    ASSERT_EQ(both(want, 1, nullptr), 0);
    ASSERT_NE(want.c, input.c);
    // 0: every thread fails to start, the calling thread does all the work.
    for (int failing = 0; failing <= 3; ++failing) {
        cac_test::LogCapture log;
        g_fail_every_create = failing == 0;
        g_fail_create = failing;
        cac_workers_t *w = nullptr;
        ASSERT_EQ(cac_workers_create(4, &w), 0) << failing;
        g_fail_every_create = false;
        g_fail_create = 0;
        const std::vector<cac_test::LogEntry> e = log.entries();
        ASSERT_EQ(e.size(), failing == 0 ? 3u : 1u);
        for (size_t i = 0; i < e.size(); ++i) {
            EXPECT_EQ(e[i].prio, 5);
            EXPECT_EQ(e[i].text, "cac_workers_create: thread " + std::to_string(failing ? failing : int(i) + 1) +
                                     " could not be started, the other threads take its rows.\n");
        }
        for (uint32_t t : {1u, 4u, 8u}) {
            Nv f = input;
            EXPECT_EQ(both(f, t, w), 0);
            EXPECT_TRUE(f.y == want.y && f.c == want.c) << "failing " << failing << " threads " << t;
        }
        EXPECT_EQ(cac_workers_destroy(w), 0);
    }
}

// The residual stage's scratch on a context: the call fails cleanly and the
// context serves the next one.
TEST(WorkersFailure, ScratchAllocationFailsOnAContext) {
    cac_workers_t *w = nullptr;
    ASSERT_EQ(cac_workers_create(4, &w), 0);
    Nv f = lateral_test::aberrated_chart(96, 64, &kModel);
    const Nv before = f;
    for (int stage = 0; stage < 2; ++stage) {
        cac_test::LogCapture log;
        cac_lateral_request_t lr = lateral_test::request(f, &kModel, 4);
        cac_residual_request_t rr{};
        rr.size = sizeof rr;
        rr.frame = f.frame();
        rr.numThreads = 4;
        cac_residual_options_default(&rr.options);
        g_fail_malloc = true;
        EXPECT_EQ(stage ? cac_residual_apply_on(w, &rr) : cac_lateral_apply_on(w, &lr), 1);
        g_fail_malloc = false;
        const std::vector<std::string> lines = log.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(stage ? "cac_residual_apply: scratch allocation of " : "cac_lateral_apply: scratch allocation of ", 0), 0u) << lines[0];
        EXPECT_TRUE(f.y == before.y && f.c == before.c);
    }
    Nv want = before;
    ASSERT_EQ(both(want, 4, nullptr), 0);
    EXPECT_EQ(both(f, 4, w), 0);
    EXPECT_TRUE(f.y == want.y && f.c == want.c);
    EXPECT_EQ(cac_workers_destroy(w), 0);
}

}  // namespace
}  // namespace workers_test
