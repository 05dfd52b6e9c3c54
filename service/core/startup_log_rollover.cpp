#include "service/core/startup_log_rollover.h"

#include "utility/text/file_name.h"

namespace tolvane::core {

void rollOverOversizedLog(const std::string& logPath, bool deleteOld, std::time_t now) {
    if (fileSize(logPath) <= kStartupLogLimit) return;
    if (deleteOld) {
        removeFile(logPath);
        return;
    }
    std::tm local;
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S-", &local);
    std::size_t slash = logPath.rfind('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    renameFile(logPath, logPath.substr(0, nameStart) + stamp + logPath.substr(nameStart));
}

}  // namespace tolvane::core
