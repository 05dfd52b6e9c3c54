#pragma once

namespace tolvane::core {

// Routes SIGINT and SIGTERM (Ctrl+C) and SIGHUP (console closed) to a thread
// of their own, which clears the running flag and logs the event. Call before
// any other thread starts, so that every thread inherits the blocked mask.
void installExitSignalHandler();

// What that thread does for each signal.
void onExitSignal();

}  // namespace tolvane::core
