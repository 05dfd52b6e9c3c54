#pragma once

#include <string>

struct WatcherSettings {
    // common/exception-restart-cmd: read with the crash handler, although the
    // watcher's fixed mode 1 never runs it.
    std::string restartCommand;
};

// From ./config.ini beside the executable.
WatcherSettings loadWatcherSettings();
