// Host stand-in for the device log library (liblog.so).
#include "android/log.h"
#include "hostlog.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

// C linkage keeps the names unmangled, and default visibility exports them even from a build that
// hides its symbols.
#define HOSTLOG_API extern "C" __attribute__((visibility("default")))

namespace {

// Which priorities of which tags reach stderr.
struct TagFilter {
    // Used for a tag without a rule of its own, until a "*" rule replaces it.
    int fallback = ANDROID_LOG_WARN;
    std::vector<std::pair<std::string, int>> rules;  // last rule of a tag wins

    // Searches from the back, so "a:d a:e" gives tag a the error level. The tag must not be null;
    // both callers of shown_on_stderr pass "" instead.
    int level(const char *tag) const {
        for (auto it = rules.rbegin(); it != rules.rend(); ++it)
            if (it->first == tag) return it->second;
        return fallback;
    }
};

// Covers the globals below. It is held while a sink runs and is not recursive, so a sink that logs
// would lock it twice.
std::mutex g_lock;
hostlog_sink_fn g_sink = nullptr;
void *g_user = nullptr;
int g_min_priority = 0;
TagFilter g_filter;
// While false, the next stderr decision reads the environment; a successful hostlog_set_tags
// before that makes the read unnecessary.
bool g_filter_set = false;  // from the environment or a call

char priority_letter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    // The priority is the index: 6 gives 'E'. The range check keeps other integers from reading
    // past the array.
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

int priority_of(char c) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'v': case '*': return ANDROID_LOG_VERBOSE;
        case 'd': return ANDROID_LOG_DEBUG;
        case 'i': return ANDROID_LOG_INFO;
        case 'w': return ANDROID_LOG_WARN;
        case 'e': return ANDROID_LOG_ERROR;
        case 'f': return ANDROID_LOG_FATAL;
        case 's': return ANDROID_LOG_SILENT;
        default: return -1;
    }
}

// Parses "tag:p tag2:p ..." into `out`; on failure names the bad rule in `bad`.
bool parse_tags(const char *rules, TagFilter &out, std::string &bad) {
    // Rules gather in a local filter, so a failure leaves the caller's filter as it was.
    TagFilter f;
    const char *p = rules;
    while (*p) {
        const size_t skip = std::strspn(p, " \t\n,");
        p += skip;
        if (!*p) break;
        const size_t n = std::strcspn(p, " \t\n,");
        const std::string rule(p, n);
        p += n;
        // The last colon splits the rule, so a tag may hold colons: "a:b:d" is tag "a:b" at debug.
        const size_t colon = rule.rfind(':');
        std::string tag = rule;
        int prio = ANDROID_LOG_VERBOSE;
        if (colon != std::string::npos) {
            tag = rule.substr(0, colon);
            // Exactly one character must follow the colon. "cac_oem:d" has 9 characters and its
            // colon at 7, and 9 - 7 is 2; "x:" and "x:dd" fail.
            prio = rule.size() - colon == 2 ? priority_of(rule[colon + 1]) : -1;
        }
        if (tag.empty() || prio < 0) {
            bad = rule;
            return false;
        }
        if (tag == "*") {
            f.fallback = prio;
        } else {
            f.rules.emplace_back(std::move(tag), prio);
        }
    }
    out = std::move(f);
    return true;
}

// Under g_lock. Without the memory to read the rules the default filter holds until
// the next message tries again.
int load_environment() {
    g_filter_set = true;
    g_filter = TagFilter();
    const char *env = std::getenv("ANDROID_LOG_TAGS");
    if (env == nullptr) return 0;
    std::string bad;
    try {
        if (parse_tags(env, g_filter, bad)) return 0;
    } catch (const std::bad_alloc &) {
        g_filter_set = false;
        return -1;
    }
    std::fprintf(stderr,
                 "W/hostlog: ANDROID_LOG_TAGS=\"%s\": '%s' is not tag:priority with a priority of "
                 "v d i w e f s; showing warnings and errors only\n",
                 env, bad.c_str());
    return -1;
}

// Under g_lock.
bool shown_on_stderr(int prio, const char *tag) {
    if (prio < g_min_priority) return false;
    if (!g_filter_set) load_environment();
    // Silent needs its own test: a message of priority 8 would otherwise reach level 8 and be
    // shown.
    const int level = g_filter.level(tag);
    // Unknown and default priorities count as verbose.
    return level < ANDROID_LOG_SILENT && std::max(prio, static_cast<int>(ANDROID_LOG_VERBOSE)) >= level;
}

// Lines up to kStackLine - 1 bytes are formatted without allocating; longer ones take
// one allocation of their length, up to kLongest.
constexpr size_t kStackLine = 1024;
constexpr size_t kLongest = size_t(64) << 10;

// Ends the first kStackLine - 1 bytes of a line of n bytes, in `line`, with a mark
// that says it was cut and how long it was.
void mark_cut(char (&line)[kStackLine], size_t n) {
    char mark[64];
    const int m = std::snprintf(mark, sizeof mark, " [... cut, %zu bytes in all]", n);
    std::memcpy(line + sizeof line - 1 - size_t(m), mark, size_t(m) + 1);
}

// One formatted line to the sink or stderr: the format of stderr lines is
// "<P>/<tag>: <text>", with a newline added unless the text ends in one.
int deliver(int prio, const char *tag, const char *text) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (prio < g_min_priority) return 0;
    if (g_sink != nullptr) {
        g_sink(prio, tag, text, g_user);
        return 1;
    }
    if (!shown_on_stderr(prio, tag)) return 0;
    const size_t len = std::strlen(text);
    const bool ends_line = len > 0 && text[len - 1] == '\n';
    std::fprintf(stderr, "%c/%s: %s%s", priority_letter(prio), tag, text, ends_line ? "" : "\n");
    return 1;
}

}  // namespace

HOSTLOG_API void hostlog_set_sink(hostlog_sink_fn fn, void *user) {
    // Since sinks run under this lock, the old sink is no longer running when this returns and its
    // user data may be released.
    std::lock_guard<std::mutex> guard(g_lock);
    g_sink = fn;
    g_user = user;
}

HOSTLOG_API void hostlog_set_min_priority(int prio) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_min_priority = prio;
}

HOSTLOG_API int hostlog_set_tags(const char *rules) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (rules == nullptr) return load_environment();
    TagFilter f;
    std::string bad;
    try {
        if (!parse_tags(rules, f, bad)) return -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    g_filter = std::move(f);
    g_filter_set = true;
    return 0;
}

HOSTLOG_API int hostlog_is_loggable(int prio, const char *tag) {
    std::lock_guard<std::mutex> guard(g_lock);
    return shown_on_stderr(prio, tag != nullptr ? tag : "") ? 1 : 0;
}

HOSTLOG_API int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    if (tag == nullptr) tag = "";
    if (fmt == nullptr) fmt = "";

    // A line that fits is formatted on the stack; a longer one into one allocation of its
    // length. Beyond kLongest, or without the memory, it is cut to what fits on the stack
    // and marked: logging never throws, and never takes more than kLongest.
    char line[kStackLine];
    char *text = line;
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    if (n < 0) {
        line[0] = '\0';
    } else if (size_t(n) >= sizeof line) {
        char *heap = size_t(n) < kLongest ? new (std::nothrow) char[size_t(n) + 1] : nullptr;
        if (heap != nullptr) {
            std::vsnprintf(heap, size_t(n) + 1, fmt, again);
            text = heap;
        } else {
            mark_cut(line, size_t(n));
        }
    }
    va_end(again);
    const int shown = deliver(prio, tag, text);
    if (text != line) delete[] text;
    return shown;
}
