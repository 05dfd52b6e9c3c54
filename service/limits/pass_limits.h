#pragma once
// Entry/exit limits counted in the record database with the configured
// queries, plus this host's passages not committed yet (PassLedger). Database
// trouble counts the database as 0: a passage goes through unless the ledger
// alone reaches the limit, and the manual-in/auto-out exit is refused.

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/limits/limit_settings.h"
#include "service/limits/pass_ledger.h"
#include "utility/record/swipe_record.h"

namespace tolvane::limits {

// One per service, shared by every deciding thread: the queries and the
// clock are fixed at construction, each count borrows a pooled connection
// of its own, and the ledger locks itself.
class PassLimits {
public:
    using Clock = std::function<std::time_t()>;
    PassLimits(PassLimitQueries queries, int databaseIndex, Clock clock = [] { return std::time(nullptr); })
        : queries_(std::move(queries)), databaseIndex_(databaseIndex), clock_(std::move(clock)) {}

    // True when the passage is allowed. Direction "1" entry, "2" exit,
    // "0" the persons-inside check (countedPassagesText): the digits of the
    // stored records' direction column, which the count queries compare with.
    bool checkPassLimits(const SwipeRecord& record, int windowSeconds, int cardLimit, int totalLimit,
                         const std::string& direction);
    // True when no query is configured or it answers "2".
    bool isManualInAutoOut(const SwipeRecord& record);

    // A record of this host handed to the record store: it counts from now
    // on, before its row is committed.
    void recordKept(const SwipeRecord& record);
    // Off when nothing counts passages: at thousands of swipes a second the
    // ledger would otherwise hold hundreds of thousands no count asks for.
    // Set before the first swipe.
    void keepLedger(bool keep) { keepLedger_ = keep; }
    PassLedger& ledger() { return ledger_; }

private:
    // First row's integer columns; nothing on trouble.
    std::optional<std::vector<long long>> countQuery(const std::string& sql, const std::vector<std::string>& binds,
                                                     std::size_t columns);
    // The query's columns (rows at or after a start given as `binds`' argument)
    // joined with the ledger's passages of each filter, a column per filter.
    std::vector<long long> countWithLedger(const std::string& sql,
                                           const std::function<std::vector<std::string>(const std::string&)>& binds,
                                           const std::string& windowStart,
                                           const std::vector<PassLedger::Filter>& filters);

    PassLimitQueries queries_;
    int databaseIndex_;
    Clock clock_;
    PassLedger ledger_;
    bool keepLedger_ = true;
};

}  // namespace tolvane::limits
