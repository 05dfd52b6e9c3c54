#pragma once

#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::maintenance {

// The socket sweep's keys, read at every cycle so edits take effect.
struct SocketSweepSettings {
    int intervalSeconds = 60;   // net/socket-maintain-interval; 0: no sweep, no test input
    int timeoutSeconds = 300;   // net/socket-maintain-timeout; 0: the sweep does nothing
};
SocketSweepSettings currentSocketSweepSettings(std::string_view path = kConfigFile);

// common/presence-keep-days, read at every cycle: days the presence folders
// stat/manIn-YYYYMMDD are kept after their day; 0 keeps them for good.
int presenceKeepDays(std::string_view path = kConfigFile);

// net/load-package, read once: the test input is looked for at all.
bool loadPackageEnabled();
// net/load-package-isudp, read at every use.
bool loadPackageOverUdp();

}  // namespace tolvane::maintenance
