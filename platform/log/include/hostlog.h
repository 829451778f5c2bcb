/*
 * Host-only controls of the log stand-in: where messages go.
 *
 * By default every message is written to stderr as "<P>/<tag>: <text>", P
 * being the priority letter (V D I W E F). A sink replaces stderr: it receives
 * each message's priority, tag and exact formatted text, one call per log
 * call, serialised by the stand-in (a sink needs no lock of its own).
 */
#ifndef CAC_HOSTLOG_H
#define CAC_HOSTLOG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*hostlog_sink_fn)(int prio, const char *tag, const char *text, void *user);

/* Installs a sink, or restores stderr output when fn is NULL. */
void hostlog_set_sink(hostlog_sink_fn fn, void *user);

/* Messages below this priority are dropped (default 0: keep all). */
void hostlog_set_min_priority(int prio);

#ifdef __cplusplus
}
#endif

#endif
