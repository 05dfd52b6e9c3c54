/*
 * Reads the maintenance keys from the config file. The sweep and presence keys are re-read on each
 * call, so edits take effect.
 */
#include "service/maintenance/maintenance_settings.h"

namespace tolvane::maintenance {

SocketSweepSettings currentSocketSweepSettings(std::string_view path) {
    SocketSweepSettings s;
    s.intervalSeconds = readInt("net", "socket-maintain-interval", 60, path);
    s.timeoutSeconds = readInt("net", "socket-maintain-timeout", 300, path);
    return s;
}

int presenceKeepDays(std::string_view path) { return readInt("common", "presence-keep-days", 7, path); }

bool loadPackageEnabled() {
    // A function-local static is read on the first call only, so later edits are ignored.
    static const bool enabled = readInt("net", "load-package", 0) != 0;
    return enabled;
}

bool loadPackageOverUdp() { return readInt("net", "load-package-isudp", 0) != 0; }

}  // namespace tolvane::maintenance
