#pragma once
// What happens when the process faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT). Unattended hosts must come back by themselves, so the mode picks
// between ending quietly and running a restart command.

#include <string>

enum CrashMode {
    kCrashEndQuietly = 1,     // end at once, no core
    kCrashResume = 2,         // cannot resume after a fault here: acts as mode 1
    kCrashRestart = 99,       // run the restart command, then end
};

// Installs the handlers for `mode`; any mode other than 1, 2 and 99 leaves
// the default action (core dump). A traced process always keeps the default
// action. Returns the mode in force (2 becomes 1).
int installCrashHandler(int mode, const std::string& restartCommand);

// Marks the calling thread as a pool worker: a fault there ends the process
// without running the restart command.
void markPoolWorkerThread();

// Gives the calling thread its own signal stack, so a stack overflow on it
// still reaches the handler. Threads call it once after they start.
void prepareThreadForCrashHandling();
