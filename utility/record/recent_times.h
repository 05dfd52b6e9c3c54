#pragma once

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <string>

// The last time each key (a card number) was seen, forgetting keys not seen
// for a window: a host that sees ever new cards must not keep them all. The
// sweep runs only when the map has doubled since the last one, so each call
// costs O(1) amortised. No lock of its own: its owner guards it.
class RecentTimes {
public:
    std::optional<std::time_t> last(const std::string& key) const {
        auto it = times_.find(key);
        return it == times_.end() ? std::nullopt : std::optional<std::time_t>(it->second);
    }

    // Sets the key's time to `now`; keys not seen for `window` seconds may go.
    void set(const std::string& key, std::time_t now, std::time_t window) {
        times_[key] = now;
        if (times_.size() < sweepAt_) return;
        for (auto it = times_.begin(); it != times_.end();)
            it = now - it->second >= window && it->first != key ? times_.erase(it) : std::next(it);
        sweepAt_ = std::max<std::size_t>(kFirstSweep, 2 * times_.size());
    }

    std::size_t size() const { return times_.size(); }

private:
    static constexpr std::size_t kFirstSweep = 1024;
    std::map<std::string, std::time_t> times_;
    std::size_t sweepAt_ = kFirstSweep;
};
