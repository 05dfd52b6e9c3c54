#pragma once
// This host's recently kept passages, so that the counts see them before
// their rows reach the database: the store hands records over in batches up
// to 30 seconds apart, and with the journal only when a drain runs.
//
// Why the counts cannot simply add the ledger to the database: nothing tells
// the counts when a row is committed, so a passage would be counted twice
// from its commit until the ledger lets go of it. Instead the ledger holds
// every passage for kHoldSeconds after it was kept (assumed enough for its
// row to be committed; the hand-over period is 30 seconds) and remembers
// `boundary`, a swipe time just above every swipe time it has let go of. A
// count then splits its window at the boundary:
//   - before it, each passage the ledger let go of is committed, and the
//     ledger may still hold a few of a controller whose clock lags;
//   - from it on, the ledger holds every passage of this host.
// In each part the count takes the larger of the database's rows and the
// ledger's passages: never below this host's own passages, never a passage
// twice. A part where another host's committed rows outnumber this host's
// passages hides this host's uncommitted ones in it: between hosts the
// count still lags until the rows are committed, as before.
//
// The ledger counts as the shipped queries do: every kept record, passed or
// refused, by its card, its direction text and its swipe time (the
// controller's log time, compared as text "YYYY-MM-DD HH:MM:SS").
//
// Threads: the deciding threads add and count at once; lock_ guards the
// entries and the boundary. It is a leaf: nothing is logged or locked under
// it. Memory: the passages of the last kHoldSeconds.

#include <cstddef>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::limits {

class PassLedger {
public:
    static constexpr std::time_t kHoldSeconds = 120;

    explicit PassLedger(std::time_t holdSeconds = kHoldSeconds) : holdSeconds_(holdSeconds) {}

    void add(const std::string& card, const std::string& direction, const std::string& swipeTime, std::time_t now);

    // Passages of one card (empty: any card) in one direction.
    struct Filter {
        std::string card;
        std::string direction;
    };
    // A filter's passages at or after the window start, on either side of
    // the boundary (empty: nothing let go of yet, all count as after).
    struct Split {
        long long before = 0;
        long long after = 0;
    };
    struct Counts {
        std::string boundary;
        std::vector<Split> splits;  // one per filter
    };
    Counts count(const std::vector<Filter>& filters, const std::string& windowStart, std::time_t now);

    // Passages held, for tests.
    std::size_t size();

private:
    struct Entry {
        std::string card, direction, swipeTime;
        std::time_t keptAt;
    };
    void letGoOfOld(std::time_t now);

    const std::time_t holdSeconds_;
    std::mutex lock_;
    std::deque<Entry> entries_;  // in the order they were kept
    std::string boundary_;
};

// The swipe time one second after `swipeTime`; the text itself when it is
// not a "YYYY-MM-DD HH:MM:SS" time.
std::string nextSecondOf(const std::string& swipeTime);

}  // namespace tolvane::limits
