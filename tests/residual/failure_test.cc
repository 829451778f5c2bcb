// The residual stage when its scratch cannot be allocated (result 1, the
// reason logged, the frame as it was) or its threads cannot all be started
// (the same bytes, a warning). This binary wraps malloc and pthread_create.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "residual_util.h"
#include "support/log_capture.h"

extern "C" {
void *__real_malloc(size_t);
int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

namespace {
std::atomic<bool> g_fail_malloc{false};  // the next malloc fails, once
std::atomic<int> g_fail_create{0};       // the n-th pthread_create from now fails
}  // namespace

void *__wrap_malloc(size_t n) {
    if (g_fail_malloc.exchange(false)) return nullptr;
    return __real_malloc(n);
}

int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
    if (g_fail_create.load() > 0 && g_fail_create.fetch_sub(1) == 1) return EAGAIN;
    return __real_pthread_create(t, a, fn, arg);
}
}

namespace residual_test {
namespace {

TEST(ResidualFailure, ScratchAllocationFails) {
    Nv f = fringed(96, 64);
    const Nv before = f;
    cac_residual_request_t r = request(f, 3);
    cac_test::LogCapture log;
    g_fail_malloc = true;
    EXPECT_EQ(cac_residual_apply(&r), 1);
    g_fail_malloc = false;
    const std::vector<std::string> lines = log.texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("cac_residual_apply: scratch allocation of ", 0), 0u) << lines[0];
    EXPECT_TRUE(f.y == before.y && f.c == before.c);
}

TEST(ResidualFailure, AThreadThatCannotStartLeavesItsRowsToTheCallingThread) {
    Nv want = fringed(96, 128);
    cac_residual_request_t one = request(want, 1);
    ASSERT_EQ(cac_residual_apply(&one), 0);
    for (int failing = 1; failing <= 3; ++failing) {
        Nv f = fringed(96, 128);
        cac_residual_request_t r = request(f, 4);
        cac_test::LogCapture log;
        g_fail_create = failing;
        EXPECT_EQ(cac_residual_apply(&r), 0) << failing;
        g_fail_create = 0;
        const std::vector<cac_test::LogEntry> e = log.entries();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].prio, 5);
        EXPECT_EQ(e[0].text, "cac_residual_apply: thread " + std::to_string(failing) +
                                 " could not be started, the calling thread takes its rows.\n");
        EXPECT_TRUE(f.y == want.y && f.c == want.c) << failing;
    }
}

}  // namespace
}  // namespace residual_test
