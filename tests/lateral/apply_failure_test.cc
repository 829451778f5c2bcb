// The realignment's entry points when memory runs out: whatever allocation
// fails (the estimate's, the realignment's scratch), the call returns 1 with
// the reason logged and writes nothing it was given; and a realignment whose
// threads cannot all be started. This binary wraps malloc and pthread_create
// to make them fail on demand, and routes operator new through that malloc,
// as a C host's allocator is the C++ runtime's too.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "aberrated.h"
#include "support/log_capture.h"

extern "C" {
void *__real_malloc(size_t);
int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

namespace {
std::atomic<bool> g_fail_malloc{false};  // the next malloc fails, once
std::atomic<long> g_countdown{0};        // >0: the n-th malloc from now fails
std::atomic<bool> g_and_after{false};    // ... and every one after it
std::atomic<long> g_failed{0};           // mallocs failed since arm()
std::atomic<int> g_fail_create{0};       // the n-th pthread_create from now fails
}  // namespace

void *__wrap_malloc(size_t n) {
    if (g_fail_malloc.exchange(false)) return nullptr;
    if (g_countdown.load() > 0 || g_and_after.load()) {
        const long left = g_countdown.fetch_sub(1) - 1;
        if (left == 0 || (left < 0 && g_and_after.load())) {
            g_failed.fetch_add(1);
            return nullptr;
        }
    }
    return __real_malloc(n);
}

int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
    if (g_fail_create.load() > 0 && g_fail_create.fetch_sub(1) == 1) return EAGAIN;
    return __real_pthread_create(t, a, fn, arg);
}
}

// Every allocation of the C++ runtime goes through malloc, and so fails with it.
void *operator new(size_t n) {
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace lateral_test {
namespace {

// Fails the nth malloc from now, and with `after` every one after it too.
void arm(long nth, bool after = false) {
    g_failed = 0;
    g_and_after = after;
    g_countdown = nth;
}
long disarm() {
    g_countdown = 0;
    g_and_after = false;
    return g_failed.load();
}

const cac_lateral_model_t kModel = model(0.006, -0.005, 0.002, 0);

cac_lateral_estimate_t blank_estimate() {
    cac_lateral_estimate_t e;
    std::memset(&e, 0xab, sizeof e);
    e.size = sizeof e;
    return e;
}

bool same(const cac_lateral_estimate_t &a, const cac_lateral_estimate_t &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The estimate with each of its allocations failing in turn: 1, the reason
// logged, the record as it was; once the allocations run out before the
// fault, the estimate that an unhindered call gives.
TEST(LateralAllocationFailure, EstimateFailsCleanlyAtEveryAllocation) {
    Nv f = aberrated_chart(320, 240, &kModel);
    const cac_lateral_frame_t v = f.frame();
    cac_lateral_estimate_options_t cubic;
    cac_lateral_estimate_options_default(&cubic);
    cubic.fitCubic = cubic.fitCenter = 1;
    const cac_lateral_estimate_options_t *const choices[] = {nullptr, &cubic};
    for (const cac_lateral_estimate_options_t *o : choices) {
        cac_lateral_estimate_t want = blank_estimate();
        ASSERT_EQ(cac_lateral_estimate(&v, o, &want), 0);
        ASSERT_GT(want.points, 100u);
        long sites = 0;
        for (long nth = 1;; ++nth) {
            cac_lateral_estimate_t e = blank_estimate();
            const cac_lateral_estimate_t before = e;
            cac_test::LogCapture log;
            arm(nth);
            const int rc = cac_lateral_estimate(&v, o, &e);
            const long failed = disarm();
            if (failed == 0) {
                EXPECT_EQ(rc, 0) << nth;
                EXPECT_TRUE(same(e, want)) << nth;
                break;
            }
            ++sites;
            EXPECT_EQ(rc, 1) << nth;
            EXPECT_TRUE(same(e, before)) << nth;
            EXPECT_EQ(log.texts(), std::vector<std::string>{"cac_lateral_estimate: out of memory.\n"}) << nth;
            ASSERT_LT(nth, 10000);
        }
        EXPECT_GE(sites, 3) << "the estimate allocates its candidates, points and fits";
    }
}

// A host whose malloc returns null from the first call on: every entry point
// returns, with 1 where it needed memory, and writes nothing it was given;
// those that need none work as ever.
TEST(LateralAllocationFailure, NothingWorksWithoutMemoryButNothingAborts) {
    Nv f = aberrated_chart(96, 64, &kModel);
    const Nv frame_before = f;
    const cac_lateral_frame_t v = f.frame();
    cac_lateral_estimate_t want = blank_estimate();
    ASSERT_EQ(cac_lateral_estimate(&v, nullptr, &want), 0);
    cac_lateral_accumulator_t acc_want;
    cac_lateral_estimate_t result_want = blank_estimate();
    ASSERT_EQ(cac_lateral_accumulator_init(&acc_want, 0.2), 0);
    ASSERT_EQ(cac_lateral_accumulator_add(&acc_want, &want), 0);
    ASSERT_EQ(cac_lateral_accumulator_result(&acc_want, nullptr, &result_want), 0);

    cac_lateral_estimate_t e = blank_estimate();
    const cac_lateral_estimate_t e_before = e;
    cac_lateral_accumulator_t acc;
    cac_lateral_estimate_t result = blank_estimate();
    cac_lateral_model_t id;
    cac_lateral_estimate_options_t options;
    cac_lateral_request_t r = request(f, &kModel, 4);
    arm(1, true);
    const int estimated = cac_lateral_estimate(&v, nullptr, &e);
    const int init = cac_lateral_accumulator_init(&acc, 0.2);
    const int added = cac_lateral_accumulator_add(&acc, &want);
    const int combined = cac_lateral_accumulator_result(&acc, nullptr, &result);
    const int identity = cac_lateral_model_identity(&id);
    const int defaults = cac_lateral_estimate_options_default(&options);
    const size_t scratch = cac_lateral_scratch_bytes(96, 64);
    const int applied = cac_lateral_apply(&r);
    EXPECT_GT(disarm(), 0);
    EXPECT_EQ(estimated, 1);
    EXPECT_TRUE(same(e, e_before));
    EXPECT_EQ(init | added | combined | identity | defaults, 0);
    EXPECT_EQ(std::memcmp(&acc, &acc_want, sizeof acc), 0);
    EXPECT_TRUE(same(result, result_want));
    EXPECT_GT(scratch, 0u);
    EXPECT_EQ(applied, 1);
    EXPECT_TRUE(f.y == frame_before.y && f.c == frame_before.c);
}

TEST(LateralApplyFailure, ScratchAllocationFails) {
    Nv f = aberrated_chart(96, 64, &kModel);
    const Nv before = f;
    cac_lateral_request_t r = request(f, &kModel, 3);
    cac_test::LogCapture log;
    g_fail_malloc = true;
    EXPECT_EQ(cac_lateral_apply(&r), 1);
    g_fail_malloc = false;
    const std::vector<std::string> lines = log.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("cac_lateral_apply: scratch allocation of ", 0), 0u) << lines[0];
    EXPECT_TRUE(f.y == before.y && f.c == before.c);
}

// A thread that cannot be started leaves its rows to the other threads: the
// same bytes as one thread, and a warning. The frame is tall enough for four
// threads to have runs of their own.
TEST(LateralApplyFailure, AThreadThatCannotStartLeavesItsRowsToTheOthers) {
    Nv want = aberrated_chart(96, 256, &kModel);
    cac_lateral_request_t one = request(want, &kModel, 1);
    ASSERT_EQ(cac_lateral_apply(&one), 0);
    for (int failing = 1; failing <= 3; ++failing) {
        Nv f = aberrated_chart(96, 256, &kModel);
        cac_lateral_request_t r = request(f, &kModel, 4);
        cac_test::LogCapture log;
        g_fail_create = failing;
        EXPECT_EQ(cac_lateral_apply(&r), 0) << failing;
        g_fail_create = 0;
        const std::vector<cac_test::LogEntry> e = log.entries();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].prio, 5);
        EXPECT_EQ(e[0].text, "cac_lateral_apply: thread " + std::to_string(failing) +
                                 " could not be started, the other threads take its rows.\n");
        EXPECT_TRUE(f.y == want.y && f.c == want.c) << failing;
    }
}

}  // namespace
}  // namespace lateral_test
