#include "service/maintenance/socket_maintenance.h"

#include <malloc.h>

#include "service/transport/stream_manager.h"
#include "utility/log/run_log.h"

namespace tolvane::maintenance {

using transport::StreamManager;

void maintainSockets(int timeoutSeconds, std::time_t now) {
    if (timeoutSeconds == 0) return;
    StreamManager& registry = StreamManager::instance();
    int removed = 0;
    for (auto& [key, endpoint] : registry.entries()) {
        if (!endpoint) continue;
        if (endpoint->lastActivity(key) + timeoutSeconds < now) {
            logLine("来自 %s 的设备指定时间内未收到数据\n", key.c_str());
            registry.remove(key);
            ++removed;
        }
    }
    // With no source left the dump is empty, and an empty message would
    // join the next line to its time stamp.
    const std::string sources = registry.dump();
    if (!sources.empty()) logLine("%s", sources.c_str());
    // After a flood of one-off sources the freed heap would otherwise stay
    // resident for good; the lines about them, waiting in the log's queue,
    // are part of it.
    if (removed > 0) {
        flushLog();
        malloc_trim(0);
    }
}

}  // namespace tolvane::maintenance
