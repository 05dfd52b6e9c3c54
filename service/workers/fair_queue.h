#pragma once
// The work queue of a worker pool, shared fairly between the sources that
// fill it. Each source has its own first-in first-out line; the workers take
// from the sources with something waiting in turn, one item each, so a source
// that sends a lot waits mostly behind itself and a quiet one is served next.
// Bounds per source and over all of them, by count and by bytes, refuse what
// does not fit: a flood costs a bounded amount of memory and time, and the
// refused items are destroyed unhandled.
//
// Threads: any number of producers push; any number of workers pop; whoever
// ends the pool calls stop or finish. lock_ guards everything; items are
// never destroyed under it (a refused one is destroyed by push's caller, the
// ones a stop removes after the lock is let go). The queue owns the items it
// holds; pop hands one over to its worker.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tolvane::workers {

// 0 leaves that bound off.
struct FairQueueLimits {
    std::size_t items = 0;
    std::size_t bytes = 0;
    std::size_t itemsPerSource = 0;
    std::size_t bytesPerSource = 0;
};

enum class QueuePush {
    Queued,
    SourceFull,  // the source holds its share already
    QueueFull,   // the queue as a whole is full
    Stopped,     // the queue was stopped
};

template <class Item>
class FairQueue {
public:
    explicit FairQueue(FairQueueLimits limits = {}) : limits_(limits) {}

    void setLimits(FairQueueLimits limits) {
        std::lock_guard<std::mutex> guard(lock_);
        limits_ = limits;
    }

    // Takes the item when it fits; otherwise the item is destroyed with the
    // argument once push has returned.
    QueuePush push(const std::string& source, std::size_t bytes, Item item) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            const QueuePush verdict = wouldPush(source, bytes);
            if (verdict != QueuePush::Queued) return verdict;
            auto found = sources_.find(source);
            if (found == sources_.end()) {
                found = sources_.emplace(source, Line{}).first;
                turns_.push_back(source);
            }
            found->second.entries.push_back({std::move(item), bytes});
            found->second.bytes += bytes;
            ++items_;
            bytes_ += bytes;
        }
        ready_.notify_one();
        return QueuePush::Queued;
    }

    // Whether an item of `bytes` from `source` would be queued now. Pops only
    // make room, so for a single producer the answer holds until it pushes.
    bool hasRoomFor(const std::string& source, std::size_t bytes) const {
        std::lock_guard<std::mutex> guard(lock_);
        return wouldPush(source, bytes) == QueuePush::Queued;
    }

    // Waits for the next item in the sources' turn. Nothing when this worker
    // is to end: a release is pending (ahead of any item), the queue is
    // stopped, or it is finishing and empty.
    std::optional<Item> pop() {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [this] { return stopped_ || releases_ > 0 || items_ > 0 || finishing_; });
        if (stopped_) return std::nullopt;
        if (releases_ > 0) {
            --releases_;
            return std::nullopt;
        }
        if (items_ == 0) return std::nullopt;  // finishing, and nothing left
        const std::string source = std::move(turns_.front());
        turns_.pop_front();
        auto found = sources_.find(source);
        Line& line = found->second;
        Entry entry = std::move(line.entries.front());
        line.entries.pop_front();
        line.bytes -= entry.bytes;
        --items_;
        bytes_ -= entry.bytes;
        if (line.entries.empty()) {
            sources_.erase(found);
        } else {
            turns_.push_back(source);  // back of the turn: every other waiting source comes first
        }
        return std::move(entry.item);
    }

    // One waiting (or the next) pop returns nothing, ahead of the items.
    void releaseOne() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++releases_;
        }
        ready_.notify_one();
    }

    // Every pop returns nothing from now on and pushes are refused; the items
    // still queued are destroyed unhandled.
    void stop() {
        std::unordered_map<std::string, Line> removed;
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopped_ = true;
            removed.swap(sources_);
            turns_.clear();
            items_ = 0;
            bytes_ = 0;
        }
        ready_.notify_all();
    }

    // Pops go on returning the items still queued, then nothing.
    void finish() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            finishing_ = true;
        }
        ready_.notify_all();
    }

    // Takes items again after stop or finish (for workers started anew).
    void reopen() {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = false;
        finishing_ = false;
        releases_ = 0;
    }

    std::size_t items() const {
        std::lock_guard<std::mutex> guard(lock_);
        return items_;
    }
    std::size_t bytes() const {
        std::lock_guard<std::mutex> guard(lock_);
        return bytes_;
    }
    std::size_t sourcesWaiting() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sources_.size();
    }

private:
    struct Entry {
        Item item;
        std::size_t bytes;
    };
    struct Line {
        std::deque<Entry> entries;
        std::size_t bytes = 0;
    };

    static bool exceeds(std::size_t value, std::size_t bound) { return bound != 0 && value > bound; }

    // Under lock_.
    QueuePush wouldPush(const std::string& source, std::size_t bytes) const {
        if (stopped_) return QueuePush::Stopped;
        auto found = sources_.find(source);
        const std::size_t sourceItems = found == sources_.end() ? 0 : found->second.entries.size();
        const std::size_t sourceBytes = found == sources_.end() ? 0 : found->second.bytes;
        // A source with nothing waiting may queue one item of any size.
        if (sourceItems > 0 && (exceeds(sourceItems + 1, limits_.itemsPerSource) ||
                                exceeds(sourceBytes + bytes, limits_.bytesPerSource)))
            return QueuePush::SourceFull;
        if (exceeds(items_ + 1, limits_.items) || exceeds(bytes_ + bytes, limits_.bytes))
            return QueuePush::QueueFull;
        return QueuePush::Queued;
    }

    mutable std::mutex lock_;
    std::condition_variable ready_;
    FairQueueLimits limits_;
    std::unordered_map<std::string, Line> sources_;  // only sources with something waiting
    std::deque<std::string> turns_;                   // each waiting source once, next first
    std::size_t items_ = 0;
    std::size_t bytes_ = 0;
    int releases_ = 0;
    bool stopped_ = false;
    bool finishing_ = false;
};

}  // namespace tolvane::workers
