#pragma once
// Keys of [debug], for tests only: they make the service misbehave on purpose.

#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::core {

// debug/stall-event-loop, read at every use: while it is 1 the event-loop
// thread stops turning (no input handled, no watchdog pings) until the key
// goes back to 0 or the service stops. Tests use it to show that a hung
// loop stops the watchdog.
bool eventLoopStallRequested(std::string_view path = kConfigFile);

}  // namespace tolvane::core
