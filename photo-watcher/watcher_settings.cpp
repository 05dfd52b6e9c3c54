/*
 * Reads only the crash handler's restart command from the common section.
 */
#include "photo-watcher/watcher_settings.h"

#include "utility/config/config_access.h"

WatcherSettings loadWatcherSettings() {
    WatcherSettings s;
    s.restartCommand = readString("common", "exception-restart-cmd", "", 1024);
    return s;
}
