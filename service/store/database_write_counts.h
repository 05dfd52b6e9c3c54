#pragma once
// How the store's database writes went: each transaction that carries
// records counts once, as done or failed, with how long it took, so the
// metrics give the error rate and the mean latency (seconds over writes).

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tolvane::store {

// Threads: the database workers and the store's timer thread (spool
// replays) count; the metrics server's thread reads. Relaxed atomics only,
// no lock; it owns nothing.
class DatabaseWriteCounts {
public:
    using Clock = std::chrono::steady_clock;

    void count(bool done, Clock::duration took) {
        (done ? done_ : failed_).fetch_add(1, std::memory_order_relaxed);
        nanos_.fetch_add(static_cast<std::uint64_t>(std::chrono::nanoseconds(took).count()),
                         std::memory_order_relaxed);
    }
    std::uint64_t writes(bool done) const { return (done ? done_ : failed_).load(std::memory_order_relaxed); }
    double seconds() const { return static_cast<double>(nanos_.load(std::memory_order_relaxed)) / 1e9; }

    // Times one write from construction; counts it failed unless finish says
    // otherwise first, or not at all when it was skipped (nothing was sent).
    class Timed {
    public:
        explicit Timed(DatabaseWriteCounts& counts) : counts_(counts) {}
        ~Timed() { finish(false); }
        Timed(const Timed&) = delete;
        Timed& operator=(const Timed&) = delete;

        void finish(bool done) {
            if (finished_) return;
            finished_ = true;
            counts_.count(done, Clock::now() - started_);
        }
        void skip() { finished_ = true; }

    private:
        DatabaseWriteCounts& counts_;
        const Clock::time_point started_ = Clock::now();
        bool finished_ = false;
    };

private:
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> failed_{0};
    std::atomic<std::uint64_t> nanos_{0};
};

}  // namespace tolvane::store
