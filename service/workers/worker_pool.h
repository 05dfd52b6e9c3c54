#pragma once
// A pool of worker threads over a FairQueue: items go into the queue, each
// worker takes one at a time. Exceptions from the work are contained in the
// worker, which goes on with the next item.
//
// Threads: main starts and stops the workers (startWorkers, stopWorkers);
// producers on any thread queue items (messages from the reactor thread;
// database jobs from message workers, the record store's timer and main); the
// workers run svc and, through ACE, close() as each one ends. The queue has
// its own lock; countLock_ guards running_; the current item's start time,
// the drop count and the stopping flag are atomics. An item belongs to the
// queue once enqueue succeeded, then to the worker that took it, which
// destroys it after its work; an item the queue refuses or still holds at a
// stop is destroyed unhandled.

#include <ace/Task.h>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "service/workers/fair_queue.h"

namespace tolvane::workers {

// Why stopWorkers is called. The value is the tag its log line shows.
enum class StopReason : int {
    CountOnly = 1,        // only logs how many workers there are
    MessageWorkers = 2,   // ends the message workers
    DatabaseWorkers = 3,  // ends the database workers
};

class WorkerPoolBase : public ACE_Task_Base {
public:
    WorkerPoolBase() = default;

    // The bounds of the queue (none until set).
    void setLimits(FairQueueLimits limits) { queue_.setLimits(limits); }

    // Starts n workers (none when n <= 0). False when the threads cannot be
    // created.
    bool startWorkers(int count);

    // Logs the worker count. Unless the reason is CountOnly, then ends the
    // workers and waits until none runs: each finishes the item in hand; the
    // items still queued are handled first when handlesQueueAtStop(), else
    // destroyed unhandled.
    void stopWorkers(StopReason reason);

    int runningWorkers() const;
    std::size_t queuedItems() const { return queue_.items(); }
    // Whether the queue would take an item of `bytes` from `source` now.
    bool hasRoomFor(const std::string& source, std::size_t bytes) const { return queue_.hasRoomFor(source, bytes); }
    // Items the queue refused since the start (not counting a stopped queue).
    std::uint64_t droppedItems() const { return dropped_.load(std::memory_order_relaxed); }

    // Seconds since the item in hand started; 0 when none.
    long secondsOnCurrentItem() const;

    // ACE's hook when a worker thread ends.
    int close(u_long flags) override;

protected:
    // An owned item of any type: the pointer and how to destroy it.
    using PoolItem = std::unique_ptr<void, void (*)(void*)>;

    // Queues the item from `source`, which it charges `bytes`. False when the
    // queue refuses it (it is then destroyed unhandled).
    bool putItem(const std::string& source, std::size_t bytes, PoolItem item);

    // Ends one worker (the next to take), ahead of the queued items.
    void releaseOneWorker() { queue_.releaseOne(); }

    int svc() override;

    // The worker loop's parts, in the order they happen for each item.
    virtual void onTaken() = 0;
    virtual void onStopSignal() = 0;
    virtual void processItem(void* item) = 0;   // may throw
    virtual void onException() = 0;
    // On the producer's thread, for an item the queue refused while open.
    virtual void onRefused(const std::string& source, QueuePush why) {
        (void)source;
        (void)why;
    }
    virtual const char* traceName() const = 0;
    // What ps, top and perf show for the pool's threads (15 characters at most).
    virtual const char* threadName() const = 0;
    // Added to the threads' nice value: work that may lag behind the
    // answers yields the cores to them under load.
    virtual int niceness() const { return 0; }
    // Whether an unexpectedly ended worker is replaced by a new one.
    virtual bool replacesEndedWorkers() const { return false; }
    // Whether a stop lets the workers handle what is queued before they end.
    virtual bool handlesQueueAtStop() const { return false; }
    virtual bool hasOwner() const = 0;

    void markItemStarted() { currentItemStart_.store(static_cast<long long>(std::time(nullptr))); }
    void markItemDone() { currentItemStart_.store(0); }

private:
    FairQueue<PoolItem> queue_;
    mutable std::mutex countLock_;
    int running_ = 0;
    std::atomic<long long> currentItemStart_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> stopping_{false};
};

// Typed front of a pool: owns the items it carries.
template <class Item>
class WorkerPool : public WorkerPoolBase {
public:
    // False when the queue refuses the item (it is then destroyed).
    bool enqueue(std::unique_ptr<Item> item) {
        const std::string source = sourceOf(*item);
        const std::size_t bytes = bytesOf(*item);
        return putItem(source, bytes, PoolItem(item.release(), &destroy));
    }

protected:
    virtual void process(Item& item) = 0;
    // Whose turn an item takes, and what it costs the queue's byte bounds.
    virtual std::string sourceOf(const Item& item) const {
        (void)item;
        return {};
    }
    virtual std::size_t bytesOf(const Item& item) const {
        (void)item;
        return sizeof(Item);
    }

private:
    static void destroy(void* item) { std::unique_ptr<Item> owned(static_cast<Item*>(item)); }
    void processItem(void* item) override { process(*static_cast<Item*>(item)); }
};

}  // namespace tolvane::workers
