/*
 * Keeps recent passages behind one mutex in the order they were kept. Both add and count first let
 * go of entries older than the hold, raising the boundary to one second past each dropped swipe
 * time. count then tallies the matching entries in the window, split at that boundary.
 */
#include "service/limits/pass_ledger.h"

#include <cstdio>

namespace tolvane::limits {

std::string nextSecondOf(const std::string& swipeTime) {
    std::tm t{};
    char end = 0;
    // The %c must match nothing: trailing text, a wrong length or a short parse returns the text
    // unchanged. A time of 23:59:59 rolls over to the next day's 00:00:00.
    if (swipeTime.size() != 19 || std::sscanf(swipeTime.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.tm_year, &t.tm_mon,
                                              &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &end) != 6)
        return swipeTime;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // As UTC: the text's own calendar, without the local clock's changes.
    const std::time_t next = timegm(&t) + 1;
    std::tm n{};
    gmtime_r(&next, &n);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", n.tm_year + 1900, n.tm_mon + 1, n.tm_mday,
                  n.tm_hour, n.tm_min, n.tm_sec);
    return text;
}

void PassLedger::letGoOfOld(std::time_t now) {
    // Checks only from the front, stopping at the first entry still within the hold.
    while (!entries_.empty() && now - entries_.front().keptAt >= holdSeconds_) {
        std::string above = nextSecondOf(entries_.front().swipeTime);
        // The boundary only rises, so a lagging controller's older swipe time never lowers it.
        if (above > boundary_) boundary_ = std::move(above);
        entries_.pop_front();
    }
}

void PassLedger::add(const std::string& card, const std::string& direction, const std::string& swipeTime,
                     std::time_t now) {
    std::lock_guard<std::mutex> guard(lock_);
    letGoOfOld(now);
    entries_.push_back({card, direction, swipeTime, now});
}

PassLedger::Counts PassLedger::count(const std::vector<Filter>& filters, const std::string& windowStart,
                                     std::time_t now) {
    std::lock_guard<std::mutex> guard(lock_);
    letGoOfOld(now);
    Counts counts{boundary_, std::vector<Split>(filters.size())};
    for (const Entry& entry : entries_) {
        if (entry.swipeTime < windowStart) continue;
        for (std::size_t i = 0; i < filters.size(); ++i) {
            if (entry.direction != filters[i].direction) continue;
            if (!filters[i].card.empty() && entry.card != filters[i].card) continue;
            // One entry can count for several filters. With an empty boundary no text is smaller,
            // so every passage counts as after.
            ++(entry.swipeTime < boundary_ ? counts.splits[i].before : counts.splits[i].after);
        }
    }
    return counts;
}

std::size_t PassLedger::size() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

}  // namespace tolvane::limits
