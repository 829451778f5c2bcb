// Checks shared by the library's fuzz targets: every call's result is 0 or 1,
// with an error line exactly when it is 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostlog.h"

namespace cac_fuzz {

inline int &error_lines() {
    static int n = 0;
    return n;
}

// Counts the library's error lines instead of printing its log.
inline void install_log_counter() {
    hostlog_set_sink([](int prio, const char *, const char *, void *) {
        if (prio >= 6) ++error_lines();
    }, nullptr);
}

[[noreturn]] inline void fail(const char *target, const char *what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

template <typename F>
int checked_call(const char *target, F &&fn) {
    error_lines() = 0;
    const int r = fn();
    if (r != 0 && r != 1) fail(target, "result is neither 0 nor 1");
    if (r == 1 && error_lines() == 0) fail(target, "result 1 without an error line");
    if (r == 0 && error_lines() != 0) fail(target, "result 0 with an error line");
    return r;
}

template <typename T>
bool same_bytes(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

inline bool same_bytes(const uint8_t *a, const uint8_t *b, size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}

}  // namespace cac_fuzz
