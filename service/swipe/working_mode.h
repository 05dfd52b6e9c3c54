#pragma once

#include <ace/INET_Addr.h>
#include <ctime>

#include "service/decision/time_windows.h"

namespace tolvane::swipe {

// common/mode-switch-*, read once.
const decision::WorkingModeWindows& configuredWorkingModeWindows();

// The working mode for the time of day, to the controller's port 65534 from
// a temporary socket; nothing when no window names a mode. A TCP connection
// calls it after every message it hands on.
void sendWorkingMode(const ACE_INET_Addr& peer, const decision::WorkingModeWindows& windows, std::time_t now);

}  // namespace tolvane::swipe
