#pragma once
// The reactor thread runs the event loop and with it every socket input,
// time-out and close handler. State those handlers keep without a lock is
// safe only there, so debug builds check where they run.

#include <cassert>

namespace tolvane::transport {

// Records the calling thread as the reactor thread. Called once by the
// thread that runs the event loop, before its first turn.
void markReactorThread();

// Forgets the mark; for tests that ran an event loop on a thread of their own
// and then call handlers from another.
void clearReactorThreadMark();

// True on the marked thread, and on any thread while none is marked, so
// tests that call handlers directly need no event loop.
bool onReactorThread();

// A macro, so that a failure names the handler's file and line.
#define assertReactorThread() assert(onReactorThread())

}  // namespace tolvane::transport
