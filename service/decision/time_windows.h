#pragma once
// Time-of-day rules: the service keeps controller time at UTC+8.

#include <ctime>
#include <string>

namespace tolvane::decision {

// Seconds since midnight at UTC+8.
int timeOfDayUtc8(std::time_t utcSeconds);

// [start, end], both included; a window whose start is not below its end
// wraps over midnight.
bool inWrappingWindow(int t, int start, int end);

struct IdTimeWindows {
    int effect1 = 0, expire1 = 86400, effect2 = 0, expire2 = 86400;
};

// Numbers other than 18-character identity numbers always pass.
bool idTimeWindowsPass(const std::string& cardNo, int timeOfDay, const IdTimeWindows& windows);

// The working mode for the time of day, or -1 when none applies. The
// windows do not wrap.
struct WorkingModeWindows {
    int begin1 = 0, end1 = 86400, begin2 = 0, end2 = 86400;
    int mode1 = -1, mode2 = -1, mode3 = -1;
};
int workingModeAt(int timeOfDay, const WorkingModeWindows& windows);

// Start of a counting window as "%Y-%m-%d %H:%M:%S" local time: `seconds`
// before now, or today's midnight for 0.
std::string countWindowStart(std::time_t now, int seconds);

}  // namespace tolvane::decision
