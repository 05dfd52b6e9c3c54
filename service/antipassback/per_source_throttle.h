#pragma once
// Lets a kind of log line through at most once per interval for each
// sender, so one sender's flood cannot fill the log while another sender
// still shows up. A sender is its IP address: the port it sends from does
// not count. At most `maxSources` senders are remembered; when that many
// have been let through within the interval, further new senders are held
// back too until the oldest have aged out.
//
// Not thread-safe: its owner calls it on one thread at a time.

#include <cstddef>
#include <ctime>
#include <string>
#include <unordered_map>

namespace tolvane::antipassback {

class PerSourceThrottle {
public:
    explicit PerSourceThrottle(std::time_t intervalSeconds = 60, std::size_t maxSources = 1024)
        : interval_(intervalSeconds), maxSources_(maxSources) {}

    // True when a line for `sourceText` ("ip:port" or "ip") may be written now.
    bool allow(const std::string& sourceText, std::time_t now);

private:
    bool recent(std::time_t last, std::time_t now) const { return now >= last && now < last + interval_; }

    std::time_t interval_;
    std::size_t maxSources_;
    std::unordered_map<std::string, std::time_t> lastLet_;  // sender -> when its line was let through
};

}  // namespace tolvane::antipassback
