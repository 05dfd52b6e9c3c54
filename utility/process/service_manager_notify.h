#pragma once
// Messages to the service manager (systemd) of a service started with
// Type=notify. Every call is a no-op when NOTIFY_SOCKET is unset, so the
// service runs the same from a shell.

#include <chrono>
#include <optional>

// "READY=1": the ports are open and the event loop is about to run.
void notifyServiceReady();
// "STOPPING=1": the exit signal came; the orderly stop has begun.
void notifyServiceStopping();

// Half the manager's watchdog interval: how often WATCHDOG=1 must go out.
// Nothing when the manager set no watchdog (WATCHDOG_USEC unset, zero or
// meant for another process).
std::optional<std::chrono::microseconds> watchdogPingInterval();

// Feeds the manager's watchdog from one thread's regular turns, so that a
// hung thread stops the pings and the manager restarts the service. Owned
// and called by that one thread only.
class WatchdogFeeder {
public:
    using Clock = std::chrono::steady_clock;

    explicit WatchdogFeeder(std::optional<std::chrono::microseconds> interval = watchdogPingInterval());

    // Sends WATCHDOG=1 when `interval` has passed since the last ping (the
    // first turn always pings). True when it sent one.
    bool onTurn(Clock::time_point now = Clock::now());

private:
    std::optional<std::chrono::microseconds> interval_;
    std::optional<Clock::time_point> lastPing_;
};
