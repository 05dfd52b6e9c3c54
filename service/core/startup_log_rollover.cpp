#include "service/core/startup_log_rollover.h"

#include "utility/log/rolled_logs.h"
#include "utility/text/file_name.h"

namespace tolvane::core {

void rollOverOversizedLog(const std::string& logPath, bool deleteOld, std::time_t now) {
    if (fileSize(logPath) <= kStartupLogLimit) return;
    if (deleteOld) {
        removeFile(logPath);
        return;
    }
    // The roll-over's free name: a copy moved aside in the same second stays.
    renameFile(logPath, rolledLogPath(logPath, now));
}

}  // namespace tolvane::core
