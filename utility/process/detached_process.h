#pragma once
// Starting a program that lives on by itself: the photo watcher, and the
// restart command after a crash. The child takes nothing of ours along: its
// standard input, output and error are /dev/null and every other descriptor
// is closed (a restarted service must be able to bind the ports and the
// management socket we hold), its signal mask is empty and every signal has
// its default action, and it runs in a session of its own in our working
// directory.
//
// Async-signal-safe once `argv` is built (the child is made with _Fork and
// calls only async-signal-safe functions before execve), so the crash
// handler may call it from a signal handler. Any thread.

#include <sys/types.h>

// Runs argv[0] (a path; not searched in PATH) with `argv`, a null-ended
// array, and our environment. Returns the child's pid, or -1 when no child
// could be made; whether execve worked is not waited for (the child then
// ends with status 127). The caller reaps the child or leaves that to init
// by ending itself.
pid_t startDetachedProcess(const char* const argv[]);
