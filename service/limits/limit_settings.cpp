/*
 * Reads the four count queries for one app id through readAppString, each with an empty default,
 * so a key left unset switches that count off.
 */
#include "service/limits/limit_settings.h"

namespace tolvane::limits {

PassLimitQueries loadPassLimitQueries(int appId, std::string_view path) {
    PassLimitQueries q;
    q.checkTimes = readAppString("db", "checktimes", "", appId, 10240, path);
    q.checkTotalTimes = readAppString("db", "checktotaltimes", "", appId, 10240, path);
    q.checkRemainTimes = readAppString("db", "checkremaintimes", "", appId, 10240, path);
    q.manualInAutoOut = readAppString("db", "manual-in-auto-out", "", appId, 10240, path);
    return q;
}

}  // namespace tolvane::limits
