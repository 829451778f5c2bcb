// The log stand-in without memory: every C++ allocation of the process fails while
// a NoMemory is alive (the replaced operator new below, which the stand-in's shared
// library resolves to as well). A line then still arrives whole, or cut and marked
// when it is long; nothing throws, on the caller's thread or on workers.
#include <gtest/gtest.h>

#include <android/log.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "hostlog.h"

namespace {

// Log lines go to a sink or to stderr while a process-wide flag makes operator new fail, and the
// tests compare what came out. A scoped guard raises and lowers the flag, so each test builds its
// strings, vectors and threads first, logs inside the guard's scope and checks the results after
// it. The fixture installs one shared fixed-size sink and puts the sink, the environment and the
// tag rules back afterwards.
std::atomic<bool> g_no_memory{false};

void *allocate(size_t n) {
    if (g_no_memory.load(std::memory_order_relaxed)) return nullptr;
    // malloc(0) may return null, which the throwing forms would take for a failure, so a request
    // of 0 asks for 1 byte.
    return std::malloc(n ? n : 1);
}

}  // namespace

void *operator new(size_t n) {
    if (void *p = allocate(n)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) {
    if (void *p = allocate(n)) return p;
    throw std::bad_alloc();
}
void *operator new(size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
// Releasing ignores the flag: a block obtained before a NoMemory may be freed while it is alive.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// Guards must not nest: the destructor clears the flag outright, so an inner one would end the
// outer one's failure too.
struct NoMemory {
    NoMemory() { g_no_memory = true; }
    ~NoMemory() { g_no_memory = false; }
    NoMemory(const NoMemory &) = delete;
    NoMemory &operator=(const NoMemory &) = delete;
};

// A sink that keeps what it gets in fixed storage: it allocates nothing itself.
struct Kept {
    // 2048 bytes hold the longest line kept whole here, 2004 characters and the terminator.
    static constexpr size_t kLines = 64, kBytes = 2048;
    std::atomic<size_t> count{0};
    int prio[kLines];
    char text[kLines][kBytes];

    static void sink(int prio, const char *, const char *text, void *user) {
        Kept &k = *static_cast<Kept *>(user);
        // The load and the later store are separate steps, so the count holds only while sink
        // calls come one at a time, whichever thread logs.
        const size_t i = k.count.load();
        // Lines past the 64th are counted but not kept.
        if (i < kLines) {
            k.prio[i] = prio;
            std::strncpy(k.text[i], text, kBytes - 1);
            // strncpy writes no terminator when the text fills the space it is given.
            k.text[i][kBytes - 1] = '\0';
        }
        k.count = i + 1;
    }
};

class HostLogWithoutMemory : public testing::Test {
protected:
    void SetUp() override { hostlog_set_sink(&Kept::sink, &kept_); }
    void TearDown() override {
        hostlog_set_sink(nullptr, nullptr);
        // The variable goes before the reset to null, which would otherwise leave a test's rules
        // to be read from the environment.
        unsetenv("ANDROID_LOG_TAGS");
        hostlog_set_tags(nullptr);
    }
    static Kept kept_;
};
// Static storage outlives each test, so a test that reads the lines sets count to 0 first.
Kept HostLogWithoutMemory::kept_;

TEST_F(HostLogWithoutMemory, LinesArriveWholeOrCutAndMarked) {
    kept_.count = 0;
    const std::string big(5000, 'x');
    {
        NoMemory none;
        EXPECT_EQ(__android_log_print(ANDROID_LOG_ERROR, "cac_oem", "p_args->imageWidth %d, \n", -5), 1);
        EXPECT_EQ(__android_log_print(ANDROID_LOG_DEBUG, "cac_oem", "%s|%s", big.c_str(), "end"), 1);
    }
    ASSERT_EQ(kept_.count.load(), 2u);
    EXPECT_EQ(kept_.prio[0], ANDROID_LOG_ERROR);
    EXPECT_STREQ(kept_.text[0], "p_args->imageWidth -5, \n");
    const std::string cut = kept_.text[1], mark = " [... cut, 5004 bytes in all]";
    // The limit includes the mark: 29 characters of mark leave 994 of the x's, and the "|end" is
    // lost although its 4 bytes count in 5004.
    EXPECT_EQ(cut.size(), 1023u);
    EXPECT_EQ(cut, std::string(1023 - mark.size(), 'x') + mark);

    // With the memory, the same long line arrives whole.
    __android_log_print(ANDROID_LOG_DEBUG, "cac_oem", "%.2000s|%s", big.c_str(), "end");
    ASSERT_EQ(kept_.count.load(), 3u);
    EXPECT_EQ(std::string(kept_.text[2]), std::string(2000, 'x') + "|end");
}

TEST_F(HostLogWithoutMemory, StderrKeepsItsFormat) {
    hostlog_set_sink(nullptr, nullptr);
    ASSERT_EQ(hostlog_set_tags("*:d"), 0);
    const std::string big(3000, 'y');
    testing::internal::CaptureStderr();
    {
        NoMemory none;
        __android_log_print(ANDROID_LOG_DEBUG, "cac_oem", "CAC estimation time %d \n ", 42);
        __android_log_print(ANDROID_LOG_WARN, "t", "done\n");
        __android_log_print(ANDROID_LOG_WARN, "t", "%s\n", big.c_str());
    }
    // The 3001 bytes are 3000 y's and the newline. The cut takes that newline, yet the line on
    // stderr still ends with one.
    const std::string mark = " [... cut, 3001 bytes in all]";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "D/cac_oem: CAC estimation time 42 \n \nW/t: done\nW/t: " + std::string(1023 - mark.size(), 'y') +
                  mark + "\n");
}

TEST_F(HostLogWithoutMemory, TagRulesFromTheEnvironmentWaitForMemory) {
    hostlog_set_sink(nullptr, nullptr);
    // A tag too long for a string's inline storage makes keeping the rules need an allocation.
    setenv("ANDROID_LOG_TAGS", "a_tag_longer_than_a_short_string:v cac_oem:d", 1);
    testing::internal::CaptureStderr();
    {
        NoMemory none;
        EXPECT_EQ(hostlog_set_tags(nullptr), -1);
        EXPECT_EQ(hostlog_set_tags("cac_oem:v another_tag_longer_than_a_short_string:v"), -1);
        // Meanwhile the default filter: warnings and errors.
        __android_log_print(ANDROID_LOG_DEBUG, "cac_oem", "hidden");
        __android_log_print(ANDROID_LOG_WARN, "cac_oem", "shown");
    }
    // The next message reads the rules.
    __android_log_print(ANDROID_LOG_DEBUG, "cac_oem", "shown too");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "W/cac_oem: shown\nD/cac_oem: shown too\n");
}

TEST_F(HostLogWithoutMemory, WorkerThreadsLogWithoutThrowing) {
    kept_.count = 0;
    constexpr int kThreads = 4, kEach = 8;
    // Starting a thread allocates, so the workers start with memory and spin until the guard is in
    // place.
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&go, t] {
            while (!go) std::this_thread::yield();
            // The number is padded to 1500 digits: with the 15 characters before it, each line has
            // 1515 bytes and must be cut.
            for (int i = 0; i < kEach; ++i)
                __android_log_print(ANDROID_LOG_DEBUG, "cac_oem", "block %d line %d %01500d", t, i, 0);
        });
    {
        NoMemory none;
        go = true;
        // Joining inside the scope keeps memory failing until the last line is logged.
        for (auto &w : workers) w.join();
    }
    ASSERT_EQ(kept_.count.load(), size_t(kThreads * kEach));
    for (size_t i = 0; i < kept_.count; ++i) {
        const std::string text = kept_.text[i];
        EXPECT_EQ(text.size(), 1023u) << i;
        EXPECT_EQ(text.rfind("block ", 0), 0u) << text;
        EXPECT_NE(text.find(" [... cut, 15"), std::string::npos) << text;
    }
}

TEST(HostLogLimits, LinesFromTheLongestOnAreCutEvenWithMemory) {
    Kept kept;
    const std::string under(65535, 'a'), over(65536, 'b');
    // The 65535 characters would not fit a Kept line, so a sink of its own copies them into a
    // string.
    std::string got_under;
    hostlog_set_sink(
        [](int, const char *, const char *text, void *user) { *static_cast<std::string *>(user) = text; },
        &got_under);
    __android_log_print(ANDROID_LOG_DEBUG, "t", "%s", under.c_str());
    hostlog_set_sink(&Kept::sink, &kept);
    __android_log_print(ANDROID_LOG_DEBUG, "t", "%s", over.c_str());
    hostlog_set_sink(nullptr, nullptr);
    EXPECT_EQ(got_under, under);
    ASSERT_EQ(kept.count.load(), 1u);
    const std::string mark = " [... cut, 65536 bytes in all]";
    EXPECT_EQ(std::string(kept.text[0]), std::string(1023 - mark.size(), 'b') + mark);
}

}  // namespace
