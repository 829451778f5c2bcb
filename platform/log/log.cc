// Host stand-in for the device log library (liblog.so).
#include "android/log.h"
#include "hostlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define HOSTLOG_API extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
hostlog_sink_fn g_sink = nullptr;
void *g_user = nullptr;
int g_min_priority = 0;

char priority_letter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

}  // namespace

HOSTLOG_API void hostlog_set_sink(hostlog_sink_fn fn, void *user) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_sink = fn;
    g_user = user;
}

HOSTLOG_API void hostlog_set_min_priority(int prio) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_min_priority = prio;
}

HOSTLOG_API int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    if (tag == nullptr) tag = "";
    if (fmt == nullptr) fmt = "";

    std::string text;
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), fmt, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);

    std::lock_guard<std::mutex> guard(g_lock);
    if (prio < g_min_priority) return 0;
    if (g_sink != nullptr) {
        g_sink(prio, tag, text.c_str(), g_user);
    } else {
        const bool ends_line = !text.empty() && text.back() == '\n';
        std::fprintf(stderr, "%c/%s: %s%s", priority_letter(prio), tag, text.c_str(),
                     ends_line ? "" : "\n");
    }
    return 1;
}
