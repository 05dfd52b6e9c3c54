#include "service/management/management_settings.h"

namespace tolvane::management {

PipeSettings loadPipeSettings(std::string_view path) {
    PipeSettings s;
    s.server = readString("net", "pipe-server", s.server, 1024, path);
    s.name = readString("net", "pipe-name", s.name, 1024, path);
    // Without a time-out one idle client would hold the proxy, and the stop, for good.
    const int timeoutMs = readInt("net", "pipe-default-timeouts", s.clientTimeoutMs, path);
    if (timeoutMs > 0) s.clientTimeoutMs = timeoutMs;
    s.debug = readInt("net", "pipe-debug", 0, path) != 0;
    return s;
}

bool dumpBoardCommInfo() {
    static const bool enabled = readInt("net", "dump-board-comm-info", 0) != 0;
    return enabled;
}

}  // namespace tolvane::management
