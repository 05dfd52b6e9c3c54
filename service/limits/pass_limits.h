#pragma once
// Entry/exit limits counted in the record database with the configured
// queries. Database trouble lets a passage through (counts 0) but refuses
// the manual-in/auto-out exit.

#include <ctime>
#include <functional>
#include <string>

#include "service/limits/limit_settings.h"
#include "utility/record/swipe_record.h"

// One per service, shared by every deciding thread without a lock: the
// queries and the clock are fixed at construction, and each count borrows a
// pooled connection of its own.
class PassLimits {
public:
    using Clock = std::function<std::time_t()>;
    PassLimits(PassLimitQueries queries, int databaseIndex, Clock clock = [] { return std::time(nullptr); })
        : queries_(std::move(queries)), databaseIndex_(databaseIndex), clock_(std::move(clock)) {}

    // True when the passage is allowed. Direction "1" entry, "2" exit,
    // "0" the persons-inside check.
    bool checkPassLimits(const SwipeRecord& record, int windowSeconds, int cardLimit, int totalLimit,
                         const std::string& direction);
    // True when no query is configured or it answers "2".
    bool isManualInAutoOut(const SwipeRecord& record);

private:
    // First row's integer columns (0 when missing or on trouble).
    std::vector<long long> countQuery(const std::string& sql, const std::vector<std::string>& binds, std::size_t columns);

    PassLimitQueries queries_;
    int databaseIndex_;
    Clock clock_;
};
