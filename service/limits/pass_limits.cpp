#include "service/limits/pass_limits.h"

#include "service/decision/time_windows.h"
#include "utility/db/connection_pool.h"
#include "utility/log/run_log.h"

std::vector<long long> PassLimits::countQuery(const std::string& sql, const std::vector<std::string>& binds,
                                              std::size_t columns) {
    std::vector<long long> values(columns, 0);
    PooledConnection connection(databaseIndex_, __FILE__, __LINE__);
    if (!connection) {
        logLine("错误：获取数据库连接失败！");
        return values;
    }
    try {
        DbStream query(*connection.get(), sql);
        for (const std::string& value : binds) query << value;
        for (std::size_t i = 0; i < columns && !query.eof(); ++i) query >> values[i];
        connection.release(true);
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        connection.release(false, error.outage());
    }
    return values;
}

bool PassLimits::checkPassLimits(const SwipeRecord& record, int window, int cardLimit, int totalLimit,
                                 const std::string& direction) {
    const std::time_t now = clock_();
    if (!queries_.checkTotalTimes.empty() && totalLimit != 0 && direction != "0") {
        long long count = countQuery(queries_.checkTotalTimes, {countWindowStart(now, window), direction}, 1)[0];
        if (count >= totalLimit) return false;
    } else if (!queries_.checkRemainTimes.empty() && totalLimit != 0 && direction == "0") {
        // The query answers entries and exits since the start: inside = entries - exits.
        std::vector<long long> counts = countQuery(queries_.checkRemainTimes, {countWindowStart(now, window), "0"}, 2);
        const long long inside = counts[0] - counts[1];
        logLine("DEBUG：在内人数%d，要求限制在%d内\n", static_cast<int>(inside), totalLimit);
        if (inside >= totalLimit) return false;
    }
    if (!queries_.checkTimes.empty() && cardLimit != 0) {
        long long count = countQuery(queries_.checkTimes, {record.cardNo, countWindowStart(now, window), direction}, 1)[0];
        if (count >= cardLimit) return false;
    }
    return true;
}

bool PassLimits::isManualInAutoOut(const SwipeRecord& record) {
    if (queries_.manualInAutoOut.empty()) return true;
    PooledConnection connection(databaseIndex_, __FILE__, __LINE__);
    if (!connection) {
        logLine("错误：获取数据库连接失败！");
        return false;
    }
    try {
        DbStream query(*connection.get(), queries_.manualInAutoOut);
        query << record.cardNo;
        std::string answer;
        if (!query.eof()) query >> answer;
        connection.release(true);
        return answer == "2";
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        connection.release(false, error.outage());
        return false;
    }
}
