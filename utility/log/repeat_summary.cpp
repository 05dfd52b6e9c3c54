/*
 * Keeps a process-wide list of live summarisers, added by constructors and removed by destructors
 * under the list's lock. allow and flush use takeDue under the summariser's own lock to find the
 * count due, then write it after unlocking. flushRepeatSummaries holds the list lock throughout,
 * so no summariser is destroyed mid-walk.
 */
#include "utility/log/repeat_summary.h"

#include <algorithm>
#include <vector>

#include "utility/log/run_log.h"

namespace {

struct Summaries {
    std::mutex lock;
    std::vector<RepeatSummary*> all;
};

// Built at the first summariser, so it outlives every static one.
Summaries& summaries() {
    static Summaries list;
    return list;
}

}  // namespace

RepeatSummary::RepeatSummary(std::string label, std::time_t intervalSeconds)
    : label_(std::move(label)), interval_(intervalSeconds) {
    Summaries& list = summaries();
    std::lock_guard<std::mutex> guard(list.lock);
    list.all.push_back(this);
}

RepeatSummary::~RepeatSummary() {
    Summaries& list = summaries();
    std::lock_guard<std::mutex> guard(list.lock);
    list.all.erase(std::remove(list.all.begin(), list.all.end(), this), list.all.end());
}

long RepeatSummary::takeDue(std::time_t now, bool force) {
    // A clock set back counts as the interval having passed.
    if (count_ == 0 || (!force && now >= last_ && now < last_ + interval_)) return 0;
    const long count = count_;
    count_ = 0;
    last_ = now;
    return count;
}

void RepeatSummary::writeSummary(long count) const {
    if (count > 0) logLine("%s…(重复%ld次)\n", label_.c_str(), count);
}

bool RepeatSummary::allow(std::time_t now) {
    long due = 0;
    bool full = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Full line on the first call, or when nothing is counted and the interval ran out or the
        // clock went back. With 60 s: full at 100, counted at 130, and a call at 165 writes the
        // summary with 2.
        if (!any_ || (count_ == 0 && (now < last_ || now >= last_ + interval_))) {
            any_ = true;
            last_ = now;
            full = true;
        } else {
            ++count_;
            due = takeDue(now, false);
        }
    }
    // Outside the lock, since logLine can wait for room in the log's queue.
    writeSummary(due);
    return full;
}

void RepeatSummary::flush(std::time_t now, bool force) {
    long due = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        due = takeDue(now, force);
    }
    writeSummary(due);
}

void flushRepeatSummaries(std::time_t now, bool force) {
    Summaries& list = summaries();
    std::lock_guard<std::mutex> guard(list.lock);
    for (RepeatSummary* summary : list.all) summary->flush(now, force);
}
