#pragma once

#include <ctime>
#include <string>

namespace tolvane::core {

// A run log bigger than this is moved aside when the service starts.
constexpr long long kStartupLogLimit = 104857600;

// Deletes an oversized run log, or renames it with a time stamp in front of
// its file name ("%Y%m%d%H%M%S-" + name) when `deleteOld` is false.
void rollOverOversizedLog(const std::string& logPath, bool deleteOld, std::time_t now);

}  // namespace tolvane::core
