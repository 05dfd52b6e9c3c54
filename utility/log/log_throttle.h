#pragma once

#include <ctime>
#include <mutex>

// Lets a kind of log line through at most once per interval, so a flood of
// bad input cannot fill the disk with the same complaint; the lines held
// back are counted and reported with the next one let through.
//
// Any thread; lock_ guards the count and the time. Nothing is logged under it.
class LogThrottle {
public:
    explicit LogThrottle(std::time_t intervalSeconds = 60) : interval_(intervalSeconds) {}

    // True when a line may be written now; `heldBack` is then how many were
    // held back since the last one.
    bool allow(std::time_t now, long& heldBack);

private:
    std::mutex lock_;
    std::time_t interval_;
    std::time_t last_ = 0;
    bool any_ = false;
    long heldBack_ = 0;
};
