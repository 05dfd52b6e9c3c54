/*
 * Remembers, for each sender address, when its last line was let through. Senders whose interval
 * has passed are pruned only when the table is full and a new sender arrives.
 */
#include "service/antipassback/per_source_throttle.h"

#include <iterator>

namespace tolvane::antipassback {

bool PerSourceThrottle::allow(const std::string& sourceText, std::time_t now) {
    const std::string source = sourceText.substr(0, sourceText.rfind(':'));
    auto it = lastLet_.find(source);
    if (it != lastLet_.end()) {
        if (recent(it->second, now)) return false;
        it->second = now;
        return true;
    }
    if (lastLet_.size() >= maxSources_) {
        for (auto old = lastLet_.begin(); old != lastLet_.end();)
            old = recent(old->second, now) ? std::next(old) : lastLet_.erase(old);
        if (lastLet_.size() >= maxSources_) return false;
    }
    lastLet_.emplace(source, now);
    return true;
}

}  // namespace tolvane::antipassback
