/*
 * Keeps sessions and failed-login counts in memory under one lock. open issues random tokens, and
 * find checks a session and refreshes its idle time. The login calls count failures per name and
 * per address to slow retries. Expired entries are pruned on open and on each failure, and both
 * maps are capped at kMaxEntries.
 */
#include "service/web/web_sessions.h"

#include <algorithm>
#include <openssl/rand.h>

namespace tolvane::web {

namespace {

constexpr auto kDelayStep = std::chrono::milliseconds(250);
constexpr auto kDelayMax = std::chrono::milliseconds(4000);
// Failures older than this are forgotten.
constexpr auto kFailureMemory = std::chrono::minutes(15);
// Sessions and failure counts kept at most: a flood of logins cannot grow them for good.
constexpr std::size_t kMaxEntries = 10000;

// 32 random bytes become 64 lowercase hex characters. When OpenSSL's generator fails, this gives
// nullopt and open returns no session.
std::optional<std::string> randomToken() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

}  // namespace

std::optional<Session> SessionTable::open(const std::string& name, Role role) {
    const std::optional<std::string> token = randomToken();
    const std::optional<std::string> csrf = randomToken();
    if (!token || !csrf) return std::nullopt;
    Session session{*token, *csrf, name, role};
    std::lock_guard<std::mutex> guard(lock_);
    const Clock::time_point now = now_();
    dropExpired(now);
    // Still full after pruning: the first entry in the table's own order is dropped to make room.
    if (sessions_.size() >= kMaxEntries) sessions_.erase(sessions_.begin());
    sessions_[session.token] = Entry{session, now};
    return session;
}

std::optional<Session> SessionTable::find(const std::string& token) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto entry = sessions_.find(token);
    if (entry == sessions_.end()) return std::nullopt;
    const Clock::time_point now = now_();
    // The idle limit slides. With a 30-minute limit, a session used at minute 0 and found at
    // minute 29 lasts to minute 59; if it is first found at minute 31, it is erased.
    if (now - entry->second.lastUsed > idleLimit_) {
        sessions_.erase(entry);
        return std::nullopt;
    }
    entry->second.lastUsed = now;
    return entry->second.session;
}

void SessionTable::close(const std::string& token) {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.erase(token);
}

void SessionTable::dropExpired(Clock::time_point now) {
    for (auto entry = sessions_.begin(); entry != sessions_.end();)
        entry = now - entry->second.lastUsed > idleLimit_ ? sessions_.erase(entry) : std::next(entry);
    for (auto entry = failures_.begin(); entry != failures_.end();)
        entry = now - entry->second.last > kFailureMemory ? failures_.erase(entry) : std::next(entry);
}

std::chrono::milliseconds SessionTable::loginDelay(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    // Name and address are counted apart under "n:" and "a:" keys, and the larger fresh count
    // wins. For example, 3 failures for the name and 5 for the address give 5 × 250 = 1250 ms, and
    // 16 failures reach the 4000 ms cap.
    for (const std::string& key : {"n:" + name, "a:" + address}) {
        const auto entry = failures_.find(key);
        if (entry != failures_.end() && now_() - entry->second.last <= kFailureMemory)
            count = std::max(count, entry->second.count);
    }
    return std::min<std::chrono::milliseconds>(kDelayStep * count, kDelayMax);
}

void SessionTable::loginFailed(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> guard(lock_);
    const Clock::time_point now = now_();
    dropExpired(now);
    for (const std::string& key : {"n:" + name, "a:" + address}) {
        // When the map is full, existing keys still count up, but no new key is added.
        if (failures_.size() >= kMaxEntries && failures_.find(key) == failures_.end()) continue;
        Failures& failures = failures_[key];
        ++failures.count;
        failures.last = now;
    }
}

void SessionTable::loginSucceeded(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> guard(lock_);
    // A success clears both counts, so one good login from an address resets that address's delay
    // too.
    failures_.erase("n:" + name);
    failures_.erase("a:" + address);
}

}  // namespace tolvane::web
