#pragma once

#include <string>
#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::management {

// The management socket's keys, read when the proxy thread starts and at
// every forwarded send of route 3.
struct PipeSettings {
    std::string server = "127.0.0.1";  // net/pipe-server: only this machine is reachable
    std::string name = "kavri-z4";     // net/pipe-name: the socket is run/<name>.sock
    int clientTimeoutMs = 1000;        // net/pipe-default-timeouts: each read and write of a client (0 or less: 1000)
    bool debug = false;                // net/pipe-debug: hex dump of the frames in the log
    // Not a key: the longest reply time-out a client may ask for. The proxy
    // serves one client at a time, so a longer wait would hold every other.
    int longestReplyTimeoutMs = 30000;
};
PipeSettings loadPipeSettings(std::string_view path = kConfigFile);

// net/dump-board-comm-info, read once: the registry is logged per client.
bool dumpBoardCommInfo();

}  // namespace tolvane::management
