#include "service/maintenance/socket_maintenance.h"

#include <malloc.h>

#include "service/transport/stream_manager.h"
#include "utility/log/run_log.h"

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
    logLine("%s", registry.dump().c_str());
    // After a flood of one-off sources the freed heap would otherwise stay
    // resident for good. The lines about them wait in the log's queue, and
    // other threads may still hold a source a moment longer: trimmed again
    // at the next sweep.
    static bool trimAgain = false;
    if (removed > 0 || trimAgain) {
        flushLog();
        malloc_trim(0);
    }
    trimAgain = removed > 0;
}
