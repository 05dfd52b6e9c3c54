#include "service/management/management_settings.h"

PipeSettings loadPipeSettings(std::string_view path) {
    PipeSettings s;
    s.server = readString("net", "pipe-server", s.server, 1024, path);
    s.name = readString("net", "pipe-name", s.name, 1024, path);
    s.clientTimeoutMs = readInt("net", "pipe-default-timeouts", s.clientTimeoutMs, path);
    s.debug = readInt("net", "pipe-debug", 0, path) != 0;
    return s;
}

bool dumpBoardCommInfo() {
    static const bool enabled = readInt("net", "dump-board-comm-info", 0) != 0;
    return enabled;
}
