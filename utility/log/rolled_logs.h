#pragma once
// The run log's rolled-over copies beside it: "<stamp>-<name>", the stamp
// "%Y%m%d%H%M%S" of the moment it was moved aside, with "-2", "-3", ...
// after it for a second one within the same second. The copies a start of
// the service moves aside carry the same names, so one count covers both.
// Paths are internal (GBK) text.

#include <ctime>
#include <string>
#include <vector>

// A free name for the copy of `logPath` moved aside at `now`.
std::string rolledLogPath(const std::string& logPath, std::time_t now);

// The copies of `logPath` in its folder, oldest first.
std::vector<std::string> rolledLogPaths(const std::string& logPath);

// Deletes the oldest copies until at most `kept` are left.
void removeRolledLogsBeyond(const std::string& logPath, int kept);
