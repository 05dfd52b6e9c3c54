/*
 * Reads the run log's size limit and kept-copy count once each into function-local statics,
 * clamping both.
 */
#include "utility/log/log_settings.h"

#include <algorithm>

#include "utility/config/config_access.h"

long long logSizeLimitBytes() {
    static const long long limit =
        static_cast<long long>(std::max(1, readInt("options", "log-file-max-size", 200))) * 1048576LL;
    return limit;
}

int logFilesKept() {
    static const int kept = std::max(0, readInt("options", "log-files-kept", 5));
    return kept;
}

namespace {
// Forces both reads during static initialisation.
const bool readBeforeMain = (logSizeLimitBytes(), logFilesKept(), true);
}  // namespace
