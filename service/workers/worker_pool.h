#pragma once
// A pool of worker threads on an ACE task: items go into the task's queue,
// each worker takes one at a time. A block without an item is the stop
// signal for one worker. Exceptions from the work are contained in the
// worker, which goes on with the next item.
//
// Threads: main starts and stops the workers (startWorkers, stopWorkers);
// producers on any thread queue items (messages from the reactor thread;
// database jobs from message workers, the record store's timer and main); the
// workers run svc and, through ACE, close() as each one ends. The ACE queue
// has its own lock; countLock_ guards running_; the current item's start time
// and the stopping flag are atomics. An item belongs to the queue once
// enqueue succeeded, then to the worker that took it, which destroys it after
// its work; drainQueue destroys what is left when the pool goes.

#include <ace/Message_Block.h>
#include <ace/Task.h>
#include <new>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

class WorkerPoolBase : public ACE_Task<ACE_MT_SYNCH> {
public:
    WorkerPoolBase() = default;

    // Starts n workers. Returns 0, or -1 when the threads cannot be created.
    int startWorkers(int count);

    // Reasons 0 and 1 only log; any other puts one stop signal per running
    // worker and waits until none runs.
    void stopWorkers(int reason);

    int runningWorkers() const;
    std::size_t queuedItems() { return msg_queue()->message_count(); }

    // Seconds since the item in hand started; 0 when none.
    long secondsOnCurrentItem() const;

    // ACE's hook when a worker thread ends.
    int close(u_long flags) override;

protected:
    // Destroys the items still queued (stop the workers first).
    void drainQueue();

    // Queues the item pointer (owned by the caller until this succeeds).
    int putItem(void* item);

    int svc() override;

    // The worker loop's parts, in the order they happen for each block.
    virtual void onTaken() = 0;
    virtual void onStopSignal() = 0;
    virtual void processItem(void* item) = 0;   // may throw
    virtual void destroyItem(void* item) = 0;
    virtual void onException() = 0;
    virtual void onTakeFailed() = 0;
    virtual const char* traceName() const = 0;
    // What ps, top and perf show for the pool's threads (15 characters at most).
    virtual const char* threadName() const = 0;
    // Added to the threads' nice value: work that may lag behind the
    // answers yields the cores to them under load.
    virtual int niceness() const { return 0; }
    // Whether an unexpectedly ended worker is replaced by a new one.
    virtual bool replacesEndedWorkers() const { return false; }
    virtual bool hasOwner() const = 0;

    void markItemStarted() { currentItemStart_.store(static_cast<long long>(std::time(nullptr))); }
    void markItemDone() { currentItemStart_.store(0); }

private:
    mutable std::mutex countLock_;
    int running_ = 0;
    std::atomic<long long> currentItemStart_{0};
    std::atomic<bool> stopping_{false};
};

// Typed front of a pool: owns the items it carries.
template <class Item>
class WorkerPool : public WorkerPoolBase {
public:
    ~WorkerPool() override { drainQueue(); }

    // Returns 0, or -1 when the queue refuses the item (it is then destroyed).
    int enqueue(std::unique_ptr<Item> item) {
        if (putItem(item.get()) != 0) return -1;
        item.release();
        return 0;
    }

protected:
    virtual void process(Item& item) = 0;

private:
    void processItem(void* item) override { process(*static_cast<Item*>(item)); }
    void destroyItem(void* item) override { std::unique_ptr<Item> owned(static_cast<Item*>(item)); }
};
