#pragma once
// The presence marks (manual in, automatic out) live in one folder per day,
// "stat/manIn-YYYYMMDD"; a day's folder is of no use once the day is over,
// so the maintenance thread removes those older than common/presence-keep-days.

#include <ctime>
#include <string>
#include <string_view>

namespace tolvane::maintenance {

struct CivilDate {
    int year = 1970;
    int month = 1;
    int day = 1;
};

// Whether `name` is a day folder ("manIn-" and a real date) more than
// `keepDays` days before `today`. With keepDays 0 or less none is.
bool presenceFolderDue(std::string_view name, const CivilDate& today, int keepDays);

// Removes the due day folders of `statFolder` (local time of `now`) and logs
// each. Runs on the maintenance thread.
void removeOldPresenceFolders(const std::string& statFolder, int keepDays, std::time_t now);

}  // namespace tolvane::maintenance
