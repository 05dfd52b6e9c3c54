#pragma once

#include <chrono>

// The process-wide running flag: every long-running loop of the service runs
// while it is set. Cleared by the exit signal and by BizHandler::stop.
bool serviceRunning();
void clearServiceRunning();

// Sleeps up to `delay`, waking early when the flag clears, so a retry pause
// never holds up the stop.
void pauseWhileRunning(std::chrono::milliseconds delay);

// Test hook: sets the flag again.
void resetServiceRunning();
