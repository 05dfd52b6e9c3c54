#pragma once
// A complaint about bad input is written in full the first time; while the
// same complaint keeps coming it is only counted, and at most once per
// interval one line says how often it came ("…(重复N次)"). A flood of bad
// datagrams then costs a few lines a minute instead of a few per datagram.
//
// Threads: any. lock_ guards the count and the time; nothing is logged under
// it. Every summariser is listed, so that the maintenance thread can write
// counts whose interval ran out, and the stop the rest (flushRepeatSummaries).
// The list's lock is taken before a summariser's lock, never under it.

#include <ctime>
#include <mutex>
#include <string>

class RepeatSummary {
public:
    // `label` starts the summary line; keep it the start of the complaint.
    explicit RepeatSummary(std::string label, std::time_t intervalSeconds = 60);
    ~RepeatSummary();
    RepeatSummary(const RepeatSummary&) = delete;
    RepeatSummary& operator=(const RepeatSummary&) = delete;

    // True when the caller writes its complaint in full now: no complaint of
    // the kind was written in the last interval. A count still held back is
    // written first.
    bool allow(std::time_t now = std::time(nullptr));
    // Writes the count held back once an interval has passed since the last
    // line, or at once with `force`.
    void flush(std::time_t now, bool force);

private:
    // Under lock_: the count to write now, 0 for none.
    long takeDue(std::time_t now, bool force);
    void writeSummary(long count) const;

    const std::string label_;
    const std::time_t interval_;
    std::mutex lock_;
    bool any_ = false;
    std::time_t last_ = 0;
    long count_ = 0;
};

// Flushes every summariser (see RepeatSummary::flush).
void flushRepeatSummaries(std::time_t now, bool force);
