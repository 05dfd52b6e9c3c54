#pragma once

// The process-wide running flag: every long-running loop of the service runs
// while it is set. Cleared by the exit signal and by BizHandler::stop.
bool serviceRunning();
void clearServiceRunning();

// Test hook: sets the flag again.
void resetServiceRunning();
