#pragma once

#include <string>
#include <string_view>

#include "utility/config/config_access.h"

namespace tolvane::limits {

// The count queries, from db<appid> with db as fallback; empty: not counted.
struct PassLimitQueries {
    std::string checkTimes;        // db/checktimes: card, window start, direction -> count
    std::string checkTotalTimes;   // db/checktotaltimes: window start, direction -> count
    std::string checkRemainTimes;  // db/checkremaintimes: day start, "0" -> entries, exits
    std::string manualInAutoOut;   // db/manual-in-auto-out: card -> "2" allows the exit
};

// Read when the swipe handling is built, at start.
PassLimitQueries loadPassLimitQueries(int appId, std::string_view path = kConfigFile);

}  // namespace tolvane::limits
