#pragma once
// Logged-in sessions: a random token (the cookie) per login, a CSRF token
// each, ended after a time idle or by logout. Failed logins are remembered
// per name and per address, so the next answer to either comes later.
//
// Threads: the console's connection threads, several at once. lock_ guards
// sessions_ and failures_; it is a leaf (nothing is called under it).

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "service/web/web_accounts.h"

namespace tolvane::web {

struct Session {
    std::string token;  // the cookie's value
    std::string csrf;   // the X-CSRF-Token header's value
    std::string name;
    Role role = Role::Viewer;
};

class SessionTable {
public:
    using Clock = std::chrono::steady_clock;
    explicit SessionTable(std::chrono::minutes idleLimit) : idleLimit_(idleLimit) {}

    // Nothing when the random bytes could not be had.
    std::optional<Session> open(const std::string& name, Role role);
    // The session of the token while it is in use; each find renews it.
    std::optional<Session> find(const std::string& token);
    void close(const std::string& token);

    // How long to hold the answer to a login of `name` from `address`: grows
    // with the failures of either, at most a few seconds.
    std::chrono::milliseconds loginDelay(const std::string& name, const std::string& address);
    void loginFailed(const std::string& name, const std::string& address);
    void loginSucceeded(const std::string& name, const std::string& address);

    // Tests end sessions early by moving the clock.
    void setClock(Clock::time_point (*now)()) { now_ = now; }

private:
    struct Entry {
        Session session;
        Clock::time_point lastUsed;
    };
    struct Failures {
        int count = 0;
        Clock::time_point last;
    };
    void dropExpired(Clock::time_point now);

    const std::chrono::minutes idleLimit_;
    Clock::time_point (*now_)() = &Clock::now;
    std::mutex lock_;
    std::map<std::string, Entry> sessions_;
    std::map<std::string, Failures> failures_;  // "n:<name>" and "a:<address>"
};

}  // namespace tolvane::web
