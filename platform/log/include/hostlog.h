/*
 * Host-only controls of the log stand-in: where messages go and which ones.
 *
 * By default a message is written to stderr as "<P>/<tag>: <text>", P being
 * the priority letter (V D I W E F), when its priority passes the tag filter:
 * warnings and errors only, unless the environment variable ANDROID_LOG_TAGS
 * or hostlog_set_tags() says otherwise.
 *
 * A sink replaces stderr: it receives every message's priority, tag and exact
 * formatted text, whatever the tag filter, one call per log call, serialised
 * by the stand-in (a sink needs no lock of its own).
 *
 * Logging never fails its caller: a message of up to 1023 bytes is formatted
 * without allocating, a longer one takes one allocation of its length, and one
 * of 64 KiB or more, or one without the memory for it, is cut to its first
 * bytes and ends in " [... cut, N bytes in all]" (1023 bytes in all).
 */
#ifndef CAC_HOSTLOG_H
#define CAC_HOSTLOG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*hostlog_sink_fn)(int prio, const char *tag, const char *text, void *user);

/* Installs a sink, or restores stderr output when fn is NULL. */
void hostlog_set_sink(hostlog_sink_fn fn, void *user);

/* Messages below this priority are dropped, for stderr and sinks alike
 * (default 0: keep all). */
void hostlog_set_min_priority(int prio);

/*
 * Sets the tag filter of stderr output, in the form of ANDROID_LOG_TAGS: rules
 * "tag:p" separated by blanks or commas, p one of v d i w e f s (verbose,
 * debug, info, warning, error, fatal, silent; '*' is v, a bare tag is v), the
 * tag '*' setting the priority of every tag without a rule of its own, the
 * last rule for a tag winning. Without a '*' rule other tags keep "w".
 * Examples: "*:v" shows every line, "cac_oem:d" adds the library's debug lines,
 * "*:s" shows nothing.
 * Returns 0, or -1 for malformed rules (or no memory to read them), which
 * leaves the filter as it was.
 * NULL rules read ANDROID_LOG_TAGS again, as the first message does: unset or
 * empty gives "*:w", and so does a malformed value, which is reported once on
 * stderr (and returns -1).
 */
int hostlog_set_tags(const char *rules);

/* 1 when stderr would show a message of this priority and tag (the tag filter
 * and the minimum priority), else 0: for sinks that pass on what the filter
 * lets through. Not to be called from inside a sink. */
int hostlog_is_loggable(int prio, const char *tag);

#ifdef __cplusplus
}
#endif

#endif
