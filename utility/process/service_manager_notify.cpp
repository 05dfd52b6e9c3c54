/*
 * Wraps sd_notify. WatchdogFeeder remembers its last ping so that frequent onTurn calls send
 * WATCHDOG=1 at most once per interval.
 */
#include "utility/process/service_manager_notify.h"

#include <systemd/sd-daemon.h>

void notifyServiceReady() { sd_notify(0, "READY=1"); }

void notifyServiceStopping() { sd_notify(0, "STOPPING=1"); }

std::optional<std::chrono::microseconds> watchdogPingInterval() {
    uint64_t usec = 0;
    // Also checks WATCHDOG_PID, so a child that inherited the variables stays quiet.
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
    // Halved so that each ping lands well before the manager's deadline: 20 s gives 10 s.
    return std::chrono::microseconds(usec / 2);
}

WatchdogFeeder::WatchdogFeeder(std::optional<std::chrono::microseconds> interval) : interval_(interval) {}

bool WatchdogFeeder::onTurn(Clock::time_point now) {
    if (!interval_) return false;
    // A ping goes out once exactly the interval has passed.
    if (lastPing_ && now - *lastPing_ < *interval_) return false;
    lastPing_ = now;
    sd_notify(0, "WATCHDOG=1");
    return true;
}
