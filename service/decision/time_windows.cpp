#include "service/decision/time_windows.h"

#include <sys/time.h>

#include "utility/log/time_text.h"

namespace tolvane::decision {

int timeOfDayUtc8(std::time_t utcSeconds) { return static_cast<int>((utcSeconds + 28800) % 86400); }

bool inWrappingWindow(int t, int start, int end) {
    if (start < end) return t >= start && t <= end;
    return t >= start || t <= end;
}

bool idTimeWindowsPass(const std::string& cardNo, int t, const IdTimeWindows& w) {
    if (cardNo.size() != 18) return true;
    return inWrappingWindow(t, w.effect1, w.expire1) || inWrappingWindow(t, w.effect2, w.expire2);
}

int workingModeAt(int t, const WorkingModeWindows& w) {
    // A window that names no mode does not count: with only window 1 set, the
    // rest of the day (window 2 keeps its whole-day default) takes mode 3.
    const bool in1 = w.mode1 != -1 && w.begin1 <= t && t <= w.end1;
    const bool in2 = w.mode2 != -1 && w.begin2 <= t && t <= w.end2;
    if (in1) return w.mode1;
    if (in2) return w.mode2;
    if (w.mode3 != -1) return w.mode3;
    return -1;
}

std::string countWindowStart(std::time_t now, int seconds) {
    if (seconds == 0) {
        timeval tv{now, 0};
        return timeText("%Y-%m-%d 00:00:00", false, tv);
    }
    timeval tv{now - seconds, 0};
    return timeText("%Y-%m-%d %H:%M:%S", false, tv);
}

}  // namespace tolvane::decision
