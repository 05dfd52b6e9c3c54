/*
 * Decides whether a swipe stays within the configured pass limits by adding this host's passages
 * still held in the ledger to the counts the record database answers. checkPassLimits picks which
 * checks run from the direction and the non-zero limits. Each check goes through countWithLedger,
 * which asks countQuery and merges its columns with the ledger's counts. countQuery borrows a
 * pooled connection of its own per call and answers nothing on database trouble.
 */
#include "service/limits/pass_limits.h"

#include <algorithm>

#include "service/decision/time_windows.h"
#include "utility/db/connection_pool.h"
#include "utility/log/run_log.h"

namespace tolvane::limits {

using decision::countWindowStart;

std::optional<std::vector<long long>> PassLimits::countQuery(const std::string& sql,
                                                             const std::vector<std::string>& binds,
                                                             std::size_t columns) {
    // Columns that the result set does not supply, because it ends early, stay 0.
    std::vector<long long> values(columns, 0);
    PooledConnection connection(databaseIndex_, __FILE__, __LINE__);
    if (!connection) {
        logLine("错误：获取数据库连接失败！");
        return std::nullopt;
    }
    try {
        DbStream query(*connection.get(), sql);
        for (const std::string& value : binds) query << value;
        for (std::size_t i = 0; i < columns && !query.eof(); ++i) query >> values[i];
        // The connection goes back to the pool as healthy only after every column was read; on an
        // error it goes back as failed, with the error's outage flag.
        connection.release(true);
    } catch (const DbError& error) {
        logLine("错误：%s", exceptionReport(__FILE__, __LINE__, error).c_str());
        connection.release(false, error.outage());
        return std::nullopt;
    }
    return values;
}

std::vector<long long> PassLimits::countWithLedger(
    const std::string& sql, const std::function<std::vector<std::string>(const std::string&)>& binds,
    const std::string& windowStart, const std::vector<PassLedger::Filter>& filters) {
    const std::size_t columns = filters.size();
    const PassLedger::Counts own = ledger_.count(filters, windowStart, clock_());
    bool anyOwn = false;
    for (const PassLedger::Split& split : own.splits) anyOwn = anyOwn || split.before + split.after > 0;

    const std::optional<std::vector<long long>> answered = countQuery(sql, binds(windowStart), columns);
    // A failed query counts as 0 in every column, so only the ledger can then reach a limit.
    const std::vector<long long> all = answered.value_or(std::vector<long long>(columns, 0));
    if (!anyOwn) return all;
    std::vector<long long> counts(columns, 0);
    // Split only where something was let go of within the window; without
    // the second answer the larger of the whole window is still no double count.
    std::optional<std::vector<long long>> after;
    // The second query runs only when the first answered and the ledger's boundary text sorts
    // after the window start, which splits the window in two.
    if (answered && !own.boundary.empty() && own.boundary > windowStart)
        after = countQuery(sql, binds(own.boundary), columns);
    for (std::size_t i = 0; i < columns; ++i) {
        const PassLedger::Split& mine = own.splits[i];
        if (after) {
            // Each part takes the larger of the database count and the ledger count, so a passage
            // found in both is counted once. Database 10 in all and 3 after the boundary, with
            // ledger 2 before and 5 after, gives max(7,2) + max(3,5) = 12.
            counts[i] = std::max(all[i] - (*after)[i], mine.before) + std::max((*after)[i], mine.after);
        } else {
            // The same example without the second answer: max(10, 2+5) = 10.
            counts[i] = std::max(all[i], mine.before + mine.after);
        }
    }
    return counts;
}

void PassLimits::recordKept(const SwipeRecord& record) {
    if (!keepLedger_) return;
    ledger_.add(record.cardNo, record.report.direction, record.report.logTime, clock_());
}

bool PassLimits::checkPassLimits(const SwipeRecord& record, int window, int cardLimit, int totalLimit,
                                 const std::string& direction) {
    const std::string start = countWindowStart(clock_(), window);
    // A limit of 0 turns its check off, and direction "0" takes the persons-inside branch instead
    // of the total.
    if (!queries_.checkTotalTimes.empty() && totalLimit != 0 && direction != "0") {
        const long long count = countWithLedger(
            queries_.checkTotalTimes,
            [&](const std::string& from) { return std::vector<std::string>{from, direction}; }, start,
            {{"", direction}})[0];
        if (count >= totalLimit) return false;
    } else if (!queries_.checkRemainTimes.empty() && totalLimit != 0 && direction == "0") {
        // The query answers entries and exits since the start: inside = entries - exits.
        const std::vector<long long> counts = countWithLedger(
            queries_.checkRemainTimes,
            [](const std::string& from) { return std::vector<std::string>{from, "0"}; }, start,
            {{"", "1"}, {"", "2"}});
        // 30 entries and 25 exits since the start give 5 inside, which a limit of 5 refuses.
        const long long inside = counts[0] - counts[1];
        logVerbose("DEBUG：在内人数%d，要求限制在%d内\n", static_cast<int>(inside), totalLimit);
        if (inside >= totalLimit) return false;
    }
    if (!queries_.checkTimes.empty() && cardLimit != 0) {
        const long long count = countWithLedger(
            queries_.checkTimes,
            [&](const std::string& from) { return std::vector<std::string>{record.cardNo, from, direction}; },
            start, {{record.cardNo, direction}})[0];
        if (count >= cardLimit) return false;
    }
    return true;
}

bool PassLimits::isManualInAutoOut(const SwipeRecord& record) {
    // With no query configured every exit counts as manual-in/auto-out; a connection or query
    // failure, or no row, answers false.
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

}  // namespace tolvane::limits
