/*
 * Passes a line when none has passed yet, the interval ran out, or the clock went back; otherwise
 * counts it.
 */
#include "utility/log/log_throttle.h"

bool LogThrottle::allow(std::time_t now, long& heldBack) {
    std::lock_guard<std::mutex> guard(lock_);
    if (any_ && now < last_ + interval_ && now >= last_) {
        ++heldBack_;
        return false;
    }
    any_ = true;
    last_ = now;
    heldBack = heldBack_;
    heldBack_ = 0;
    return true;
}
